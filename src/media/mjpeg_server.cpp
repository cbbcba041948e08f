#include "media/mjpeg_server.h"

#include "media/direct_tcp_server.h"
#include "media/http_request_head.h"

#include <QAbstractSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quenvar {

namespace {

// Kernel send buffer per client (Linux doubles it): about one 1080p part. A client that reads slowly
// then gets frames a part's transfer time old, not several parts behind (measured with a 100 KB/s
// reader: 4.6 s instead of 7.4 s behind for 250 KB parts), and fast clients are not slowed down.
constexpr int kClientSendBuffer = 128 * 1024;
// A frame goes to a client's socket in pieces of at most this size: what Linux gives the socket
// above, so a 1080p frame to a reader that keeps up is one write, and what Qt copies of a piece the
// kernel did not take whole stays below it.
constexpr qsizetype kPieceBytes = 2 * kClientSendBuffer;
// A reader sends one request head; what it sends beyond that is read and dropped, this many chunks
// per turn of the event loop.
constexpr int kReadsPerTurn = 4;
// The kernel's queue of connections not yet accepted: as long as the system allows (Linux caps it at
// net.core.somaxconn, Windows takes this as "the most it can"). A burst then waits there, not in
// the client's handshake retries, seconds each.
constexpr int kListenBacklog = std::numeric_limits<int>::max();
// When accepting fails (no descriptor left), the next try waits for one of our connections to close, or
// this long, since the descriptors may be held elsewhere in the process.
constexpr int kAcceptRetryMs = 1000;

const QByteArray kStreamHead = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                                 "cache-control: no-cache\r\n"
                                                 "connection: close\r\n"
                                                 "content-type: multipart/x-mixed-replace; boundary=frame\r\n"
                                                 "\r\n");

// The header block of every part of the advance-headers form, sent ahead of the frame it belongs to:
// Chromium completes a part only once the next part's header block has arrived, and a Content-Length
// cannot be known before the frame exists.
const QByteArray kPartHeaderAhead = QByteArrayLiteral("--frame\r\nContent-Type: image/jpeg\r\n\r\n");

QByteArray emptyResponse(const char *statusLine)
{
    return QByteArray(statusLine) + "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
}

} // namespace

// One HTTP connection: its request head is read, then it is answered once, or streamed for ever.
// Owned by the server (a QObject child); deleted when its connection ends or the server closes.
// The socket is unbuffered (see DirectTcpServer): parts go straight to the kernel.
class MjpegServer::Client : public QObject {
public:
    Client(MjpegServer &server, QAbstractSocket *socket)
        : QObject(&server), _server(server), _socket(socket), _request(quint16(server._port))
    {
        _socket->setParent(this);
        // A part ends with a few small writes; Nagle would hold them back behind the frame's bytes.
        _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        _socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kClientSendBuffer);
        connect(_socket, &QAbstractSocket::readyRead, this, &Client::_read);
        connect(_socket, &QAbstractSocket::bytesWritten, this, &Client::_written);
        connect(_socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
        ++_server._connections;
        _headTimeout.setSingleShot(true);
        connect(&_headTimeout, &QTimer::timeout, this, &Client::_end);
        _headTimeout.start(server._requestHeadTimeout);
        _read();
    }

    ~Client() override
    {
        --_server._connections;
        _server._resumeAccepting();
    }

    bool streaming() const { return _form != Form::none; }
    // No whole request head yet: an idle connection, or one still typing.
    bool waitingForHead() const { return !_answered; }
    qint64 pendingBytes() const { return _socket->bytesToWrite() + _part.left(); }
    void drop() { _socket->abort(); }

    // Sends the newest frame if this client has not had it and its socket has drained the previous
    // part; otherwise the drain or the next publication brings us back. Frames replaced meanwhile are
    // skipped, so a slow client holds at most one part here.
    void pump()
    {
        while (_form != Form::none && !_ended) {
            if (_part.left() == 0 && !_startNewestPart()) return;
            if (!_sendPart()) return;
        }
    }

private:
    // The part on its way, in the pieces still to hand to the socket.
    struct Part {
        QByteArray head;          // its header block; none in the headers-ahead form (it went before)
        QByteArray frame;         // shared with the other clients, never copied here
        qsizetype frameSent = 0;  // bytes of the frame handed to the socket
        QByteArray tail;          // CRLF, and in the headers-ahead form the next part's header block
        qint64 left() const { return head.size() + (frame.size() - frameSent) + tail.size(); }
    };

