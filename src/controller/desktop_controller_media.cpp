// Frame receiver, stream control, MJPEG server and USB preparation.
#include "controller/desktop_controller.h"

#include "controller/control_channel.h"

#include "media/frame_receiver.h"
#include "media/http_request_head.h"
#include "media/media_thread.h"
#include "media/mjpeg_server.h"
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

// ---- media thread -----------------------------------------------------------------------------
// The frame receiver and the MJPEG server live on the media thread, so that the window never sits
// between the phone's socket and a reader's. The controller still owns the state the window shows
// (`_previewStatus`, `_streamStatus`, `_latestFrame`, `_frameSeq`, the log): the receiver's news
// comes back through one coalesced hand-over (at most one pending, newest frame and texts), and its
// log lines by queued calls.
// Starts, stops and the server's bind and close are calls that the controller waits for, so they
// keep their order; the media thread never waits for this one.

MediaThread &DesktopController::_mediaThread()
{
    if (_media) return *_media;
    _media = std::make_unique<MediaThread>();
    FrameReceiver::Hooks hooks;
    // Runs on the media thread, on what the controller last handed over there.
    hooks.previewEnabled = [gate = &_mediaGate] { return gate->previewEnabled; };
    auto *receiver = _media->adopt(new FrameReceiver(*_platform.clock, std::move(hooks), quint16(_framePort)));
    _frameReceiver = receiver;
    _updateFramePeerRule();
    // The lambdas run on the media thread, on the receiver's signals, and post to this one. What the
    // receiver says while it starts is logged by the start itself, in its place; news other than the
    // log goes with the run it belongs to.
    connect(receiver, &FrameReceiver::logLine, receiver, [this](const QString &text) {
        if (_mediaGate.startLog) _mediaGate.startLog->append(text);
        else QMetaObject::invokeMethod(this, [this, text] { _log(text); }, Qt::QueuedConnection);
    });
    // Frames and texts go by one coalesced hand-over; a start or stop begins a new run's news.
    const auto tell = [this](auto change) {
        _receiverNews.update([this, &change](ReceiverNews &news) {
            if (news.run != _mediaGate.run) news = ReceiverNews{_mediaGate.run};
            change(news);
        });
    };
    connect(receiver, &FrameReceiver::previewStatusChanged, receiver,
            [tell](const QString &text) { tell([&](ReceiverNews &news) { news.previewStatus = text; }); });
    connect(receiver, &FrameReceiver::streamStatusChanged, receiver,
            [tell](const QString &text) { tell([&](ReceiverNews &news) { news.streamStatus = text; }); });
    connect(receiver, &FrameReceiver::changed, receiver, [tell, receiver] {
        tell([&](ReceiverNews &news) { news.frame.emplace(receiver->latestFrame(), receiver->frameSeq()); });
    });
    return *_media;
}

FrameReceiver &DesktopController::_receiver()
{
    _mediaThread();
    return *_frameReceiver;
}

void DesktopController::_updateFramePeerRule()
{
    if (!_frameReceiver) return; // set when the receiver is made
    FrameReceiver::PeerRule rule;
    // The phone streams from where its control channel is connected, or from the address it reports
    // on that channel itself (a second network of the phone), never from where others say it is.
    if (const ControlChannel *channel = _openActiveChannel()) {
        rule.allowed = channel->peerAddress();
        // Loopback stays for USB alone: a page in the user's browser reaches it too.
        if (const QHostAddress reported(activeDevice()->reportedIp);
            reported.protocol() == QAbstractSocket::IPv4Protocol && !reported.isLoopback() &&
            reported != QHostAddress(QHostAddress::AnyIPv4) && !reported.isBroadcast())
            rule.reported = reported;
    }
    rule.loopbackAllowed = _transportMode == QLatin1String("usb");
    // In order with the starts and stops, before any connection the receiver accepts after them.
    FrameReceiver *receiver = _frameReceiver;
    _media->post([receiver, rule = std::move(rule)]() mutable { receiver->setPeerRule(std::move(rule)); });
}

ControlChannel *DesktopController::_openActiveChannel() const
{
    const DeviceEntryPtr active = activeDevice();
    if (!active || !active->connected || !active->channel || !active->channel->isOpen()) return nullptr;
    return active->channel.get();
}

