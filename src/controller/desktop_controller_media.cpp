// The user's side of the media path (stream control, the transport, the MJPEG server's port) and
// USB preparation.
#include "controller/desktop_controller.h"

#include "devices/control_channel.h"

#include "media/http_request_head.h"
#include "media/media_path.h"
#include "platform/process_runner.h"

#include <QHostAddress>
#include <QStandardPaths>
#include <algorithm>

namespace quenvar {

namespace {

QString describe(const std::exception &e)
{
    return QString::fromStdString(e.what());
}

} // namespace

// ---- media path -------------------------------------------------------------------------------
// The frame receiver and the MJPEG server live in the media path, on a thread of their own. The
// controller keeps what the window shows of them: the status texts and the log.

MediaPath &DesktopController::mediaPath()
{
    if (_mediaPath) return *_mediaPath;
    _mediaPath = std::make_unique<MediaPath>(*_platform.clock, _framePort);
    connect(_mediaPath.get(), &MediaPath::logLine, this, &DesktopController::log);
    connect(_mediaPath.get(), &MediaPath::news, this, [this](const MediaPath::News &news) {
        if (news.previewStatus) _previewStatus = *news.previewStatus;
        if (news.streamStatus) _streamStatus = *news.streamStatus;
        if (news.frame) emit frameChanged();
        if (news.previewStatus || news.streamStatus) notifyListeners();
    });
    _updateFramePeerRule();
    return *_mediaPath;
}

QByteArray DesktopController::latestFrame() const
{
    return _mediaPath ? _mediaPath->latestFrame() : QByteArray();
}

qint64 DesktopController::frameSeq() const
{
    return _mediaPath ? _mediaPath->frameSeq() : 0;
}

void DesktopController::_updateFramePeerRule()
{
    if (!_mediaPath) return; // set when the media path is made
    FrameReceiver::PeerRule rule;
    // The phone streams from where its control channel is connected, or from the address it reports
    // on that channel itself (a second network of the phone), never from where others say it is.
    if (const ControlChannel *channel = activeChannelIfOpen()) {
        rule.allowed = channel->peerAddress();
        // Loopback stays for USB alone: a page in the user's browser reaches it too.
        if (const QHostAddress reported(activeDevice()->reportedIp);
            reported.protocol() == QAbstractSocket::IPv4Protocol && !reported.isLoopback() &&
            reported != QHostAddress(QHostAddress::AnyIPv4) && !reported.isBroadcast())
            rule.reported = reported;
    }
    rule.loopbackAllowed = _transportMode == QLatin1String("usb");
    _mediaPath->setPeerRule(std::move(rule));
}

ControlChannel *DesktopController::activeChannelIfOpen() const
{
    const DeviceEntryPtr active = activeDevice();
    if (!active || !active->connected || !active->channel || !active->channel->isOpen()) return nullptr;
    return active->channel.get();
}

// ---- frame receiver ---------------------------------------------------------------------------

QCoro::Task<> DesktopController::_startFrameServer()
{
    MediaPath &media = mediaPath();
    media.setStreaming(_previewEnabled);
    const std::optional<QString> error = media.startReceiver();
    if (error) throw std::runtime_error(error->toStdString());
    // Bound after shut-down began: nothing may outlive the controller.
    if (_disposed) _stopFrameServer();
    co_return;
}

void DesktopController::_stopFrameServer()
{
    if (_mediaPath) _mediaPath->stopReceiver();
}

// ---- stream control ---------------------------------------------------------------------------

QCoro::Task<> DesktopController::startStreamNow()
{
    _streamStatus = tr("iniciando stream...");
    log(QStringLiteral("startStreamNow"));
    notifyListeners();
    co_await startPreview();
}

QCoro::Task<> DesktopController::startPreview()
{
    // One start at a time: two overlapping starts would fight over the port.
    if (_previewEnabled || _previewStarting || _disposed) co_return;
    _previewStarting = true;
    _previewStatus = tr("aguardando conexao do celular...");
    log(QStringLiteral("startPreview"));
    notifyListeners();

    QPointer<DesktopController> self(this);
    bool listening = false;
    QString failure;
    try {
        co_await _startFrameServer();
        if (!self) co_return;
        if (_disposed) {
            _previewStarting = false;
            co_return;
        }
        listening = true;
        _previewEnabled = true;
        _previewStatus = tr("aguardando quadros...");
        _streamStatus = tr("preview ativo / OBS em ") + obsUrl();
        log(QStringLiteral("preview ativo"));
        _rememberStreaming(true);
        notifyListeners();
        co_await requestStreamFromActive();
        if (!self) co_return;
    } catch (const std::exception &e) {
        failure = describe(e);
    } catch (...) {
        failure = QStringLiteral("erro desconhecido");
    }
    if (!self) co_return;
    _previewStarting = false;
    if (failure.isNull()) co_return;

    // Nothing may listen while streaming shows as off.
    if (listening) _stopFrameServer();
    _previewEnabled = false;
    _previewStatus = tr("erro preview: ") + failure;
    log(QStringLiteral("preview erro: ") + failure);
    notifyListeners();
}

QCoro::Task<> DesktopController::requestStreamFromActive()
{
    const DeviceEntryPtr entry = activeDevice();
    if (!entry || !entry->connected) co_return;
    // A phone on its way back gets the start once its channel is open (after adb for USB).
    if (entry->resuming && !(entry->channel && entry->channel->isOpen())) co_return;
    // Not a conditional expression: GCC 12 frees a co_await result inside one too early.
    QString ip = QStringLiteral("127.0.0.1");
    if (_transportMode != QLatin1String("usb")) ip = co_await targetIpFor(entry);
    Json payload = Json::object();
    const quint16 framePort = mediaPath().framePort();
    payload["port"] = framePort;
    payload["transport"] = toStd(_transportMode);
    payload["ip"] = toStd(ip);
    log(QStringLiteral("startPreview payload={port: %1, transport: %2, ip: %3}").arg(framePort).arg(_transportMode, ip));
    _sendToActive(ControlMessage(ControlCommandType::startStream, std::move(payload)));
    if (const DeviceEntryPtr sentTo = activeDevice(); sentTo && sentTo->connected) _startSentOn = sentTo->channel.get();
}

QCoro::Task<QString> DesktopController::targetIpFor(DeviceEntryPtr entry)
{
    const QString override = _targetIpOverride.trimmed();
    if (!override.isEmpty()) {
        if (_localIps.contains(override)) co_return override;
        log(QStringLiteral("targetIpOverride ignorado (nao local): ") + override);
    }
    const std::optional<QString> picked = co_await _pickLocalIpFor(entry->info.ip);
    co_return picked.value_or(_primaryLocalIp);
}

QCoro::Task<std::optional<QString>> DesktopController::_pickLocalIpFor(QString deviceIp)
{
    try {
        const QStringList device = deviceIp.split(QLatin1Char('.'));
        if (device.size() < 3) co_return std::nullopt;
        for (const QString &address : _platform.network->ipv4Addresses()) {
            if (QHostAddress(address).isLoopback()) continue;
            const QStringList local = address.split(QLatin1Char('.'));
            if (local.size() < 3) continue;
            if (local[0] == device[0] && local[1] == device[1] && local[2] == device[2]) co_return address;
        }
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<> DesktopController::stopStreamNow()
{
    log(QStringLiteral("stopStreamNow"));
    _stopResume();
    if (_previewEnabled) {
        _stopPreviewInternal(true);
        co_return;
    }
    _stopPreviewStream();
    _streamStatus = tr("stream parado");
    notifyListeners();
}

void DesktopController::_stopPreviewInternal(bool sendStop)
{
    if (!_previewEnabled) return;
    _stopFrameServer();
    _previewEnabled = false;
    _previewStatus = tr("preview desligado");
    _streamStatus = tr("stream parado");
    log(QStringLiteral("preview desligado"));
    _rememberStreaming(false);
    notifyListeners();
    if (sendStop) _stopPreviewStream();
}

void DesktopController::_stopPreviewStream()
{
    if (_activeDeviceId) _deviceSet->send(*_activeDeviceId, ControlMessage(ControlCommandType::stopStream));
}

void DesktopController::setTransportMode(const QString &mode)
{
    _transportMode = mode;
    log(QStringLiteral("transport=") + mode);
    if (_prefs) _prefs->setText(QStringLiteral("transportMode"), _transportMode);
    _updateFramePeerRule();
    notifyListeners();
}

QString DesktopController::previewUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/stream.mjpg").arg(_previewHttpPort);
}

QString DesktopController::obsUrl() const
{
    return previewUrl() + QLatin1Char('?') + QLatin1String(kAdvanceHeadersQuery);
}

// ---- MJPEG server -----------------------------------------------------------------------------

QCoro::Task<> DesktopController::startPreviewServer()
{
    MediaPath &media = mediaPath();
    if (media.previewServerBound()) co_return;
    // The stored port, else the usual one; when another program holds it, the next free one of a
    // few after it, so that OBS is given an address that reaches us and not that program.
    quint16 preferred = _usualPreviewHttpPort;
    if (_prefs)
        if (auto stored = _prefs->number(QStringLiteral("previewHttpPort")); stored && *stored >= 1 && *stored <= 65535)
            preferred = quint16(*stored);
    const auto bound = media.bindPreviewServer(preferred);
    if (const auto *failure = std::get_if<MediaPath::BindFailure>(&bound)) {
        if (failure->allPortsInUse)
            throw std::runtime_error(tr("portas %1 a %2 em uso por outros programas")
                                         .arg(failure->first)
                                         .arg(failure->last)
                                         .toStdString());
        throw std::runtime_error(failure->error.toStdString());
    }
    const quint16 port = std::get<quint16>(bound);
    _previewHttpPort = port;
    _previewPortNotice.clear();
    if (port != preferred) {
        log(QStringLiteral("mjpeg: porta %1 em uso, usando %2").arg(preferred).arg(port));
        _previewPortNotice = tr("A porta %1 esta em uso por outro programa; o endereco para o OBS usa a "
                                "porta %2.").arg(preferred).arg(port);
    }
}

void DesktopController::_closePreviewServer()
{
    if (_mediaPath) _mediaPath->closePreviewServer();
}

// ---- USB preparation --------------------------------------------------------------------------

QCoro::Task<> DesktopController::prepareUsbTransport()
{
    _usbStatus = tr("USB: configurando...");
    log(QStringLiteral("usb: configurando"));
    notifyListeners();

    QPointer<DesktopController> self(this);
    const QString adb = QStringLiteral("adb");
    const QString control = QStringLiteral("tcp:%1").arg(_defaultControlPort);
    const QStringList forwardArgs{QStringLiteral("forward"), control, control};
    const QString frames = QStringLiteral("tcp:%1").arg(mediaPath().framePort());
    const QStringList reverseArgs{QStringLiteral("reverse"), frames, frames};
    try {
        const int forward = co_await _platform.processes->run(adb, forwardArgs);
        if (!self) co_return;
        const int reverse = co_await _platform.processes->run(adb, reverseArgs);
        if (!self) co_return;
        if (forward == 0 && reverse == 0) {
            _usbStatus = tr("USB: pronto");
            log(QStringLiteral("usb: pronto"));
        } else {
            _usbStatus = tr("USB: falha no adb");
            log(QStringLiteral("usb: falha no adb"));
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        if (QStandardPaths::findExecutable(adb).isEmpty()) {
            // The system's words for it ("execvp: No such file or directory") tell no user what to do.
            _usbStatus = tr("USB: adb nao encontrado. Instale o adb (Debian e Ubuntu: sudo apt install adb; "
                            "Windows: Android SDK Platform-Tools no PATH) e tente de novo.");
            log(QStringLiteral("usb: adb nao encontrado"));
        } else {
            _usbStatus = tr("USB: erro ") + describe(e);
            log(QStringLiteral("usb: erro ") + describe(e));
        }
    }
    notifyListeners();
}

} // namespace quenvar
