#pragma once
// The phone as a camera for every program: a PipeWire video source node (media class Video/Source,
// role Camera) fed with the phone's frames. It offers them as MJPG, exactly as the phone sent them,
// and as YUY2 or I420, decoded only while a consumer has chosen one of those.
//
// The node runs on a thread of its own (PipeWire's thread loop). Whoever has a new frame hands it
// over with offer(), from any thread, without waiting: only the newest offered frame is kept, and it
// is encoded for the consumers on the node's thread, so a slow consumer never delays the caller.
// The node appears with the first frame (its size is the frame's) and stays, showing its last
// picture to the consumers, until the object is destroyed.
//
// Where the platform has no PipeWire, or no daemon answers, start() says so and the object does
// nothing else.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace quenvar {

class CameraNode {
public:
    enum class State {
        unavailable, // no PipeWire daemon answered (or it went away)
        waiting,     // connected; no frame offered yet, so no node
        published,   // the node exists
    };
    struct Status {
        State state = State::unavailable;
        int consumers = 0; // programs linked to the node
        bool operator==(const Status &) const = default;
    };

    // `description` is the name programs show ("Quenvar: <phone name>"). `changed` runs on the node's
    // thread whenever status() changes; it must not call back into the node.
    CameraNode(QString description, std::function<void()> changed);
    // Removes the node and disconnects from the daemon; the node's thread has ended on return.
    ~CameraNode();
    CameraNode(const CameraNode &) = delete;
    CameraNode &operator=(const CameraNode &) = delete;

    // Connects to the daemon; false (and state unavailable) when none answers.
    bool start();
    // Hands over the newest frame; `arrival` is when it arrived (steady clock), passed on to the
    // consumers as the buffer's time stamp. Any thread, never waits.
    void offer(QByteArray jpeg, std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());
    // The name programs show; applied to the node at once when it exists.
    void setDescription(const QString &description);
    Status status() const;

    struct Impl; // the PipeWire side, in the .cpp only

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace quenvar