void DesktopController::_fromReceiver(std::function<void()> apply)
{
    QMetaObject::invokeMethod(
        this,
        [this, run = _mediaGate.run, apply = std::move(apply)] {
            if (run == _receiverRun) apply();
        },
        Qt::QueuedConnection);
}

void DesktopController::_applyReceiverNews(ReceiverNews news)
{
    if (news.run != _receiverRun) return; // a late word of an earlier run
    if (news.previewStatus) _previewStatus = *news.previewStatus;
    if (news.streamStatus) _streamStatus = *news.streamStatus;
    if (news.frame) std::tie(_latestFrame, _frameSeq) = *news.frame;
    notifyListeners();
}

void DesktopController::_publishMediaGate()
{
    if (!_media || _mediaGateSent == _previewEnabled) return;
    _mediaGateSent = _previewEnabled;
    _media->post([this, enabled = _previewEnabled] { _mediaGate.previewEnabled = enabled; });
}

// ---- frame receiver ---------------------------------------------------------------------------

QCoro::Task<> DesktopController::_startFrameServer()
{
    FrameReceiver *receiver = &_receiver();
    _publishMediaGate();
    ++_receiverRun;
    QStringList said; // "frame server listening ..."
    const std::optional<QString> error = _media->call([this, receiver, &said]() -> std::optional<QString> {
        ++_mediaGate.run;
        _mediaGate.startLog = &said;
        std::optional<QString> failure;
        try {
            receiver->startNow();
        } catch (const std::exception &e) {
            failure = describe(e);
        }
        _mediaGate.startLog = nullptr;
        return failure;
    });
    for (const QString &line : said) _log(line);
    _latestFrame = QByteArray();
    _frameSeq = 0;
    if (error) throw std::runtime_error(error->toStdString());
    // Bound after shut-down began: nothing may outlive the controller.
    if (_disposed) _stopFrameServer();
    co_return;
}

void DesktopController::_stopFrameServer()
{
    if (!_media) return;
    ++_receiverRun;
    FrameReceiver *receiver = _frameReceiver;
    _media->call([this, receiver] {
        ++_mediaGate.run;
        receiver->stop();
    });
    // The receiver resets a turn later on its thread; the window's copy of the frame follows it,
    // without a notification.
    _media->post([this, receiver] {
        _fromReceiver([this, frame = receiver->latestFrame(), seq = receiver->frameSeq()] {
            _latestFrame = frame;
            _frameSeq = seq;
        });
    });
}

// ---- stream control ---------------------------------------------------------------------------

QCoro::Task<> DesktopController::startStreamNow()
{
    _streamStatus = tr("iniciando stream...");
    _log(QStringLiteral("startStreamNow"));
    notifyListeners();
    co_await startPreview();
}

QCoro::Task<> DesktopController::startPreview()
{
    // One start at a time: two overlapping starts would fight over the port.
    if (_previewEnabled || _previewStarting || _disposed) co_return;
    _previewStarting = true;
    _previewStatus = tr("aguardando conexao do celular...");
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
        _previewStatus = tr("aguardando quadros...");
        _streamStatus = tr("preview ativo / OBS em ") + obsUrl();
        _log(QStringLiteral("preview ativo"));
        _rememberStreaming(true);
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
    _previewStatus = tr("erro preview: ") + failure;
    _log(QStringLiteral("preview erro: ") + failure);
    notifyListeners();
}

