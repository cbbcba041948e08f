#pragma once
// The camera path as one component: the media thread, the frame receiver and the MJPEG server on
// it, the gate that tells the receiver whether streaming is on, and the frame sinks the newest frame
// leaves by: the MJPEG server, the window's hand-over, and any other added (the virtual camera).
// It is made and driven on the GUI thread; every touch of the receiver, the server and the sinks
// happens inside it, on the media thread.
//
// Its news comes back to the GUI thread by one coalesced hand-over (at most one pending delivery:
// the newest frame and status texts), its log lines by queued signals. A start or a stop of the
// receiver begins a new run: what an earlier run still had on its way is dropped.
// Starts, stops, the server's bind and close and a sink's removal are calls that wait for the media
// thread, so they keep their order; the media thread never waits for the GUI thread.
#include "platform/clock.h"
#include "media/frame_receiver.h"
#include "media/frame_sink.h"
#include "platform/newest_hand_over.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quenvar {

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
    // follows the receiver's with each of its news (at most 15 times a second while frames flow).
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
    // Moves the bound server to `port` alone: a new server listens there first and only then the old
    // one closes, with its readers (they find the new address, as OBS does when its source reloads).
    // When `port` is taken the old server stays and serves on.
    std::variant<quint16, BindFailure> movePreviewServer(quint16 port);
    bool previewServerBound() const { return _previewServer != nullptr; }
    void closePreviewServer();
    // Bytes queued in this process for each streaming MJPEG client; from any thread.
    QList<qint64> pendingBytesPerClient() const;

    // ---- the frame sinks (frame_sink.h)
    // Each frame published from now on goes to `sink` too, on the media thread, after the sinks
    // added before it. It is opened at each start of the receiver and closed at each stop; added
    // while the receiver runs, it is opened at once and pushed the newest frame, if there is one.
    // The caller keeps it alive until removeSink returned. Adding a sink twice adds it once.
    void addSink(FrameSink *sink);
    // Closes `sink` if it is open and takes it off; on return the media thread no longer touches it.
    void removeSink(FrameSink *sink);

signals:
    // On the GUI thread.
    void news(const quenvar::MediaPath::News &news);
    void logLine(const QString &text);
    // On the media thread, for a direct connection: the phone's frame connection changed.
    // Measurements hang here.
    void linkChanged(quenvar::FrameReceiver::Link link);

private:
    MediaThread &_thread();
    // Runs `apply` on the GUI thread, unless a start or stop of the receiver came in between.
    void _fromReceiver(std::function<void()> apply);

    Clock &_clock;
    const quint16 _framePortAsked;
    quint16 _framePort = 0;
    FrameReceiver *_receiver = nullptr; // on the media thread; made with it
    MjpegServer *_previewServer = nullptr; // on the media thread; set once bound, replaced by a move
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
    // The window's copy of the newest frame, on the GUI thread.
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
    void _deliver(Pending pending);
    // The window's route, a sink like the others: it keeps the newest frame pushed, and hands it
    // over to the GUI thread when the receiver's paced notification comes (FrameReceiver::changed),
    // together with the receiver's texts, by the one coalesced hand-over.
    class WindowSink final : public FrameSink {
    public:
        explicit WindowSink(MediaPath &path);
        void open() override;
        // The window's copy drops its frame and keeps its number, without news, as the receiver does.
        void close() override;
        void push(const QByteArray &jpeg, qint64 seq) override;
        // On the media thread: `change` edits the news on its way, written for the run as it stands.
        void tell(const std::function<void(Pending &)> &change);
        // On the media thread, at the receiver's paced notification: the newest frame joins the news.
        void tellFrame();

    private:
        MediaPath &_path;
        std::pair<QByteArray, qint64> _newest; // pushed last in this run; null before the first
        NewestHandOver<Pending> _handOver;
    } _window{*this};
    // The sinks in the order frames reach them, and whether each is open; touched only on the
    // media thread. The MJPEG server comes first once bound: its readers wait on nothing else.
    struct Attached {
        FrameSink *sink = nullptr;
        bool open = false;
    };
    std::vector<Attached> _sinks;
    bool _running = false; // on the media thread: the receiver started and was not stopped since
    void _attach(FrameSink *sink, bool first); // on the media thread
    void _openSinks();
    void _closeSinks();
    std::unique_ptr<MediaThread> _media; // last: joined first, before the state its objects read
};

} // namespace quenvar
