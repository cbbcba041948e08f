#include "media/media_path.h"

#include "media/media_thread.h"
#include "media/mjpeg_server.h"

#include <algorithm>
#include <utility>

namespace quenvar {

MediaPath::MediaPath(Clock &clock, quint16 framePort, QObject *parent)
    : QObject(parent), _clock(clock), _framePortAsked(framePort), _framePort(framePort)
{
}

MediaPath::~MediaPath()
{
    _media.reset();
}

MediaThread &MediaPath::_thread()
{
    if (_media) return *_media;
    _media = std::make_unique<MediaThread>();
    FrameReceiver::Hooks hooks;
    // Runs on the media thread, on what was last handed over there.
    hooks.previewEnabled = [gate = &_gate] { return gate->streaming; };
    auto *receiver = _media->adopt(new FrameReceiver(_clock, std::move(hooks), _framePortAsked));
    _receiver = receiver;
    _applyPeerRule();
    // The lambdas run on the media thread, on the receiver's signals, and post to the GUI thread.
    // What the receiver says while it starts is logged by the start itself, in its place; news
    // other than the log goes with the run it belongs to.
    connect(receiver, &FrameReceiver::logLine, receiver, [this](const QString &text) {
        if (_gate.startLog) _gate.startLog->append(text);
        else QMetaObject::invokeMethod(this, [this, text] { emit logLine(text); }, Qt::QueuedConnection);
    });
    // Frames and texts go to the window by one coalesced hand-over; a start or stop begins a new
    // run's news. The frame goes at the receiver's paced notification, the newest pushed by then.
    connect(receiver, &FrameReceiver::linkChanged, receiver, [this](FrameReceiver::Link link) {
        _window.tell([&](Pending &pending) { pending.link = link; });
        emit linkChanged(link);
    });
    connect(receiver, &FrameReceiver::rateMeasured, receiver,
            [this](FrameReceiver::Rate rate) { _window.tell([&](Pending &pending) { pending.rate = rate; }); });
    connect(receiver, &FrameReceiver::changed, receiver, [this] { _window.tellFrame(); });
    // Each new frame goes to every open sink in turn: the MJPEG server's readers first.
    connect(receiver, &FrameReceiver::framePublished, receiver, [this, receiver] {
        const QByteArray frame = receiver->latestFrame();
        const qint64 seq = receiver->frameSeq();
        for (const Attached &attached : _sinks)
            if (attached.open) attached.sink->push(frame, seq);
    });
    _media->call([this] { _attach(&_window, false); });
    return *_media;
}

void MediaPath::_fromReceiver(std::function<void()> apply)
{
    QMetaObject::invokeMethod(
        this,
        [this, run = _gate.run, apply = std::move(apply)] {
            if (run == _run) apply();
        },
        Qt::QueuedConnection);
}

void MediaPath::_deliver(Pending pending)
{
    if (pending.run != _run) return; // a late word of an earlier run
    News told;
    told.link = pending.link;
    told.rate = pending.rate;
    if (pending.frame) {
        std::tie(_latestFrame, _frameSeq) = *pending.frame;
        told.frame = true;
    }
    emit news(told);
}

// ---- the window's route -----------------------------------------------------------------------

MediaPath::WindowSink::WindowSink(MediaPath &path)
    : _path(path), _handOver(&path, [&path](Pending pending) { path._deliver(std::move(pending)); })
{
}

void MediaPath::WindowSink::open()
{
    _newest = {};
}

void MediaPath::WindowSink::close()
{
    _newest.first = QByteArray();
    _path._fromReceiver([path = &_path, seq = _newest.second] {
        path->_latestFrame = QByteArray();
        path->_frameSeq = seq;
    });
}

void MediaPath::WindowSink::push(const QByteArray &jpeg, qint64 seq)
{
    _newest = {jpeg, seq};
}

void MediaPath::WindowSink::tell(const std::function<void(Pending &)> &change)
{
    _handOver.update([this, &change](Pending &pending) {
        if (pending.run != _path._gate.run) pending = Pending{_path._gate.run};
        change(pending);
    });
}

void MediaPath::WindowSink::tellFrame()
{
    tell([this](Pending &pending) { pending.frame = _newest; });
}

// ---- the frame receiver -----------------------------------------------------------------------

FrameReceiver::PeerRule MediaPath::peerRuleFor(const Source &source)
{
    FrameReceiver::PeerRule rule;
    rule.allowed = source.channelPeer;
    if (!source.channelPeer.isNull())
        if (const QHostAddress reported(source.reportedIp);
            reported.protocol() == QAbstractSocket::IPv4Protocol && !reported.isLoopback() &&
            reported != QHostAddress(QHostAddress::AnyIPv4) && !reported.isBroadcast() && !reported.isMulticast())
            rule.reported = reported;
    rule.loopbackAllowed = source.usb;
    return rule;
}

void MediaPath::follow(const Source &source)
{
    FrameReceiver::PeerRule rule = peerRuleFor(source);
    if (rule.allowed != _peerRule.allowed || rule.reported != _peerRule.reported ||
        rule.loopbackAllowed != _peerRule.loopbackAllowed) {
        _peerRule = std::move(rule);
        _applyPeerRule();
    }
    _streaming = source.streaming;
    _publishGate();
}

void MediaPath::_publishGate()
{
    if (!_media || _streamingSent == _streaming) return;
    _streamingSent = _streaming;
    _media->post([this, streaming = _streaming] { _gate.streaming = streaming; });
}

void MediaPath::_applyPeerRule()
{
    if (!_receiver) return; // applied when the receiver is made
    // In order with the starts and stops, before any connection the receiver accepts after them.
    _media->post([receiver = _receiver, rule = _peerRule]() mutable { receiver->setPeerRule(std::move(rule)); });
}

std::optional<QString> MediaPath::startReceiver()
{
    MediaThread &media = _thread();
    _publishGate(); // the gate as it stands goes ahead of the start
    ++_run;
    struct Started {
        std::optional<QString> failure;
        quint16 port = 0;
    };
    QStringList said; // "frame server listening ..."
    const Started started = media.call([this, &said]() -> Started {
        _closeSinks(); // the run before ends here, with what it still tells
        ++_gate.run;
        _gate.startLog = &said;
        Started result;
        try {
            _receiver->startNow();
            result.port = _receiver->port();
            _openSinks();
        } catch (const std::exception &e) {
            result.failure = QString::fromStdString(e.what());
        }
        _gate.startLog = nullptr;
        return result;
    });
    for (const QString &line : said) emit logLine(line);
    _latestFrame = QByteArray();
    _frameSeq = 0;
    if (!started.failure) _framePort = started.port;
    return started.failure;
}

void MediaPath::stopReceiver()
{
    if (!_media) return;
    ++_run;
    _media->call([this] {
        ++_gate.run;
        _receiver->stop();
        // The window's copy of the frame follows the receiver's reset, without news.
        _closeSinks();
    });
}

// ---- the MJPEG server -------------------------------------------------------------------------

std::variant<quint16, MediaPath::BindFailure> MediaPath::bindPreviewServer(quint16 preferred)
{
    MediaThread &media = _thread();
    if (_previewServer) return media.call([server = _previewServer] { return server->port(); });
    // Once bound, the server is a sink: the first one each frame reaches.
    auto *server = media.adopt(new MjpegServer);
    connect(server, &MjpegServer::logLine, this, &MediaPath::logLine);
    const quint16 last = preferred == 0 ? 0 : quint16(std::min(int(preferred) + kPreviewPortTries - 1, 65535));
    using Bound = std::variant<quint16, BindFailure>;
    const Bound bound = media.call([this, server, preferred, last]() -> Bound {
        for (int port = preferred; port <= last; ++port) {
            try {
                server->listen(quint16(port));
                _attach(server, true);
                return server->port();
            } catch (const PortInUse &) {
                continue;
            } catch (const std::exception &e) {
                delete server;
                return BindFailure{false, 0, 0, QString::fromStdString(e.what())};
            }
        }
        delete server;
        return BindFailure{true, preferred, last, {}};
    });
    if (std::holds_alternative<quint16>(bound)) _previewServer = server;
    return bound;
}

std::variant<quint16, MediaPath::BindFailure> MediaPath::movePreviewServer(quint16 port)
{
    MjpegServer *old = _previewServer;
    if (!old) return bindPreviewServer(port);
    MediaThread &media = _thread();
    auto *server = media.adopt(new MjpegServer);
    connect(server, &MjpegServer::logLine, this, &MediaPath::logLine);
    using Bound = std::variant<quint16, BindFailure>;
    const Bound bound = media.call([this, server, old, port]() -> Bound {
        try {
            server->listen(port);
        } catch (const PortInUse &) {
            delete server;
            return BindFailure{true, port, port, {}};
        } catch (const std::exception &e) {
            delete server;
            return BindFailure{false, 0, 0, QString::fromStdString(e.what())};
        }
        _attach(server, true);
        const auto at = std::find_if(_sinks.begin(), _sinks.end(), [old](const Attached &a) { return a.sink == old; });
        if (at != _sinks.end()) {
            if (at->open) old->close();
            _sinks.erase(at);
        }
        old->shutDown();
        delete old;
        return server->port();
    });
    if (std::holds_alternative<quint16>(bound)) _previewServer = server;
    return bound;
}

void MediaPath::closePreviewServer()
{
    if (MjpegServer *server = _previewServer) _media->call([server] { server->shutDown(); });
}

QList<qint64> MediaPath::pendingBytesPerClient() const
{
    MjpegServer *server = _previewServer;
    if (!server) return {};
    if (_media->isCurrent()) return server->pendingBytesPerClient();
    return _media->call([server] { return server->pendingBytesPerClient(); });
}

// ---- the frame sinks ---------------------------------------------------------------------------

void MediaPath::addSink(FrameSink *sink)
{
    _thread().call([this, sink] { _attach(sink, false); });
}

void MediaPath::removeSink(FrameSink *sink)
{
    if (!_media) return;
    _media->call([this, sink] {
        const auto at = std::find_if(_sinks.begin(), _sinks.end(), [sink](const Attached &a) { return a.sink == sink; });
        if (at == _sinks.end()) return;
        if (at->open) sink->close();
        _sinks.erase(at);
    });
}

void MediaPath::_attach(FrameSink *sink, bool first)
{
    if (std::any_of(_sinks.begin(), _sinks.end(), [sink](const Attached &a) { return a.sink == sink; })) return;
    const auto at = _sinks.insert(first ? _sinks.begin() : _sinks.end(), Attached{sink, _running});
    if (!_running) return;
    // It joins a run under way: the frame the others have is its first.
    at->sink->open();
    if (const QByteArray frame = _receiver->latestFrame(); !frame.isNull()) at->sink->push(frame, _receiver->frameSeq());
}

void MediaPath::_openSinks()
{
    _running = true;
    for (Attached &attached : _sinks) {
        attached.open = true;
        attached.sink->open();
    }
}

void MediaPath::_closeSinks()
{
    _running = false;
    for (Attached &attached : _sinks)
        if (std::exchange(attached.open, false)) attached.sink->close();
}

} // namespace quenvar
