// Phones added by their address, for networks that drop broadcast and multicast: the phone is asked
// over its own control channel who it is (the "deviceInfo" it sends when a channel opens), listed,
// and connected. The addresses are kept in the settings and tried again at start-up.
#include "devices/control_channel.h"
#include "controller/desktop_controller.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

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
    const QString key = host.toString() + QLatin1Char(':') + QString::number(port);
    if (_prefs) {
        QStringList kept = _manualDevices();
        if (!kept.contains(key)) {
            kept.append(key);
            while (kept.size() > kMaxManualDevices) kept.removeFirst();
            Json list = Json::array();
            for (const QString &k : std::as_const(kept)) list.push_back(toStd(k));
            _prefs->setText(kManualDevicesKey, compactText(list));
        }
    }
    _probeAddress(host.toString(), quint16(port), true);
    return true;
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
    const QUrl url(QStringLiteral("ws://%1:%2").arg(ip).arg(port));
    // The one owning handle, shared by the callbacks below and dropped when the probe ends; the
    // channel then finishes its closing and deletes itself, and its connections with it.
    auto channel = std::make_shared<std::shared_ptr<ControlChannel>>(ControlChannel::open(url, this, _options.manualProbeTimeout));
    ControlChannel *raw = channel->get();
    // The probe owns itself: a timer that gives up, and the channel's own end.
    auto *giveUp = new QTimer(raw);
    giveUp->setSingleShot(true);
    auto done = std::make_shared<bool>(false);
    // `failure`: the words as written, for the log; the window shows them translated.
    auto finish = [this, channel, giveUp, done, where, userAsked](const char *failure) {
        if (*done) return;
        *done = true;
        giveUp->stop();
        (*channel)->close();
        if (failure) {
            log(QStringLiteral("adicionar por IP: ") + where + QStringLiteral(": ") + QString::fromUtf8(failure));
            if (userAsked) {
                _manualAddStatus = tr("Nao foi possivel falar com o celular em ") + where +
                                   QStringLiteral(": ") + tr(failure) +
                                   tr(". Confira o endereco e se o app Quenvar esta aberto no celular.");
                _notify();
            }
        }
        channel->reset();
    };
    connect(giveUp, &QTimer::timeout, this, [finish]()  { finish(QT_TR_NOOP("sem resposta")); });
    connect(raw, &ControlChannel::errorOccurred, this,
            [finish]()  { finish(QT_TR_NOOP("conexao recusada ou interrompida")); });
    connect(raw, &ControlChannel::ended, this, [finish]()  { finish(QT_TR_NOOP("conexao encerrada")); });
    connect(raw, &ControlChannel::textReceived, this, [this, finish, ip, port, userAsked](const QString &text)  {
        DeviceInfo info;
        try {
            const ControlMessage message = ControlMessage::fromJson(parseJson(text.toUtf8()));
            if (message.type != ControlCommandType::deviceInfo) return; // not yet: wait for it
            info = DeviceInfo::fromDeviceInfoPayload(message.payload);
        } catch (const std::exception &) {
            return finish(QT_TR_NOOP("resposta invalida"));
        }
        if (info.status == DeviceStatus::idle || info.status == DeviceStatus::offline)
            return finish(QT_TR_NOOP("o celular nao esta pronto"));
        // The phone's port is where we reached it, whatever it reports.
        info.controlPort = port;
        finish(nullptr);
        // The address the user typed is where the user says the phone is: it becomes the pin, and
        // the connect and the token go there, whatever the card held before. A kept address tried
        // again at start-up was typed by the user too, but long ago: it pins only a phone pinned
        // nowhere else; otherwise it is an announcement like any other.
        if (userAsked || !_deviceSet->pinOf(info.deviceId)) _deviceSet->pin(info.deviceId, ip, port);
        _deviceSet->announce(info, ip);
        if (const DeviceEntryPtr e = _deviceSet->find(info.deviceId)) {
            _connect(e);
            if (userAsked) {
                _manualAddStatus = tr("Adicionado: ") + e->info.name;
                _notify();
            }
        }
    });
    giveUp->start(_options.manualProbeTimeout);
}

} // namespace quenvar
