#pragma once
// One PipeWire video source node of the camera, as a program sees it: the raw family (YUY2, NV12,
// I420, BGRx, each decoded from the phone's JPEG only while a reader has chosen it) or MJPG (the
// phone's bytes as sent). Each format is offered as a fixed value at one size and one frame rate,
// the way readers parse a camera's formats.
//
// It lives on the camera's PipeWire thread: it is made, called and destroyed there (or with the
// thread loop locked), and it dies with the connection it was made on.
#include "media/jpeg_to_yuv.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

struct pw_core;
struct pw_stream;
struct pw_buffer;
struct spa_hook;
struct spa_pod;
struct spa_pod_builder;

namespace quenvar {

class CameraStream {
public:
    enum class Family { raw, mjpg };

    // The node is created at once, announcing `size`; `changed` runs when it gets its id or a
    // reader's format comes or goes.
    CameraStream(pw_core *core, Family family, const QString &description, QSize size, std::function<void()> changed);
    ~CameraStream();
    CameraStream(const CameraStream &) = delete;
    CameraStream &operator=(const CameraStream &) = delete;

    bool valid() const { return _stream != nullptr; }
    // The daemon refused the node; it must be made again.
    bool failed() const { return _failed; }
    // The node's id in the graph; SPA_ID_INVALID until the daemon has given one.
    uint32_t nodeId() const;
    Family family() const { return _family; }
    QSize size() const { return _size; }

    static const char *nodeName(Family family);
    // The formats the node offers now, one EnumFormat each, built into `builder`; their count.
    static constexpr int kMaxOffers = 4;
    int offers(spa_pod_builder *builder, const spa_pod **params) const;
    void setDescription(const QString &description);
    // Announces the formats at `size`: the readers linked now negotiate again.
    void resize(QSize size);
    // The picture to send, a JPEG of size(); sent at once to the readers, and again to a reader that
    // starts while the phone pauses.
    void show(const QByteArray &jpeg, std::chrono::steady_clock::time_point at);
    // A reader went away: asks for a fresh set of buffers, so that none stays with the one that
    // left (a killed reader never gives back what it held).
    void renewBuffers();

    // PipeWire's callbacks, from the .cpp's event table.
    void onStateChanged(int state);
    void onFormat(const spa_pod *format);
    void onProcess();
    void onBufferRemoved(pw_buffer *buffer);

private:
    enum class Chosen { none, mjpg, raw };
    void _announceBuffers();

    Family _family;
    QSize _size;
    std::function<void()> _changed;
    pw_stream *_stream = nullptr;
    spa_hook *_listener = nullptr;
    bool _streaming = false;
    bool _failed = false;
    Chosen _chosen = Chosen::none;
    RawFormat _layout = RawFormat::yuy2; // while a raw format is chosen
    qsizetype _bufferBytes = 0;          // of each buffer, from the chosen format
    QByteArray _picture;
    std::chrono::steady_clock::time_point _pictureAt;
    // The frame number in the buffers' headers: one per picture shown, so that a reader sees a gap
    // where a frame went to nobody (no buffer was free), and one per repeat of a picture.
    uint64_t _sequence = 0;
    bool _pictureSent = true;
    JpegToYuv _decoder;
    // A buffer taken from the stream that had nothing to carry; used for the next picture, or given
    // up when the stream takes its buffers back.
    pw_buffer *_held = nullptr;
};

} // namespace quenvar
