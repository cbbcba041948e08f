#include "discovery/mdns_browser.h"

namespace quenvar {

namespace {

std::unique_ptr<MdnsLookup> lookupOn(const QPointer<MdnsClient> &client, MdnsType type, const QString &name)
{
    if (!client) throw MdnsError("mdns: client gone");
    return client->lookup(type, name);
}

} // namespace

QCoro::Task<> MdnsBrowser::run(QPointer<MdnsClient> client, Found found)
{
    // Every lookup lives in this frame: a time-out unwinds it and so abandons the enclosing ones.
    try {
        auto instances = lookupOn(client, MdnsType::PTR, QString::fromLatin1(kServiceType));
        while (const auto ptr = co_await instances->next(kInactivityLimit)) {
            const QString instance = ptr->target;
            auto services = lookupOn(client, MdnsType::SRV, instance);
            while (const auto srv = co_await services->next(kInactivityLimit)) {
                QString address;
                {
                    // The first address is enough; the lookup is dropped at once.
                    auto addresses = lookupOn(client, MdnsType::A, srv->target);
                    if (const auto a = co_await addresses->next(kInactivityLimit)) address = a->address.toString();
                }
                if (address.isEmpty()) continue;
                QHash<QString, QString> pairs;
                auto texts = lookupOn(client, MdnsType::TXT, instance);
                while (const auto txt = co_await texts->next(kInactivityLimit)) addTxtPairs(txt->strings, pairs);
                found(deviceInfo(instance, srv->port, address, pairs), address);
            }
        }
    } catch (const std::exception &) {
        // A time-out or a stopped client: the next run tries again.
    }
}

void MdnsBrowser::addTxtPairs(const QList<QByteArray> &strings, QHash<QString, QString> &pairs)
{
    for (const QByteArray &string : strings) {
        if (string.isEmpty()) continue;
        const QStringList entries = QString::fromUtf8(string).split(QChar(0));
        for (const QString &entry : entries) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            if (eq < 0) continue;
            pairs.insert(entry.left(eq), entry.mid(eq + 1));
        }
    }
}

DeviceInfo MdnsBrowser::deviceInfo(const QString &instance, quint16 port, const QString &address,
                                   const QHash<QString, QString> &pairs)
{
    DeviceInfo info;
    info.deviceId = pairs.value(QStringLiteral("deviceId"), instance);
    info.name = pairs.value(QStringLiteral("name"), info.deviceId);
    info.status = statusByName(pairs.value(QStringLiteral("status"))).value_or(DeviceStatus::idle);
    info.platform = pairs.value(QStringLiteral("platform"), QStringLiteral("android"));
    info.ip = address;
    info.controlPort = port;
    info.profile = StreamProfile{1280, 720, 30, 2500};
    info.battery = std::nullopt;
    info.requiresPairing = true;
    info.paired = false;
    info.stabilizationSupported = false;
    info.stabilizationEnabled = false;
    return info;
}

} // namespace quenvar