QCoro::Task<> DesktopController::_startPreviewStream()
{
    const DeviceEntryPtr entry = activeDevice();
    if (!entry || !entry->connected) co_return;
    // A phone on its way back gets the start once its channel is open (after adb for USB).
    if (entry->resuming && !(entry->channel && entry->channel->isOpen())) co_return;
    // Not a conditional expression: GCC 12 frees a co_await result inside one too early.
    QString ip = QStringLiteral("127.0.0.1");
    if (_transportMode != QLatin1String("usb")) ip = co_await _resolveTargetIp(entry);
    Json payload = Json::object();
    payload["port"] = _framePort;
    payload["transport"] = toStd(_transportMode);
    payload["ip"] = toStd(ip);
    _log(QStringLiteral("startPreview payload={port: %1, transport: %2, ip: %3}").arg(_framePort).arg(_transportMode, ip));
    _sendToActive(ControlMessage(ControlCommandType::startStream, std::move(payload)));
    if (const DeviceEntryPtr sentTo = activeDevice(); sentTo && sentTo->connected) _startSentOn = sentTo->channel.get();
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
    _log(QStringLiteral("preview desligado"));
    _rememberStreaming(false);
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

namespace {
constexpr qint64 kDefaultPreviewHttpPort = 8090;
// Ports tried from the preferred one on; a few are enough to step past one other program.
constexpr qint64 kPreviewPortTries = 10;
} // namespace

QCoro::Task<> DesktopController::_startPreviewHttpServer()
{
    if (_previewServer) co_return;
    FrameReceiver *receiver = &_receiver();
    MediaThread &media = *_media;
    // The server reads the receiver's newest frame where both live, and hears of each new one there.
    auto *server = media.adopt(new MjpegServer(
        [receiver] { return MjpegServer::Frame{receiver->latestFrame(), receiver->frameSeq()}; }));
    connect(server, &MjpegServer::logLine, this, &DesktopController::_log);
    connect(receiver, &FrameReceiver::framePublished, server, &MjpegServer::frameAvailable);
    // The stored port, else the usual one; when another program holds it, the next free one of a
    // few after it, so that OBS is given an address that reaches us and not that program.
    qint64 preferred = kDefaultPreviewHttpPort;
    if (_prefs)
        if (auto stored = _prefs->number(QStringLiteral("previewHttpPort")); stored && *stored >= 1 && *stored <= 65535)
            preferred = qint64(*stored);
    const qint64 last = std::min<qint64>(preferred + kPreviewPortTries - 1, 65535);
    struct Bound {
        qint64 port = 0;
        std::optional<QString> error;
    };
    const Bound bound = media.call([server, preferred, last]() -> Bound {
        for (qint64 port = preferred; port <= last; ++port) {
            try {
                server->listen(quint16(port));
                return Bound{port, std::nullopt};
            } catch (const PortInUse &) {
                continue;
            } catch (const std::exception &e) {
                delete server;
                return Bound{0, describe(e)};
            }
        }
        delete server;
        return Bound{0, tr("portas %1 a %2 em uso por outros programas").arg(preferred).arg(last)};
    });
    if (bound.error) throw std::runtime_error(bound.error->toStdString());
    _previewHttpPort = bound.port;
    _previewPortNotice.clear();
    if (bound.port != preferred) {
        _log(QStringLiteral("mjpeg: porta %1 em uso, usando %2").arg(preferred).arg(bound.port));
        _previewPortNotice = tr("A porta %1 esta em uso por outro programa; o endereco para o OBS usa a "
                                "porta %2.").arg(preferred).arg(bound.port);
    }
    _previewServer = server;
}

void DesktopController::_closePreviewServer()
{
    if (MjpegServer *server = _previewServer) _media->call([server] { server->close(); });
}

// ---- USB preparation --------------------------------------------------------------------------

QCoro::Task<> DesktopController::prepareUsbTransport()
{
    _usbStatus = tr("USB: configurando...");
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
            _usbStatus = tr("USB: pronto");
            _log(QStringLiteral("usb: pronto"));
        } else {
            _usbStatus = tr("USB: falha no adb");
            _log(QStringLiteral("usb: falha no adb"));
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        if (QStandardPaths::findExecutable(adb).isEmpty()) {
            // The system's words for it ("execvp: No such file or directory") tell no user what to do.
            _usbStatus = tr("USB: adb nao encontrado. Instale o adb (Debian e Ubuntu: sudo apt install adb; "
                            "Windows: Android SDK Platform-Tools no PATH) e tente de novo.");
            _log(QStringLiteral("usb: adb nao encontrado"));
        } else {
            _usbStatus = tr("USB: erro ") + describe(e);
            _log(QStringLiteral("usb: erro ") + describe(e));
        }
    }
    notifyListeners();
}

} // namespace quenvar
