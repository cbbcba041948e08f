#include "media/frame_receiver.h"

#include "media/direct_tcp_server.h"

#include <QAbstractSocket>
#include <QThread>
#include <QtEndian>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quenvar {

namespace {
constexpr auto kNotifyInterval = std::chrono::milliseconds(66);
// A frame held back by the interval is told of this long after the last notification, unless a
// newer frame comes first and notifies at its own arrival. Long enough for the next frame of a
// stream of 15 fps or more, so the window decodes and draws right after a frame went out, in the gap
// before the next one; a timer at the interval's end would fire a fraction of a millisecond before
// every other frame of a 30 fps stream and start that work just as the camera path needs the CPU.
// Short enough that a phone that pauses still has its last frame shown at once.
constexpr auto kHeldFrameNotifyAfter = std::chrono::milliseconds(100);
constexpr auto kStatsPeriod = std::chrono::seconds(1);
// At most this much is read from the phone's connection per turn of the event loop (more than the
// largest frame): a sender faster than us cannot hold the thread, and the readers still get parts.
constexpr qint64 kReadBytesPerTurn = 8 * 1024 * 1024;

void dropSocket(QAbstractSocket *socket, QObject *receiver)
{
    socket->disconnect(receiver);
    socket->abort();
    socket->deleteLater();
}
} // namespace

bool FrameReceiver::PeerRule::allows(const QHostAddress &peer) const
{
    for (const QHostAddress &phone : {allowed, reported})
        if (!phone.isNull() && phone.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4)) return true;
    return loopbackAllowed && peer.isLoopback();
}

FrameReceiver::FrameReceiver(Clock &clock, Hooks hooks, quint16 port, QObject *parent)
    : QObject(parent), _clock(clock), _hooks(std::move(hooks)), _framePort(port)
{
}

FrameReceiver::~FrameReceiver() = default;

bool FrameReceiver::isListening() const
{
    return _frameServer && _frameServer->isListening();
}

quint16 FrameReceiver::port() const
{
    return isListening() ? _frameServer->serverPort() : 0;
}

QCoro::Task<> FrameReceiver::start()
{
    startNow();
    co_return;
}

void FrameReceiver::startNow()
{
    // The start's own stop completes at once: nothing of the earlier run is left to wait for.
    stop();
    _finishStop();
    _frameSeq = 0;

    auto *server = new DirectTcpServer(this);
    if (!server->listen(QHostAddress::AnyIPv4, _framePort)) {
        const QString error = server->errorString();
        delete server;
        throw std::runtime_error(error.toStdString());
    }
    _frameServer = server;
    ++_generation;
    emit logLine(QStringLiteral("frame server listening TCP %1").arg(server->serverPort()));

    // Made here, not at construction: the receiver is made on one thread and moved to the one it
    // runs on, and a clock's timer fires on the thread that made it.
    Q_ASSERT(thread() == QThread::currentThread());
    if (!_statsTimer) {
        _statsTimer = _clock.timer(true, [this] { _statsTick(); });
        _trailingNotify = _clock.timer(false, [this] { _notifyFrame(); });
    }
    _statsTimer->start(kStatsPeriod);

    connect(server, &DirectTcpServer::newConnection, this, &FrameReceiver::_accept);
}

void FrameReceiver::stop()
{
    if (_statsTimer) {
        _statsTimer->stop();
        _trailingNotify->stop();
    }
    _destroyClient();
    for (QAbstractSocket *candidate : std::exchange(_candidates, {})) dropSocket(candidate, this);
    if (_frameServer) _frameServer->close(); // Qt closes it before returning
    const quint64 generation = ++_generation;

    // The reset comes a turn later, after the caller has gone on: whoever stops (the stream
    // button, disposal) notifies while the last frame is still there. The call is posted to this
    // object, so it goes with it: nothing is left waiting when the program ends.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == _generation) _finishStop();
        },
        Qt::QueuedConnection);
}

void FrameReceiver::_finishStop()
{
    if (_frameServer) {
        _frameServer->deleteLater();
        _frameServer = nullptr;
    }
    _reset();
}

void FrameReceiver::_reset()
{
    _frameBuffer.clear();
    _latestFrame = QByteArray();
    _bytesInWindow = 0;
    _framesInWindow = 0;
    _firstFrameSeen = false;
    _lastFrameNotifyAt.reset();
    if (_trailingNotify) _trailingNotify->stop();
}

