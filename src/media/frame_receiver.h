#pragma once
// The desktop end of the phone's frame stream: a TCP server that takes one phone connection at a
// time, cuts its bytes into JPEG frames, keeps only the newest one and measures throughput.
// It reports upward through signals and knows nothing of the window.
//
// Only the peers its owner allows may connect. A new connection is a candidate until it has sent a
// valid record header: only then does it replace the current one, so a stray request (an HTTP
// POST from a web page) can neither inject a frame nor cut the phone's stream.
#include "platform/clock.h"
#include "platform/log_throttle.h"
#include "media/frame_stream_parser.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QAbstractSocket;

namespace quenvar {

class DirectTcpServer;

class FrameReceiver : public QObject {
    Q_OBJECT
public:
    // What the receiver asks of its owner.
    struct Hooks {
        // True while streaming is on; the statistics tick and the end of a connection read it.
        std::function<bool()> previewEnabled;
    };

    // Who may connect: a plain value the owner sets whenever the active phone, its channel or the
    // transport changes. Applies to connections accepted from then on.
    struct PeerRule {
        QHostAddress allowed;         // the active phone's open control channel (may be loopback); null: none
        bool loopbackAllowed = false; // any loopback peer: adb's reverse forwarding in USB mode
        QHostAddress reported;        // the address that phone reports over that channel; null: none
        bool allows(const QHostAddress &peer) const;
    };
    void setPeerRule(PeerRule rule) { _peerRule = std::move(rule); }
    PeerRule peerRule() const { return _peerRule; }

    // Connections that have not yet sent a record header. A phone reconnects with one; more than a
    // few waiting at once is someone else, and the oldest gives way so a real phone still gets its turn.
    static constexpr qsizetype kMaxCandidates = 4;

    // Its now and its timers (the held frame's notification, the statistics tick) come from `clock`;
    // the timers are made on the receiver's thread by the first start, so a test clock is moved on
    // that thread too.
    FrameReceiver(Clock &clock, Hooks hooks, quint16 port, QObject *parent = nullptr);
    ~FrameReceiver() override;

    // Stops whatever runs, resets, and listens on 0.0.0.0:port. Throws std::runtime_error with the
    // bind error; then nothing listens.
    QCoro::Task<> start();
    // The same, for a caller on another thread that cannot wait for a task (the bind never waits).
    void startNow();
    // The timers, the connection and the listening socket end before this returns; the state (the
    // last frame, the counters) resets one event-loop turn later, unless a start came first.
    void stop();

    // The newest complete frame (null when there is none) and how many were published since start.
    QByteArray latestFrame() const { return _latestFrame; }
    qint64 frameSeq() const { return _frameSeq; }
    bool isListening() const;
    // The port listened on (the one picked when constructed with 0); 0 while not listening.
    quint16 port() const;
    bool hasClient() const { return !_frameClient.isNull(); }
    qsizetype candidateCount() const { return _candidates.size(); }
    qsizetype pendingBytes() const { return _frameBuffer.pendingBytes(); }

    // Where the phone's frame connection stands; the window words it.
    enum class Link {
        connected, // a connection proved itself the phone's stream; no frame on it yet
        receiving, // the first frame on this connection came
        ended,     // the phone's connection ended while streaming was on
    };
    // One statistics window (a second): bit rate and frames.
    struct Rate {
        qint64 kbps = 0;
        qint64 fps = 0;
    };

signals:
    void logLine(const QString &text);
    void linkChanged(quenvar::FrameReceiver::Link link);
    void rateMeasured(quenvar::FrameReceiver::Rate rate);
    // The owner's change notification should run once: at most every 66 ms while frames flow, and
    // once more for the last frame of a burst, so the frame before a pause is not held back.
    void changed();
    // A new frame is the latest one (raised for every frame, unthrottled).
    void framePublished();

private:
    void _accept();
    void _readHeader(QAbstractSocket *socket);
    void _promote(QAbstractSocket *socket);
    void _dropCandidate(QAbstractSocket *socket);
    void _readFrames(QAbstractSocket *socket);
    void _publishFrame(QByteArray frame);
    void _notifyFrame();
    void _statsTick(); // once a second while started
    void _connectionEnded(QAbstractSocket *socket);
    void _connectionFailed(QAbstractSocket *socket);
    void _destroyClient();
    void _finishStop(); // the listening socket goes, then _reset
    void _reset();

    Clock &_clock;
    LogThrottle _refusedLog{std::chrono::seconds(10)}; // "frame client recusado"
    qint64 _refusedSinceLine = 0;                        // refusals since that line last went out
    Hooks _hooks;
    const quint16 _framePort;

    // Owned children; QPointer because a stop only schedules their deletion.
    QPointer<DirectTcpServer> _frameServer;
    QPointer<QAbstractSocket> _frameClient;
    QList<QAbstractSocket *> _candidates; // accepted, no record header yet; children, oldest first
    PeerRule _peerRule;
    FrameStreamParser _frameBuffer;
    QByteArray _latestFrame;
    qint64 _frameSeq = 0;
    qint64 _bytesInWindow = 0;
    qint64 _framesInWindow = 0;
    bool _firstFrameSeen = false;
    std::optional<TimePoint> _lastFrameNotifyAt;
    std::unique_ptr<ClockTimer> _statsTimer;     // runs while started
    std::unique_ptr<ClockTimer> _trailingNotify; // runs while a published frame waits for its notification
    // Bumped by every stop and every successful bind, so a deferred reset never touches the state
    // of a receiver that was started again in the meantime.
    quint64 _generation = 0;
};

} // namespace quenvar
