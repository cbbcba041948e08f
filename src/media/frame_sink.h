#pragma once
// Where the newest frame goes when it leaves the camera path: the MJPEG server's readers, the
// virtual camera, the window. The media path opens its sinks when the receiver starts, pushes each
// frame it publishes to every open sink in turn, and closes them when the receiver stops.
//
// Every call comes on the media thread, one sink after the other. A sink keeps the newest frame
// only (a newer one replaces one not yet used; nothing queues) and never waits there: the phone's
// stream and every other sink would wait with it. Work that takes time goes to a thread of the
// sink's own through a newest-wins hand-over (platform/newest_slot.h).
//
// The media path does not own its sinks. Whoever adds one keeps it alive until removing it has
// returned; from then on the media thread no longer touches it, and it may go at once.
#include <QByteArray>
#include <QtGlobal>

namespace quenvar {

class FrameSink {
public:
    virtual ~FrameSink() = default;

    // The receiver started: a new run begins, its frames numbered from 1. A sink added while the
    // receiver runs is opened at once.
    virtual void open() = 0;
    // The receiver stopped: no frame comes until the next open.
    virtual void close() = 0;
    // The newest frame, a whole JPEG image (shared, never copied), and its number in this run, higher
    // than the one pushed before it.
    virtual void push(const QByteArray &jpeg, qint64 seq) = 0;
};

} // namespace quenvar
