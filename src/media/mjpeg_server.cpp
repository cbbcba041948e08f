#include "media/mjpeg_server.h"

#include "media/http_request_head.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <optional>
#include <stdexcept>

namespace quenvar {

namespace {

// Kernel send buffer per client (Linux doubles it): about one 1080p part. A client that reads slowly
// then gets frames a part's transfer time old, not several parts behind (measured with a 100 KB/s
// reader: 4.6 s instead of 7.4 s behind for 250 KB parts), and fast clients are not slowed down.
constexpr int kClientSendBuffer = 128 * 1024;
// Any local program, a web page through the browser too, can open connections here.
// A reader sends its request head at once; a connection that has not completed one by then is idle or
// a slowloris, and holds a descriptor for nothing.
constexpr int kRequestHeadTimeoutMs = 5000;
// OBS and a few browser tabs need a handful; this keeps a flood well inside the process's descriptors.
constexpr int kMaxConnections = 32;
// When accepting fails (no descriptor left), the next try waits for one of our connections to close, or
// this long, since the descriptors may be held elsewhere in the process.
constexpr int kAcceptRetryMs = 1000;
// A refusal is logged at most this often: a flood must not fill the log.
constexpr qint64 kRefusalLogIntervalMs = 60'000;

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
class MjpegServer::Client : public QObject {
public:
    Client(MjpegServer &server, QTcpSocket *socket)
        : QObject(&server), _server(server), _socket(socket), _request(quint16(server._port))
    {
        _socket->setParent(this);
        // A part ends with a few small writes; Nagle would hold them back behind the frame's bytes.
        _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        _socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kClientSendBuffer);
        // Bounds what Qt buffers for us while the request head arrives.
        _socket->setReadBufferSize(HttpRequestHead::kLimit);
        connect(_socket, &QTcpSocket::readyRead, this, &Client::_readRequest);
        connect(_socket, &QTcpSocket::bytesWritten, this, &Client::_written);
        connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        ++_server._connections;
        _headTimeout.setSingleShot(true);
        connect(&_headTimeout, &QTimer::timeout, this, [this] {
            _socket->abort();
            deleteLater();
        });
        _headTimeout.start(kRequestHeadTimeoutMs);
        _readRequest();
    }

    ~Client() override
    {
        --_server._connections;
        _server._resumeAccepting();
    }

    bool streaming() const { return _form != Form::none; }
    qint64 pendingBytes() const { return _socket->bytesToWrite(); }
    void drop() { _socket->abort(); }

    // Sends the newest frame if this client has not had it and its socket has drained the previous
    // part; otherwise the drain or the next publication brings us back. Frames replaced meanwhile are
    // skipped, so a slow client holds at most one part here.
    void pump()
    {
        if (_form == Form::none || _socket->state() != QAbstractSocket::ConnectedState) return;
        if (_partInFlight) return; // _written brings us back when the socket has drained
        const Frame frame = _server._source();
        if (frame.bytes.isNull() || frame.seq == _last) return; // nothing new: no timer runs
        _last = frame.seq;
        _partInFlight = true;
        if (_form == Form::withLength) {
            _socket->write(QByteArrayLiteral("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: ") +
                           QByteArray::number(frame.bytes.size()) + QByteArrayLiteral("\r\n\r\n"));
            _socket->write(frame.bytes); // shared with the other clients, not copied
            _socket->write(QByteArrayLiteral("\r\n"));
        } else {
            // The header block of this frame's part went out ahead of it; the next one goes now, so
            // this part is complete the moment its frame has arrived.
            _socket->write(frame.bytes);
            _socket->write(QByteArrayLiteral("\r\n") + kPartHeaderAhead);
        }
        _socket->flush();
        _written();
    }

private:
    void _readRequest()
    {
        if (_answered) {
            _socket->skip(_socket->bytesAvailable()); // we read one request per connection
            return;
        }
        switch (_request.feed(_socket->readAll())) {
        case HttpRequestHead::Verdict::needMore:
            return;
        case HttpRequestHead::Verdict::badRequest:
            _answer(emptyResponse("HTTP/1.1 400 Bad Request"));
            return;
        case HttpRequestHead::Verdict::forbidden:
            _answer(emptyResponse("HTTP/1.1 403 Forbidden"));
            return;
        case HttpRequestHead::Verdict::notFound:
            _answer(emptyResponse("HTTP/1.1 404 Not Found"));
            return;
        case HttpRequestHead::Verdict::stream:
            _form = Form::withLength;
            break;
        case HttpRequestHead::Verdict::streamAdvanceHeaders:
            _form = Form::headersAhead;
            break;
        }
        _answered = true;
        _headTimeout.stop();
        _socket->skip(_socket->bytesAvailable());
        emit _server.logLine(QStringLiteral("preview http client conectado"));
        _socket->write(_form == Form::headersAhead ? kStreamHead + kPartHeaderAhead : kStreamHead);
        _socket->flush();
        pump();
    }

