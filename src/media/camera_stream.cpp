#include "media/camera_stream.h"

#include "media/frame_stream_parser.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quenvar {

namespace {

// The phone's frame rate, offered as the one rate: readers refuse a range, and one that includes 0
// reads as "no rate". The node drives the graph itself, one cycle per frame the phone sends.
constexpr int kFrameRate = 30;
// Buffers the readers share: one being filled, the others being read; more only adds delay.
constexpr int kBuffers = 4;
// A JPEG larger than its picture as I420 (plus room for its headers) is not a camera's frame; each
// MJPG buffer is sized for that, not for the largest record the phone may send.
constexpr qsizetype kMjpgHeadroom = 64 * 1024;

struct RawOffer {
    spa_video_format format;
    RawFormat layout;
};
// In the order offered: a reader that asks for nothing in particular gets the first. YUY2 is what
// USB cameras give, so every reader takes it; BGRx is there for readers that prefer packed RGB.
constexpr RawOffer kRawOffers[] = {{SPA_VIDEO_FORMAT_YUY2, RawFormat::yuy2},
                                   {SPA_VIDEO_FORMAT_NV12, RawFormat::nv12},
                                   {SPA_VIDEO_FORMAT_I420, RawFormat::i420},
                                   {SPA_VIDEO_FORMAT_BGRx, RawFormat::bgrx}};
constexpr int kMaxFormats = int(std::size(kRawOffers));
static_assert(kMaxFormats <= CameraStream::kMaxOffers);

// One EnumFormat per format, each value fixed: the readers that parse a plain Id and a plain
// fraction find every one of them.
int buildFormats(spa_pod_builder *builder, CameraStream::Family family, QSize size, const spa_pod **params)
{
    const spa_rectangle rect{uint32_t(size.width()), uint32_t(size.height())};
    const spa_fraction rate{kFrameRate, 1};
    if (family == CameraStream::Family::mjpg) {
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rect), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
        return 1;
    }
    int count = 0;
    for (const RawOffer &offer : kRawOffers)
        params[count++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(offer.format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rect),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    return count;
}

const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = [](void *data, pw_stream_state, pw_stream_state state, const char *) {
        static_cast<CameraStream *>(data)->onStateChanged(int(state));
    };
    e.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
        if (id == SPA_PARAM_Format) static_cast<CameraStream *>(data)->onFormat(param);
    };
    e.process = [](void *data) { static_cast<CameraStream *>(data)->onProcess(); };
    e.remove_buffer = [](void *data, pw_buffer *buffer) { static_cast<CameraStream *>(data)->onBufferRemoved(buffer); };
    return e;
}();

} // namespace

const char *CameraStream::nodeName(Family family)
{
    return family == Family::raw ? "quenvar-camera" : "quenvar-camera-mjpeg";
}

CameraStream::CameraStream(pw_core *core, Family family, const QString &description, QSize size,
                           std::function<void()> changed)
    : _family(family), _size(size), _changed(std::move(changed))
{
    const QByteArray name = (family == Family::raw ? description : description + QStringLiteral(" (MJPEG)")).toUtf8();
    _stream = pw_stream_new(core, nodeName(family),
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                              PW_KEY_NODE_NAME, nodeName(family), PW_KEY_NODE_DESCRIPTION,
                                              name.constData(), PW_KEY_NODE_NICK, name.constData(), nullptr));
    if (!_stream) return;
    _listener = new spa_hook{};
    pw_stream_add_listener(_stream, _listener, &kStreamEvents, this);
    uint8_t buffer[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[kMaxFormats];
    const int count = buildFormats(&builder, family, size, params);
    if (pw_stream_connect(_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                          uint32_t(count)) < 0) {
        pw_stream_destroy(_stream);
        _stream = nullptr;
    }
}

CameraStream::~CameraStream()
{
    // Heard nothing more: the stream's last state changes come while its owner takes things apart.
    if (_listener) spa_hook_remove(_listener);
    if (_stream) pw_stream_destroy(_stream);
    delete _listener;
}

uint32_t CameraStream::nodeId() const
{
    return _stream ? pw_stream_get_node_id(_stream) : SPA_ID_INVALID;
}

int CameraStream::offers(spa_pod_builder *builder, const spa_pod **params) const
{
    return buildFormats(builder, _family, _size, params);
}

void CameraStream::setDescription(const QString &description)
{
    if (!_stream) return;
    const QByteArray name = (_family == Family::raw ? description : description + QStringLiteral(" (MJPEG)")).toUtf8();
    const spa_dict_item items[] = {{PW_KEY_NODE_DESCRIPTION, name.constData()}, {PW_KEY_NODE_NICK, name.constData()}};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_stream_update_properties(_stream, &dict);
}

