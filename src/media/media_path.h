#pragma once
// The camera path as one component: the media thread, the frame receiver and the MJPEG server on
// it, the gate that tells the receiver whether streaming is on, and the hand-over of the newest
// frame to the window and to the virtual camera. It is made and driven on the GUI thread; every
// touch of the receiver and the server happens inside it, on the media thread.
//
// Its news comes back to the GUI thread by one coalesced hand-over (at most one pending delivery:
// the newest frame and status texts), its log lines by queued signals. A start or a stop of the
// receiver begins a new run: what an earlier run still had on its way is dropped.
// Starts, stops and the server's bind and close are calls that wait for the media thread, so they
// keep their order; the media thread never waits for the GUI thread.
#include "platform/clock.h"
#include "media/frame_receiver.h"
#include "platform/newest_hand_over.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace quenvar {

class CameraNode;
class MediaThread;
class MjpegServer;

class MediaPath : public QObject {
    Q_OBJECT
public:
    // The port the phone's app sends its frames to unless told otherwise (its "startStream" names it).
    static constexpr quint16 kFramePort = 54567;
    // The MJPEG server's usual port, the one OBS Studio is told.
    static constexpr quint16 kPreviewHttpPort = 8090;
    // Ports tried from the preferred one on; a few are enough to step past one other program.
    static constexpr int kPreviewPortTries = 10;

    // `framePort` 0: any free port (framePort() tells which once the receiver listens).
    explicit MediaPath(Clock &clock, quint16 framePort = kFramePort, QObject *parent = nullptr);
    // Ends the media thread first: its objects go on it, and none of their news is left to arrive.
    ~MediaPath() override;

    // The receiver's news as it stands; each field set only when it changed.
    struct News {
        std::optional<FrameReceiver::Link> link;
        std::optional<FrameReceiver::Rate> rate;
        bool frame = false; // latestFrame() and frameSeq() changed
    };

    // ---- the frame receiver
    // Listens for the phone; the receiver's lines said while it starts are logged before this
    // returns. The error text of a bind that failed; then nothing listens.
    std::optional<QString> startReceiver();
    // Ends the receiver's timer, connection and listening socket now; its state resets a turn later,
    // and the window's copy of the frame follows it then, without news.
    void stopReceiver();
    // The port the receiver listens on or will listen on: the one asked for, or once it listens the
    // one picked for 0.
    quint16 framePort() const { return _framePort; }
    // What the path follows: who streams and whether streaming is on. The stream session tells it
    // each time one of these changes; the path derives the receiver's peer rule and its gate.
    struct Source {
        QHostAddress channelPeer; // the active phone's open control channel; null: none
        QString reportedIp;       // the address that phone reports over that channel; empty: none
        bool usb = false;         // adb's reverse forwarding: the phone streams from loopback
        bool streaming = false;
    };
    // The rule applies before any connection the receiver accepts afterwards; the gate (whether
    // streaming is on, as the receiver reads it) goes to the media thread only when it changed.
    void follow(const Source &source);
    // The rule derived from `source`: the channel's peer, the reported address when it is a plain
    // unicast IPv4 address (loopback stays for USB alone: a page in the user's browser reaches it too).
    static FrameReceiver::PeerRule peerRuleFor(const Source &source);

    // The newest frame as the window shows it (null when there is none) and its number: a copy that
    // follows the receiver's with each of its news.
    QByteArray latestFrame() const { return _latestFrame; }
    qint64 frameSeq() const { return _frameSeq; }

    // ---- the MJPEG server
    // Why the server did not bind: the port range was held by other programs, or another error.
    struct BindFailure {
        bool allPortsInUse = false;
        quint16 first = 0, last = 0; // the ports tried, when all were in use
        QString error;               // the system's words otherwise
    };
    // Binds the MJPEG server on 127.0.0.1 at `preferred` or, when another program holds it, the
    // next free one of kPreviewPortTries; `preferred` 0 takes any free port. The port bound, or why
    // none was. Binds once: later calls return the port already bound.
    std::variant<quint16, BindFailure> bindPreviewServer(quint16 preferred);
    bool previewServerBound() const { return _previewServer != nullptr; }
    void closePreviewServer();
    // Bytes queued in this process for each streaming MJPEG client; from any thread.
    QList<qint64> pendingBytesPerClient() const;

    // ---- the virtual camera
    // Each new frame is offered to `node` on the media thread from now on; null: to none. The
    // node must outlive its turn here (set null before it goes).
    void setCameraFeed(CameraNode *node);

signals:
    // On the GUI thread.
    void news(const quenvar::MediaPath::News &news);
    void logLine(const QString &text);
    // On the media thread, for a direct connection: a new frame is the newest one, and the phone's
    // frame connection changed. Measurements and the virtual camera hang here.
    void framePublished(const QByteArray &frame, qint64 seq);
    void linkChanged(quenvar::FrameReceiver::Link link);

private:
    MediaThread &_thread();
    // Runs `apply` on the GUI thread, unless a start or stop of the receiver came in between.
    void _fromReceiver(std::function<void()> apply);

    Clock &_clock;
    const quint16 _framePortAsked;
    quint16 _framePort = 0;
    FrameReceiver *_receiver = nullptr; // on the media thread; made with it
    MjpegServer *_previewServer = nullptr; // on the media thread; set once bound, never cleared
    FrameReceiver::PeerRule _peerRule;
    bool _streaming = false;
    std::optional<bool> _streamingSent; // what was last handed to _gate.streaming
    void _publishGate();
    void _applyPeerRule();
    quint64 _run = 0;                   // bumped by every start and stop of the receiver
    // What the receiver reads of its owner; touched only on the media thread.
    struct Gate {
        bool streaming = false;
        quint64 run = 0;                 // _run as the media thread last heard it
        QStringList *startLog = nullptr; // while a start runs: where the receiver's log lines go
    } _gate;
    // The media thread's own view of the server and the virtual camera; touched only there.
    MjpegServer *_serverHere = nullptr;
    CameraNode *_cameraFeed = nullptr;
    QByteArray _latestFrame;
    qint64 _frameSeq = 0;
    // The receiver's frames and texts on their way to the GUI thread, newest only: a held-up window
    // costs a frame, not one per notification.
    struct Pending {
        quint64 run = 0; // _gate.run when it was written
        std::optional<FrameReceiver::Link> link;
        std::optional<FrameReceiver::Rate> rate;
        std::optional<std::pair<QByteArray, qint64>> frame;
    };
    NewestHandOver<Pending> _pending{this, [this](Pending pending) { _deliver(std::move(pending)); }};
    void _deliver(Pending pending);
    std::unique_ptr<MediaThread> _media; // last: joined first, before the state its objects read
};

} // namespace quenvar