    void _answer(const QByteArray &response)
    {
        _answered = true;
        _socket->write(response);
        _socket->disconnectFromHost(); // after the response has left
    }

    // A part has left this process once the socket has drained.
    void _written()
    {
        if (!_partInFlight || _socket->bytesToWrite() > 0) return;
        _partInFlight = false;
        pump();
    }

    MjpegServer &_server;
    QTcpSocket *_socket; // child
    HttpRequestHead _request;
    // How the parts of this client's stream are laid out; none while it is not streaming.
    enum class Form { none, withLength, headersAhead };

    bool _answered = false;
    Form _form = Form::none;
    bool _partInFlight = false;
    qint64 _last = -1; // number of the last frame sent
    QTimer _headTimeout; // runs until the stream starts; an answered connection closes well before
};

MjpegServer::MjpegServer(FrameSource source, QObject *parent) : QObject(parent), _source(std::move(source)) {}

// Clients reach back into the server when they go, so they must go first.
MjpegServer::~MjpegServer()
{
    close();
}

void MjpegServer::listen(quint16 port)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        const QString error = server->errorString();
        delete server;
        throw std::runtime_error(error.toStdString());
    }
    _server = server;
    _port = port;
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
    const bool accepted = _server->hasPendingConnections();
    while (_server->hasPendingConnections()) {
        QTcpSocket *socket = _server->nextPendingConnection();
        if (_connections < kMaxConnections) {
            new Client(*this, socket);
            continue;
        }
        // Answered and closed at once; it still goes within the head time if it never takes the bytes.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestHeadTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->write(emptyResponse("HTTP/1.1 503 Service Unavailable"));
        socket->disconnectFromHost();
        _logRefusal(_lastLimitLog, QStringLiteral("preview http recusado: limite de %1 conexoes").arg(kMaxConnections));
    }
    _server->pauseAccepting(); // taking a connection switched the server's own accepting back on
    if (ready && !accepted) {
        // Trying again at once would only fail again: wait for a descriptor to come free.
        _acceptPaused = true;
        QTimer::singleShot(kAcceptRetryMs, this, &MjpegServer::_resumeAccepting);
        _logRefusal(_lastAcceptLog, QStringLiteral("preview http: sem descritores livres, novas conexoes aguardam"));
        return;
    }
    _listenReady->setEnabled(true);
}

void MjpegServer::_resumeAccepting()
{
    if (!_acceptPaused || !_server) return;
    _acceptPaused = false;
    _listenReady->setEnabled(true);
}

void MjpegServer::_logRefusal(QElapsedTimer &last, const QString &text)
{
    if (last.isValid() && last.elapsed() < kRefusalLogIntervalMs) return;
    last.start();
    emit logLine(text);
}

void MjpegServer::frameAvailable()
{
    const QObjectList clients = children();
    for (QObject *child : clients)
        if (auto *client = dynamic_cast<Client *>(child)) client->pump();
}

void MjpegServer::close()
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
        } else if (auto *refused = qobject_cast<QTcpSocket *>(child)) {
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
