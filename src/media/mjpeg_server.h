#pragma once
// Re-serves the newest frame as an endless MJPEG response (multipart/x-mixed-replace) on the
// loopback interface, for OBS Studio's Browser source or a web browser. Two forms of the same stream:
// by default each part carries its Content-Length (ffmpeg, VLC and other readers find frames by it);
// with the query parameter advance_headers=1 each part's header block goes out ahead of its frame,
// because Chromium (OBS Studio's Browser source) draws a part only once the next header block arrived.
//
// It is a frame sink of the media path: each frame pushed is the newest one, and every reader that
// is ready for it gets it then; a reader still busy with a part gets the newest frame once done.
#include "media/frame_sink.h"
#include "platform/log_throttle.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <stdexcept>

class QSocketNotifier;

namespace quenvar {

class DirectTcpServer;

class PortInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MjpegServer : public QObject, public FrameSink {
    Q_OBJECT
public:

    // Any local program, a web page through the browser too, can open connections here.
    // A reader sends its request head at once; a connection that has not completed one by then is
    // idle or a slowloris, and holds a descriptor for nothing.
    static constexpr std::chrono::milliseconds kRequestHeadTimeout{5000};
    // OBS and a few browser tabs need a handful; this keeps a flood well inside the process's
    // descriptors. At the limit, the oldest connection still without a whole request head gives way
    // to a newcomer, so idle connections never keep a reader out; only readers already answered
    // fill it for good.
    static constexpr int kMaxConnections = 32;

    explicit MjpegServer(QObject *parent = nullptr, std::chrono::milliseconds requestHeadTimeout = kRequestHeadTimeout);
    ~MjpegServer() override;

    // Binds 127.0.0.1:port. Throws PortInUse when another program holds the port, and
    // std::runtime_error with the bind error otherwise.
    void listen(quint16 port);
    bool isListening() const;
    // The port bound by listen (the one picked, for port 0).
    quint16 port() const { return _port; }
    // Closes the server and drops every client connection at once.
    void shutDown();

    // ---- the frame sink: on the thread the server lives on
    // A new run: no frame until the first one pushed.
    void open() override;
    // The receiver stopped: the last frame goes, so a reader that comes now waits for the next run's.
    void close() override;
    // The newest frame: readers that are ready for it get it now.
    void push(const QByteArray &jpeg, qint64 seq) override;

    // Bytes still queued in this process for each streaming client; drain pacing keeps each at most
    // one part.
    QList<qint64> pendingBytesPerClient() const;

signals:
    void logLine(const QString &text);

private:
    class Client;
    void _accept();
    void _resumeAccepting();
    // At the connection limit: closes the oldest connection that has not sent a whole request head.
    void _dropOldestWaitingForHead();
    void _logRefusal(LogThrottle &throttle, const QString &text);

    // The newest frame and its number in the run; a null frame means there is none. A reader is sent
    // a frame whose number differs from the one it was sent last.
    struct Frame {
        QByteArray bytes;
        qint64 seq = 0;
    };
    Frame _newest;
    const std::chrono::milliseconds _requestHeadTimeout;
    QPointer<DirectTcpServer> _server;
    QPointer<QSocketNotifier> _listenReady; // child; a connection waits to be accepted
    quint16 _port = 0;
    int _connections = 0;            // open Client connections, streaming or not
    bool _acceptPaused = false;      // accepting failed; resumes when a connection closes
    // A refusal is logged at most once a minute of each kind: a flood must not fill the log.
    LogThrottle _limitLog{std::chrono::minutes(1)};  // refused at the connection limit
    LogThrottle _acceptLog{std::chrono::minutes(1)}; // accepting failed (no descriptor left)
};

} // namespace quenvar