    bool _startNewestPart()
    {
        const Frame &frame = _server._newest;
        if (frame.bytes.isNull() || frame.seq == _last) return false; // nothing new: no timer runs
        _last = frame.seq;
        if (_form == Form::withLength) {
            _part = {QByteArrayLiteral("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: ") +
                         QByteArray::number(frame.bytes.size()) + QByteArrayLiteral("\r\n\r\n"),
                     frame.bytes, 0, QByteArrayLiteral("\r\n")};
        } else {
            // The header block of this frame's part went out ahead of it; the next one goes now, so
            // this part is complete the moment its frame has arrived.
            _part = {QByteArray(), frame.bytes, 0, QByteArrayLiteral("\r\n") + kPartHeaderAhead};
        }
        return true;
    }

    // Hands the part to the socket piece by piece, the next piece only once the socket has taken the
    // previous one whole. Qt copies what the kernel does not take at once, so this bounds that copy to
    // one piece per client and the frame stays shared. True when the whole part has gone; false while
    // the socket holds a piece (its drain comes back here) or when the reader is gone.
    bool _sendPart()
    {
        while (_socket->bytesToWrite() == 0) {
            qint64 written = 0;
            if (!_part.head.isEmpty()) {
                written = _socket->write(std::exchange(_part.head, QByteArray()));
            } else if (_part.frameSent < _part.frame.size()) {
                const qsizetype piece = std::min<qsizetype>(kPieceBytes, _part.frame.size() - _part.frameSent);
                written = _socket->write(_part.frame.constData() + _part.frameSent, piece);
                _part.frameSent += piece;
            } else if (!_part.tail.isEmpty()) {
                written = _socket->write(std::exchange(_part.tail, QByteArray()));
            } else {
                _part = Part{};
                return true;
            }
            if (written < 0) {
                _end(); // the reader has gone (reset, or closed while we wrote)
                return false;
            }
        }
        return false;
    }

    // Reads whatever the reader sent: the request head, and after it nothing we use. Reading is also
    // how an unbuffered socket learns that the reader has closed.
    void _read()
    {
        char chunk[4096];
        // Bounded per turn, so a reader that keeps sending cannot hold the thread; readyRead comes
        // again while more waits.
        for (int turn = 0; turn < kReadsPerTurn && !_ended; ++turn) {
            const qint64 n = _socket->read(chunk, sizeof chunk);
            if (n < 0) {
                _end();
                return;
            }
            if (n == 0) return;
            if (!_answered && !_judge(QByteArrayView(chunk, n))) return; // answered and closing
        }
    }

    // Feeds the request head; false once this connection has been answered with an error and closes.
    bool _judge(QByteArrayView bytes)
    {
        switch (_request.feed(bytes)) {
        case HttpRequestHead::Verdict::needMore:
            return true;
        case HttpRequestHead::Verdict::badRequest:
            _answer(emptyResponse("HTTP/1.1 400 Bad Request"));
            return false;
        case HttpRequestHead::Verdict::forbidden:
            _answer(emptyResponse("HTTP/1.1 403 Forbidden"));
            return false;
        case HttpRequestHead::Verdict::notFound:
            _answer(emptyResponse("HTTP/1.1 404 Not Found"));
            return false;
        case HttpRequestHead::Verdict::stream:
            _form = Form::withLength;
            break;
        case HttpRequestHead::Verdict::streamAdvanceHeaders:
            _form = Form::headersAhead;
            break;
        }
        _answered = true;
        _headTimeout.stop();
        emit _server.logLine(QStringLiteral("preview http client conectado"));
        // The response head goes as the first part's head: the reader has it before any frame exists.
        _part.head = _form == Form::headersAhead ? kStreamHead + kPartHeaderAhead : kStreamHead;
        pump();
        return true;
    }

    void _answer(const QByteArray &response)
    {
        _answered = true;
        _ended = true;
        _socket->write(response);
        _socket->disconnectFromHost(); // after the response has left; disconnected deletes us
    }

    // A part has left this process once the socket has drained.
    void _written()
    {
        if (_socket->bytesToWrite() == 0) pump();
    }

    // The connection is over: closed at once, and this client goes a turn later.
    void _end()
    {
        _ended = true;
        _socket->abort();
        deleteLater();
    }

    MjpegServer &_server;
    QAbstractSocket *_socket; // child
    HttpRequestHead _request;
    // How the parts of this client's stream are laid out; none while it is not streaming.
    enum class Form { none, withLength, headersAhead };

    bool _answered = false;
    bool _ended = false; // closed or closing: nothing more is read or sent
    Form _form = Form::none;
    Part _part;
    qint64 _last = -1; // number of the last frame sent
    QTimer _headTimeout; // runs until the stream starts; an answered connection closes well before
};

