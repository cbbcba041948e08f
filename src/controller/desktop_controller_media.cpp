// Frame receiver, stream control, MJPEG server and USB preparation.
#include "controller/desktop_controller.h"

#include "controller/control_channel.h"

#include "media/frame_receiver.h"
#include "media/http_request_head.h"
#include "media/mjpeg_server.h"
#include "media/process_runner.h"

#include <QHostAddress>

namespace quenvar {

namespace {

QString describe(const std::exception &e)
{
    return QString::fromStdString(e.what());
}

} // namespace

// ---- frame receiver ---------------------------------------------------------------------------

FrameReceiver &DesktopController::_receiver()
{
    if (_frameReceiver) return *_frameReceiver;
    FrameReceiver::Hooks hooks;
    hooks.previewEnabled = [this] { return _previewEnabled; };
    _frameReceiver = new FrameReceiver(*_platform.clock, std::move(hooks), quint16(_framePort), this);
    _updateFramePeerRule();
    connect(_frameReceiver, &FrameReceiver::logLine, this, &DesktopController::_log);
    connect(_frameReceiver, &FrameReceiver::previewStatusChanged, this, [this](const QString &t) { _previewStatus = t; });
    connect(_frameReceiver, &FrameReceiver::streamStatusChanged, this, [this](const QString &t) { _streamStatus = t; });
    connect(_frameReceiver, &FrameReceiver::changed, this, &DesktopController::notifyListeners);
    connect(_frameReceiver, &FrameReceiver::framePublished, this, [this] {
        if (_previewServer) _previewServer->frameAvailable();
    });
    return *_frameReceiver;
}

void DesktopController::_updateFramePeerRule()
{
    if (!_frameReceiver) return; // set when the receiver is made
    FrameReceiver::PeerRule rule;
    // The phone streams from where its control channel is connected, not from where it is said to be.
    const DeviceEntryPtr active = activeDevice();
    if (active && active->connected && active->channel && active->channel->isOpen())
        rule.allowed = active->channel->peerAddress();
    rule.loopbackAllowed = _transportMode == QLatin1String("usb");
    _frameReceiver->setPeerRule(std::move(rule));
}

QByteArray DesktopController::latestFrame() const
{
    return _frameReceiver ? _frameReceiver->latestFrame() : QByteArray();
}

qint64 DesktopController::frameSeq() const
{
    return _frameReceiver ? _frameReceiver->frameSeq() : 0;
}

QCoro::Task<> DesktopController::_startFrameServer()
{
    QPointer<DesktopController> self(this);
    co_await _receiver().start();
    if (!self) co_return;
    // Bound after shut-down began: nothing may outlive the controller.
    if (_disposed) _receiver().stop();
}

void DesktopController::_stopFrameServer()
{
    if (_frameReceiver) _frameReceiver->stop();
}

// ---- stream control ---------------------------------------------------------------------------

QCoro::Task<> DesktopController::startStreamNow()
{
    _streamStatus = QStringLiteral("iniciando stream...");
    _log(QStringLiteral("startStreamNow"));
    notifyListeners();
    co_await startPreview();
}

QCoro::Task<> DesktopController::startPreview()
{
    // One start at a time: two overlapping starts would fight over the port.
    if (_previewEnabled || _previewStarting || _disposed) co_return;
    _previewStarting = true;
    _previewStatus = QStringLiteral("aguardando conexao do celular...");
    _log(QStringLiteral("startPreview"));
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
        _previewStatus = QStringLiteral("aguardando quadros...");
        _streamStatus = QStringLiteral("preview ativo / OBS em ") + obsUrl();
        _log(QStringLiteral("preview ativo"));
        notifyListeners();
        co_await _startPreviewStream();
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
    _previewStatus = QStringLiteral("erro preview: ") + failure;
    _log(QStringLiteral("preview erro: ") + failure);
    notifyListeners();
}

QCoro::Task<> DesktopController::_startPreviewStream()
{
    const DeviceEntryPtr entry = activeDevice();
    if (!entry || !entry->connected) co_return;
    // Not a conditional expression: GCC 12 frees a co_await result inside one too early.
    QString ip = QStringLiteral("127.0.0.1");
    if (_transportMode != QLatin1String("usb")) ip = co_await _resolveTargetIp(entry);
    Json payload = Json::object();
    payload["port"] = _framePort;
    payload["transport"] = toStd(_transportMode);
    payload["ip"] = toStd(ip);
    _log(QStringLiteral("startPreview payload={port: %1, transport: %2, ip: %3}").arg(_framePort).arg(_transportMode, ip));
    _sendToActive(ControlMessage(ControlCommandType::startStream, std::move(payload)));
}

QCoro::Task<QString> DesktopController::_resolveTargetIp(DeviceEntryPtr entry)
{
    const QString override = _targetIpOverride.trimmed();
    if (!override.isEmpty()) {
        if (_localIps.contains(override)) co_return override;
        _log(QStringLiteral("targetIpOverride ignorado (nao local): ") + override);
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
    _log(QStringLiteral("stopStreamNow"));
    if (_previewEnabled) {
        _stopPreviewInternal(true);
        co_return;
    }
    _stopPreviewStream();
    _streamStatus = QStringLiteral("stream parado");
    notifyListeners();
}

void DesktopController::_stopPreviewInternal(bool sendStop)
{
    if (!_previewEnabled) return;
    _stopFrameServer();
    _previewEnabled = false;
    _previewStatus = QStringLiteral("preview desligado");
    _streamStatus = QStringLiteral("stream parado");
    _log(QStringLiteral("preview desligado"));
    notifyListeners();
    if (sendStop) _stopPreviewStream();
}

void DesktopController::_stopPreviewStream()
{
    if (_activeDeviceId) _sendToDevice(*_activeDeviceId, ControlMessage(ControlCommandType::stopStream));
}

void DesktopController::setTransportMode(const QString &mode)
{
    _transportMode = mode;
    _log(QStringLiteral("transport=") + mode);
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

QCoro::Task<> DesktopController::_startPreviewHttpServer()
{
    if (_previewServer) co_return;
    auto *server = new MjpegServer([this] { return MjpegServer::Frame{latestFrame(), frameSeq()}; }, this);
    connect(server, &MjpegServer::logLine, this, &DesktopController::_log);
    try {
        server->listen(quint16(_previewHttpPort));
    } catch (...) {
        delete server;
        throw;
    }
    _previewServer = server;
}

void DesktopController::_closePreviewServer()
{
    if (_previewServer) _previewServer->close();
}

// ---- USB preparation --------------------------------------------------------------------------

QCoro::Task<> DesktopController::prepareUsbTransport()
{
    _usbStatus = QStringLiteral("USB: configurando...");
    _log(QStringLiteral("usb: configurando"));
    notifyListeners();

    QPointer<DesktopController> self(this);
    const QString adb = QStringLiteral("adb");
    const QStringList forwardArgs{QStringLiteral("forward"), QStringLiteral("tcp:8855"), QStringLiteral("tcp:8855")};
    const QStringList reverseArgs{QStringLiteral("reverse"), QStringLiteral("tcp:54567"), QStringLiteral("tcp:54567")};
    try {
        const int forward = co_await _platform.processes->run(adb, forwardArgs);
        if (!self) co_return;
        const int reverse = co_await _platform.processes->run(adb, reverseArgs);
        if (!self) co_return;
        if (forward == 0 && reverse == 0) {
            _usbStatus = QStringLiteral("USB: pronto");
            _log(QStringLiteral("usb: pronto"));
        } else {
            _usbStatus = QStringLiteral("USB: falha no adb");
            _log(QStringLiteral("usb: falha no adb"));
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        _usbStatus = QStringLiteral("USB: erro ") + describe(e);
        _log(QStringLiteral("usb: erro ") + describe(e));
    }
    notifyListeners();
}

} // namespace quenvar
