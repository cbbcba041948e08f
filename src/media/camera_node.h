#pragma once
// The phone as a camera for every program: two PipeWire video source nodes (media class
// Video/Source, role Camera) fed with the phone's frames. "quenvar-camera" offers the raw formats
// (YUY2, NV12, I420, BGRx, decoded only while a reader has chosen one); "quenvar-camera-mjpeg" offers
// MJPG, exactly as the phone sent it. Each node serves one format at a time to all its readers, so
// a raw reader and an MJPEG reader read together.
//
// The node runs on a thread of its own (PipeWire's thread loop). Whoever has a new frame hands it
// over with offer(), from any thread, without waiting: only the newest offered frame is kept, and it
// is encoded for the readers on the node's thread, so a slow reader never delays the caller.
// The nodes appear as soon as the daemon answers, showing a plain picture until the first frame,
// then the last picture through pauses, until the object is destroyed. They keep the size readers
// agreed on while any reader is linked (a frame of another size is fitted to it) and take the
// phone's size once none is.
//
// When no daemon answers, or it goes away, the state says so and the node tries again every half
// second; it comes back on its own when the daemon does.
//
// It is a frame sink of the media path (frame_sink.h): each frame pushed there is offered.
#include "media/frame_sink.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace quenvar {

class CameraNode final : public FrameSink {
public:
    enum class State {
        unavailable, // no PipeWire daemon answers (it went away, or is not there yet)
        waiting,     // connected; the nodes show a plain picture, no frame offered yet
        published,   // the nodes show the phone's frames
    };
    struct Status {
        State state = State::unavailable;
        int consumers = 0; // programs reading the nodes (their links running)
        bool operator==(const Status &) const = default;
    };

    // `description` is the name programs show ("Quenvar: <phone name>"). `changed` runs on the node's
    // thread whenever status() changes; it must not call back into the node.
    CameraNode(QString description, std::function<void()> changed);
    // Removes the node and disconnects from the daemon; the node's thread has ended on return.
    ~CameraNode();
    CameraNode(const CameraNode &) = delete;
    CameraNode &operator=(const CameraNode &) = delete;

    // Connects to the daemon; false (and state unavailable) when none answers yet.
    bool start();
    // Hands over the newest frame; `arrival` is when it arrived (steady clock), passed on to the
    // consumers as the buffer's time stamp. Any thread, never waits.
    void offer(QByteArray jpeg, std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());
    // ---- the frame sink
    // The nodes outlive the receiver's stops and starts, showing the last picture in between.
    void open() override {}
    void close() override {}
    void push(const QByteArray &jpeg, qint64) override { offer(jpeg); }

    // The name programs show; applied to the node at once when it exists.
    void setDescription(const QString &description);
    Status status() const;

    struct Impl; // the PipeWire side, in the .cpp only

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace quenvar