void FrameReceiver::_destroyClient()
{
    if (!_frameClient) return;
    QAbstractSocket *socket = _frameClient;
    _frameClient = nullptr;
    // Nothing more of it reaches us: no data, no end, no error.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void FrameReceiver::_accept()
{
    while (QAbstractSocket *socket = _frameServer ? _frameServer->takeConnection() : nullptr) {
        socket->setParent(this);
        const QHostAddress peer = socket->peerAddress();
        if (!_peerRule.allows(peer)) {
            // Any host can connect here as often as it likes: a flood writes a line now and then,
            // with how many it stood for, and leaves the rest of the log alone.
            ++_refusedSinceLine;
            if (_refusedLog.allow(_clock.now())) {
                const qint64 others = std::exchange(_refusedSinceLine, 0) - 1;
                emit logLine(QStringLiteral("frame client recusado: ") + peer.toString() +
                             (others > 0 ? QStringLiteral(" (e mais %1)").arg(others) : QString()));
            }
            dropSocket(socket, this);
            continue;
        }
        emit logLine(QStringLiteral("frame client conectado: ") + peer.toString());
        if (_candidates.size() >= kMaxCandidates) dropSocket(_candidates.takeFirst(), this);
        _candidates.append(socket);
        connect(socket, &QAbstractSocket::readyRead, this, [this, socket] { _readHeader(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { _dropCandidate(socket); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { _dropCandidate(socket); });
        _readHeader(socket);
    }
}

void FrameReceiver::_readHeader(QAbstractSocket *socket)
{
    if (!_candidates.contains(socket)) return;
    const QByteArray head = socket->peek(4); // left in place: the parser reads the record whole
    if (head.size() < 4) {
        // Reading is how an unbuffered socket learns of the peer's close.
        if (socket->state() != QAbstractSocket::ConnectedState) _dropCandidate(socket);
        return;
    }
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    if (length == 0 || length > FrameStreamParser::kMaxFrameBytes) {
        // Not a phone ("POST" and "GET " read as lengths far above the bound): gone at once.
        emit logLine(QStringLiteral("frame invalido: %1").arg(length));
        _dropCandidate(socket);
        return;
    }
    _candidates.removeOne(socket);
    socket->disconnect(this);
    _promote(socket);
}

void FrameReceiver::_dropCandidate(QAbstractSocket *socket)
{
    if (_candidates.removeOne(socket)) dropSocket(socket, this);
}

// The connection proved itself a frame stream: it replaces the current one.
void FrameReceiver::_promote(QAbstractSocket *socket)
{
    _destroyClient();
    _frameClient = socket;
    _frameBuffer.clear();
    // Each connection's first frame is news: after the phone came back, "receiving" must follow
    // "connected" again.
    _firstFrameSeen = false;
    emit linkChanged(Link::connected);
    emit changed();
    if (_frameClient != socket) return; // a listener stopped us

    connect(socket, &QAbstractSocket::readyRead, this, [this, socket] { _readFrames(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { _connectionEnded(socket); });
    _readFrames(socket);
}

void FrameReceiver::_readFrames(QAbstractSocket *socket)
{
    // Bytes go from the kernel straight into the frame being gathered: one copy per payload byte.
    // Read until nothing more is there: an unbuffered socket learns of the phone's close only so.
    for (qint64 readThisTurn = 0; _frameClient == socket && readThisTurn < kReadBytesPerTurn;) {
        const FrameStreamParser::Window w = _frameBuffer.window();
        const qint64 n = socket->read(w.data, w.size);
        if (n == 0) return; // all read; readyRead brings the next bytes
        if (n < 0) {
            // The phone's orderly close reads as an error too; that one is the end of the stream.
            if (socket->error() == QAbstractSocket::RemoteHostClosedError) _connectionEnded(socket);
            else _connectionFailed(socket);
            return;
        }
        readThisTurn += n;
        FrameStreamParser::Step step = _frameBuffer.commit(n);
        if (step.frame) _publishFrame(std::move(*step.frame));
        if (step.invalidLength) {
            emit logLine(QStringLiteral("frame invalido: %1").arg(*step.invalidLength));
            // Drop what has arrived so far; the next bytes start a record.
            _frameBuffer.clear();
            if (_frameClient == socket) socket->skip(socket->bytesAvailable());
        }
    }
}

void FrameReceiver::_publishFrame(QByteArray frame)
{
    _bytesInWindow += frame.size();
    _latestFrame = std::move(frame);
    ++_frameSeq;
    ++_framesInWindow;
    emit framePublished();

    if (!_firstFrameSeen) {
        _firstFrameSeen = true;
        emit linkChanged(Link::receiving);
        emit logLine(QStringLiteral("preview frame recebido"));
    }
    const TimePoint now = _clock.now();
    if (!_lastFrameNotifyAt || now - *_lastFrameNotifyAt >= kNotifyInterval) {
        _notifyFrame();
        return;
    }
    // Too soon after the last notification: this frame (or a newer one) is told of a little after
    // the interval, whether or not another frame comes.
    if (!_trailingNotify->isActive())
        _trailingNotify->start(std::chrono::ceil<std::chrono::milliseconds>(kHeldFrameNotifyAfter - (now - *_lastFrameNotifyAt)));
}

void FrameReceiver::_notifyFrame()
{
    _trailingNotify->stop();
    _lastFrameNotifyAt = _clock.now();
    emit changed();
}

void FrameReceiver::_statsTick()
{
    if (!_hooks.previewEnabled || !_hooks.previewEnabled()) return;
    // One window counts as exactly one second; 1 kbps is 1000 bit/s.
    const qint64 kbps = std::llround(double(_bytesInWindow) * 8.0 / 1000.0);
    emit rateMeasured(Rate{kbps, _framesInWindow});
    _bytesInWindow = 0;
    _framesInWindow = 0;
    emit changed();
}

void FrameReceiver::_connectionEnded(QAbstractSocket *socket)
{
    if (socket != _frameClient) return;
    emit logLine(QStringLiteral("frame client desconectado"));
    _frameClient = nullptr;
    socket->disconnect(this);
    socket->deleteLater();
    if (_hooks.previewEnabled && _hooks.previewEnabled()) {
        emit linkChanged(Link::ended);
        emit changed();
    }
}

void FrameReceiver::_connectionFailed(QAbstractSocket *socket)
{
    emit logLine(QStringLiteral("frame socket erro: ") + socket->errorString());
    socket->disconnect(this);
    if (socket == _frameClient) _frameClient = nullptr;
    socket->abort();
    socket->deleteLater();
}

} // namespace quenvar
