// Phones added by their address, for networks that drop broadcast and multicast: the phone is asked
// who it is (devices/address_probe.h), listed, and connected. The addresses are kept in the settings
// and tried again at start-up.
#include "controller/desktop_controller.h"
#include "devices/address_probe.h"

#include <QHostAddress>

namespace quenvar {

namespace {

const QString kManualDevicesKey = QStringLiteral("manualDevices");
// A user types a handful; the bound keeps a damaged settings file from starting hundreds of probes.
constexpr qsizetype kMaxManualDevices = 16;

// "192.168.1.20:8855" for a dotted IPv4 address and a port, or none.
std::optional<std::pair<QString, quint16>> parseManualAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    bool ok = false;
    const uint port = trimmed.mid(colon + 1).toUInt(&ok);
    const QHostAddress address(trimmed.left(colon));
    if (!ok || port == 0 || port > 65535 || address.protocol() != QAbstractSocket::IPv4Protocol) return std::nullopt;
    return std::pair{address.toString(), quint16(port)};
}

} // namespace

QStringList DesktopController::_manualDevices() const
{
    QStringList out;
    if (!_prefs) return out;
    const auto stored = _prefs->text(kManualDevicesKey);
    if (!stored) return out;
    try {
        const Json list = parseJson(stored->toUtf8());
        if (!list.is_array()) return out;
        for (const Json &item : list) {
            if (out.size() >= kMaxManualDevices) break;
            if (item.is_string() && parseManualAddress(fromStd(item.get<std::string>())))
                out.append(fromStd(item.get<std::string>()));
        }
    } catch (const DecodeError &) {
    }
    return out;
}

bool DesktopController::addDeviceByAddress(const QString &address, qint64 port)
{
    const QHostAddress host(address.trimmed());
    if (host.protocol() != QAbstractSocket::IPv4Protocol || port < 1 || port > 65535) {
        _manualAddStatus = tr("Endereco invalido: use quatro numeros separados por pontos, como "
                              "192.168.0.20, e uma porta de 1 a 65535.");
        _notify();
        return false;
    }
    _probeAddress(host.toString(), quint16(port), true);
    return true;
}

void DesktopController::_storeManualDevices(const QStringList &kept)
{
    if (!_prefs) return;
    Json list = Json::array();
    for (const QString &k : kept) list.push_back(toStd(k));
    _prefs->setText(kManualDevicesKey, compactText(list));
}

void DesktopController::_probeManualDevices()
{
    for (const QString &key : _manualDevices())
        if (const auto parsed = parseManualAddress(key)) _probeAddress(parsed->first, parsed->second, false);
}

void DesktopController::_probeAddress(const QString &ip, quint16 port, bool userAsked)
{
    const QString where = ip + QLatin1Char(':') + QString::number(port);
    if (userAsked) {
        _manualAddStatus = tr("Procurando o celular em ") + where + QStringLiteral("...");
        _notify();
    }
    // A child, so its channel goes with the controller at the latest; each report deletes it.
    auto *probe = new AddressProbe(_platform.clock, ip, port, _options.manualProbeTimeout, this);
    connect(probe, &AddressProbe::failed, this, [this, probe, where, userAsked](AddressProbe::Failure failure) {
        probe->deleteLater();
        // The words as written, for the log; the window shows them translated.
        const char *words = QT_TR_NOOP("sem resposta");
        switch (failure) {
        case AddressProbe::Failure::noAnswer: words = QT_TR_NOOP("sem resposta"); break;
        case AddressProbe::Failure::refused: words = QT_TR_NOOP("conexao recusada ou interrompida"); break;
        case AddressProbe::Failure::ended: words = QT_TR_NOOP("conexao encerrada"); break;
        case AddressProbe::Failure::invalidAnswer: words = QT_TR_NOOP("resposta invalida"); break;
        case AddressProbe::Failure::notReady: words = QT_TR_NOOP("o celular nao esta pronto"); break;
        }
        log(QStringLiteral("adicionar por IP: ") + where + QStringLiteral(": ") + QString::fromUtf8(words));
        if (userAsked) {
            _manualAddStatus = tr("Nao foi possivel falar com o celular em ") + where + QStringLiteral(": ") +
                               tr(words) + tr(". Confira o endereco e se o app Quenvar esta aberto no celular.");
            _notify();
        }
    });
    connect(probe, &AddressProbe::answered, this, [this, probe, ip, port, userAsked](const DeviceInfo &info) {
        probe->deleteLater();
        // The address the user typed is where the user says the phone is: it becomes the pin, and
        // the connect and the token go there, whatever the card held before. A kept address tried
        // again at start-up was typed by the user too, but long ago: it pins only a phone pinned
        // nowhere else; otherwise it is an announcement like any other.
        if (userAsked || !_deviceSet->pinOf(info.deviceId)) _deviceSet->pin(info.deviceId, ip, port);
        // Kept for the next start only once a phone answered there: a mistyped address is not
        // tried again at every start.
        if (userAsked) {
            QStringList kept = _manualDevices();
            const QString key = ip + QLatin1Char(':') + QString::number(port);
            if (!kept.contains(key)) {
                kept.append(key);
                while (kept.size() > kMaxManualDevices) kept.removeFirst();
                _storeManualDevices(kept);
            }
        }
        _deviceSet->announce(info, ip);
        if (const DeviceEntryPtr e = _deviceSet->find(info.deviceId)) {
            _connect(e);
            if (userAsked) {
                _manualAddStatus = tr("Adicionado: ") + e->info.name;
                _notify();
            }
        }
    });
    probe->start();
}

} // namespace quenvar
