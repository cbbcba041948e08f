/*
 * Collects the key/value pairs of TXT records into one map, then builds a DeviceInfo from that
 * map. The map is all that passes between the two steps, so every record has to be merged before
 * the second one runs. Its keys are stored folded, so lookups must use lower-case names.
 */
#include "discovery/mdns_service.h"

#include "discovery/mdns_packet.h"

namespace quenvar {

void addTxtPairs(const QList<QByteArray> &strings, QHash<QString, QString> &pairs)
{
    // Gathered apart because insert() overwrites: with "name=A", "name=B" here and "name=C"
    // already in `pairs`, `own` ends with B and `pairs` keeps C.
    QHash<QString, QString> own;
    for (const QByteArray &string : strings) {
        if (string.isEmpty()) continue;
        const QStringList entries = QString::fromUtf8(string).split(QChar(0));
        for (const QString &entry : entries) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            if (eq < 0) continue;
            own.insert(foldedName(entry.left(eq)), entry.mid(eq + 1));
        }
    }
    for (auto it = own.cbegin(); it != own.cend(); ++it)
        if (!pairs.contains(it.key())) pairs.insert(it.key(), it.value());
}

DeviceInfo serviceDeviceInfo(const QString &instance, quint16 port, const QString &address,
                             const QHash<QString, QString> &pairs)
{
    DeviceInfo info;
    // The fallback covers an absent key only: "deviceid=" gives an empty id. The name falls back
    // to this result, so the id is set first.
    info.deviceId = pairs.value(QStringLiteral("deviceid"), instance);
    info.name = pairs.value(QStringLiteral("name"), info.deviceId);
    // A missing or unknown status reads as idle: such a phone is not offered for connecting.
    info.status = statusByName(pairs.value(QStringLiteral("status"))).value_or(DeviceStatus::idle);
    info.platform = pairs.value(QStringLiteral("platform"), QStringLiteral("android"));
    info.ip = address;
    info.controlPort = port;
    // Placeholders down to stabilizationEnabled, each flagged in `missing` below.
    info.profile = StreamProfile{1280, 720, 30, 2500};
    info.battery = std::nullopt;
    info.requiresPairing = true;
    info.paired = false;
    info.stabilizationSupported = false;
    info.stabilizationEnabled = false;
    // The TXT record says none of these: what another announcement told of them stays.
    info.missing.bits = DeviceInfo::profileDetail | DeviceInfo::batteryDetail | DeviceInfo::requiresPairingDetail |
                   DeviceInfo::pairedDetail | DeviceInfo::stabilizationSupportedDetail |
                   DeviceInfo::stabilizationEnabledDetail;
    return info;
}

} // namespace quenvar