void CameraStream::resize(QSize size)
{
    if (!_stream || size == _size) return;
    _size = size;
    _picture.clear(); // of the old size: the next show() brings one of this size
    uint8_t buffer[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[kMaxFormats];
    const int count = buildFormats(&builder, _family, size, params);
    pw_stream_update_params(_stream, params, uint32_t(count));
}

void CameraStream::show(const QByteArray &jpeg, std::chrono::steady_clock::time_point at)
{
    if (!_pictureSent) ++_sequence;
    _pictureSent = false;
    _picture = jpeg;
    _pictureAt = at;
    if (_stream && _streaming) pw_stream_trigger_process(_stream);
}

void CameraStream::renewBuffers()
{
    if (!_stream) return;
    uint8_t buffer[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[kMaxFormats];
    const int count = buildFormats(&builder, _family, _size, params);
    pw_stream_update_params(_stream, params, uint32_t(count));
}

void CameraStream::onStateChanged(int state)
{
    switch (pw_stream_state(state)) {
    case PW_STREAM_STATE_ERROR:
        // The daemon refused the node (or the connection is going): the owner makes it again.
        _failed = true;
        _streaming = false;
        break;
    case PW_STREAM_STATE_UNCONNECTED:
    case PW_STREAM_STATE_CONNECTING:
    case PW_STREAM_STATE_PAUSED:
        _streaming = false;
        break;
    case PW_STREAM_STATE_STREAMING:
        _streaming = true;
        // A reader that starts while the phone pauses sees the last picture at once.
        if (!_picture.isEmpty()) pw_stream_trigger_process(_stream);
        break;
    }
    if (_changed) _changed();
}

void CameraStream::onFormat(const spa_pod *format)
{
    _chosen = Chosen::none;
    _bufferBytes = 0;
    if (format) {
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(format, &mediaType, &mediaSubtype) >= 0 && mediaType == SPA_MEDIA_TYPE_video) {
            if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg && _family == Family::mjpg) {
                spa_video_info_mjpg info{};
                if (spa_format_video_mjpg_parse(format, &info) >= 0) _chosen = Chosen::mjpg;
            } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw && _family == Family::raw) {
                spa_video_info_raw info{};
                if (spa_format_video_raw_parse(format, &info) >= 0)
                    for (const RawOffer &offer : kRawOffers)
                        if (offer.format == info.format) {
                            _chosen = Chosen::raw;
                            _layout = offer.layout;
                        }
            }
        }
    }
    if (_chosen != Chosen::none) _announceBuffers();
    if (_changed) _changed();
}

void CameraStream::_announceBuffers()
{
    // Sized from the format agreed on, at the node's size.
    const qsizetype pixels = qsizetype(_size.width()) * _size.height();
    _bufferBytes = _chosen == Chosen::raw ? JpegToYuv::frameBytes(_layout, _size)
                                          : std::min<qsizetype>(pixels * 3 / 2 + kMjpgHeadroom,
                                                                FrameStreamParser::kMaxFrameBytes);
    const int stride = _chosen == Chosen::raw ? JpegToYuv::stride(_layout, _size) : 0;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(int(_bufferBytes)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
    pw_stream_update_params(_stream, params, 2);
}

void CameraStream::onBufferRemoved(pw_buffer *buffer)
{
    if (buffer == _held) _held = nullptr;
}

void CameraStream::onProcess()
{
    if (_picture.isEmpty() || _chosen == Chosen::none) return;
    // A JPEG too big for the buffers is not sent (they are sized for a camera's frames).
    if (_chosen == Chosen::mjpg && _picture.size() > _bufferBytes) return;
    pw_buffer *buffer = _held ? std::exchange(_held, nullptr) : pw_stream_dequeue_buffer(_stream);
    if (!buffer) return; // every buffer is with a reader: this frame is skipped, the next one goes
    spa_buffer *b = buffer->buffer;
    spa_data &d = b->datas[0];
    uint32_t size = 0;
    if (d.data) {
        auto *out = static_cast<unsigned char *>(d.data);
        if (_chosen == Chosen::mjpg) {
            if (_picture.size() <= qsizetype(d.maxsize)) {
                std::memcpy(out, _picture.constData(), size_t(_picture.size()));
                size = uint32_t(_picture.size());
            }
        } else if (_decoder.decode(_picture, _layout, _size, out, qsizetype(d.maxsize))) {
            size = uint32_t(JpegToYuv::frameBytes(_layout, _size));
        }
    }
    if (size == 0) {
        // Nothing to show in it (a picture that does not decode, or a buffer of a format being
        // agreed again): an empty buffer breaks readers (GStreamer writes or converts nothing and
        // fails), so none goes out; this one waits for the next picture.
        _held = buffer;
        return;
    }
    d.chunk->offset = 0;
    d.chunk->size = size;
    d.chunk->stride = _chosen == Chosen::raw ? JpegToYuv::stride(_layout, _size) : 0;
    d.chunk->flags = 0;
    if (auto *header =
            static_cast<spa_meta_header *>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = std::chrono::duration_cast<std::chrono::nanoseconds>(_pictureAt.time_since_epoch()).count();
        header->dts_offset = 0;
        header->seq = _sequence;
    }
    ++_sequence;
    _pictureSent = true;
    pw_stream_queue_buffer(_stream, buffer);
}

} // namespace quenvar