MjpegServer::MjpegServer(QObject *parent, std::chrono::milliseconds requestHeadTimeout)
    : QObject(parent), _requestHeadTimeout(requestHeadTimeout)
{
}

// Clients reach back into the server when they go, so they must go first.
MjpegServer::~MjpegServer()
{
    shutDown();
}

void MjpegServer::listen(quint16 port)
{
    auto *server = new DirectTcpServer(this);
    server->setListenBacklogSize(kListenBacklog);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        const QString error = server->errorString();
        const bool inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        delete server;
        if (inUse) throw PortInUse(error.toStdString());
        throw std::runtime_error(error.toStdString());
    }
    _server = server;
    _port = server->serverPort(); // the one picked, for port 0
    // We run the accepting ourselves (see _accept); the server's own stays off.
    server->pauseAccepting();
    _listenReady = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, this);
    connect(_listenReady, &QSocketNotifier::activated, this, &MjpegServer::_accept);
}

bool MjpegServer::isListening() const
{
    return _server && _server->isListening();
}

// A connection waits in the kernel's queue. QTcpServer, left to itself, retries a failed accept (no
// descriptor left) on every turn of the event loop without a word, so one accepting pass of its own is
// run here, where a failure shows: the queue was ready and nothing came out of it.
void MjpegServer::_accept()
{
    if (!_server) return;
    _listenReady->setEnabled(false); // never beside the server's own notifier on the same socket
    bool timedOut = false;
    const bool ready = _server->waitForNewConnection(0, &timedOut) && !timedOut;
    const bool accepted = _server->hasConnection();
    while (QAbstractSocket *socket = _server->takeConnection()) {
        if (_connections >= kMaxConnections) _dropOldestWaitingForHead();
        if (_connections < kMaxConnections) {
            new Client(*this, socket);
            continue;
        }
        // Answered and closed at once; it still goes within the head time if it never takes the bytes.
        socket->setParent(this);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(_requestHeadTimeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->write(emptyResponse("HTTP/1.1 503 Service Unavailable"));
        socket->disconnectFromHost();
        _logRefusal(_limitLog, QStringLiteral("preview http recusado: limite de %1 conexoes").arg(kMaxConnections));
    }
    if (ready && !accepted) {
        // Trying again at once would only fail again: wait for a descriptor to come free.
        _acceptPaused = true;
        QTimer::singleShot(kAcceptRetryMs, this, &MjpegServer::_resumeAccepting);
        _logRefusal(_acceptLog, QStringLiteral("preview http: sem descritores livres, novas conexoes aguardam"));
        return;
    }
    _listenReady->setEnabled(true);
}

void MjpegServer::_dropOldestWaitingForHead()
{
    const QObjectList clients = children();
    for (QObject *child : clients) { // oldest first
        auto *client = dynamic_cast<Client *>(child);
        if (!client || !client->waitingForHead()) continue;
        client->drop();
        delete client;
        return;
    }
}

void MjpegServer::_resumeAccepting()
{
    if (!_acceptPaused || !_server) return;
    _acceptPaused = false;
    _listenReady->setEnabled(true);
}

void MjpegServer::_logRefusal(LogThrottle &throttle, const QString &text)
{
    if (throttle.allow(std::chrono::steady_clock::now())) emit logLine(text);
}

void MjpegServer::open()
{
    _newest = {};
}

void MjpegServer::close()
{
    _newest = {};
}

void MjpegServer::push(const QByteArray &jpeg, qint64 seq)
{
    _newest = {jpeg, seq};
    const QObjectList clients = children();
    for (QObject *child : clients)
        if (auto *client = dynamic_cast<Client *>(child)) client->pump();
}

void MjpegServer::shutDown()
{
    delete _listenReady; // before the socket it watches goes
    if (_server) {
        _server->close();
        delete _server;
    }
    _acceptPaused = false;
    const QObjectList children = this->children();
    for (QObject *child : children) {
        if (auto *client = dynamic_cast<Client *>(child)) {
            client->drop();
            delete client;
        } else if (auto *refused = qobject_cast<QAbstractSocket *>(child)) {
            refused->abort();
            delete refused;
        }
    }
}

QList<qint64> MjpegServer::pendingBytesPerClient() const
{
    QList<qint64> pending;
    for (QObject *child : children())
        if (auto *client = dynamic_cast<Client *>(child); client && client->streaming())
            pending.append(client->pendingBytes());
    return pending;
}

} // namespace quenvar
