#include "media/camera_node.h"

#include <mutex>

#ifdef QUENVAR_HAVE_PIPEWIRE
#include "media/jpeg_to_yuv.h"
#include "media/frame_stream_parser.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <QSize>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#endif

namespace quenvar {

#ifdef QUENVAR_HAVE_PIPEWIRE

namespace {

// The frame rate announced to consumers. The node drives the graph itself, one cycle per frame the
// phone sends, so this is the usual rate, not a promise.
constexpr int kAnnouncedFps = 30;
// Buffers the consumers share: one being filled, one or two being read; more only adds delay.
constexpr int kBuffers = 3;

// What a consumer chose.
enum class Chosen { none, mjpg, i420, yuy2 };

std::once_flag pipewireInit;

} // namespace

struct CameraNode::Impl {
    std::function<void()> changed;

    // Shared between the offering thread and the node's thread.
    mutable std::mutex mutex;
    QByteArray offered; // newest frame not yet taken by the node's thread
    std::chrono::steady_clock::time_point offeredAt;
    Status status;
    QString description;

    // The node's thread only (or its owner, with the loop locked).
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    pw_stream *stream = nullptr;
    spa_source *frameEvent = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    QByteArray current; // the picture the consumers get: the newest taken, kept through pauses
    std::chrono::steady_clock::time_point currentAt;
    QSize announced;    // the size offered in the node's formats
    Chosen chosen = Chosen::none;
    QSize chosenSize;
    bool streaming = false;
    JpegToYuv decoder;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> links; // link id -> (output node, input node)

    void setStatus(auto change)
    {
        bool differs;
        {
            std::lock_guard lock(mutex);
            const Status before = status;
            change(status);
            differs = !(before == status);
        }
        if (differs && changed) changed();
    }

    // ---- node's thread ----
    void takeFrame();
    void createStream(QSize size);
    void announceFormats(QSize size);
    void formatChosen(const spa_pod *format);
    void fill();
    void countConsumers();
};

namespace {

// The formats the node offers at `size`: MJPG first (the phone's own bytes, no work), then raw.
int buildFormats(spa_pod_builder *builder, QSize size, const spa_pod **params)
{
    spa_rectangle rect{uint32_t(size.width()), uint32_t(size.height())};
    spa_fraction rate{kAnnouncedFps, 1}, minRate{0, 1}, maxRate{120, 1};
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rect),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_I420),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rect), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    return 2;
}

void onFrameEvent(void *data, uint64_t)
{
    static_cast<CameraNode::Impl *>(data)->takeFrame();
}

void onCoreError(void *data, uint32_t id, int, int res, const char *)
{
    auto *impl = static_cast<CameraNode::Impl *>(data);
    // The daemon went away: the node is gone with it.
    if (id == PW_ID_CORE && res == -EPIPE)
        impl->setStatus([](CameraNode::Status &s) {
            s.state = CameraNode::State::unavailable;
            s.consumers = 0;
        });
}

void onRegistryGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    auto *impl = static_cast<CameraNode::Impl *>(data);
    if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
    const char *out = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    const char *in = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    if (!out || !in) return;
    impl->links[id] = {uint32_t(std::strtoul(out, nullptr, 10)), uint32_t(std::strtoul(in, nullptr, 10))};
    impl->countConsumers();
}

void onRegistryGlobalRemove(void *data, uint32_t id)
{
    auto *impl = static_cast<CameraNode::Impl *>(data);
    if (impl->links.erase(id)) impl->countConsumers();
}

void onStreamState(void *data, pw_stream_state, pw_stream_state state, const char *)
{
    auto *impl = static_cast<CameraNode::Impl *>(data);
    impl->streaming = state == PW_STREAM_STATE_STREAMING;
    // A consumer that links during a pause sees the last picture at once.
    if (impl->streaming && !impl->current.isEmpty()) pw_stream_trigger_process(impl->stream);
    impl->countConsumers();
}

void onStreamParam(void *data, uint32_t id, const spa_pod *param)
{
    if (id == SPA_PARAM_Format) static_cast<CameraNode::Impl *>(data)->formatChosen(param);
}

void onStreamProcess(void *data)
{
    static_cast<CameraNode::Impl *>(data)->fill();
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onRegistryGlobal;
    e.global_remove = onRegistryGlobalRemove;
    return e;
}();
const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStreamState;
    e.param_changed = onStreamParam;
    e.process = onStreamProcess;
    return e;
}();

} // namespace

void CameraNode::Impl::countConsumers()
{
    const uint32_t node = stream ? pw_stream_get_node_id(stream) : SPA_ID_INVALID;
    std::set<uint32_t> readers;
    if (node != SPA_ID_INVALID)
        for (const auto &[link, ends] : links)
            if (ends.first == node) readers.insert(ends.second);
    setStatus([n = int(readers.size())](Status &s) { s.consumers = n; });
}

void CameraNode::Impl::takeFrame()
{
    QByteArray frame;
    {
        std::lock_guard lock(mutex);
        frame = std::exchange(offered, QByteArray());
        currentAt = offeredAt;
    }
    if (frame.isEmpty()) return;
    const std::optional<QSize> size = decoder.imageSize(frame);
    if (!size) return; // not a JPEG a consumer could use
    current = std::move(frame);
    if (!stream) createStream(*size);
    else if (*size != announced) announceFormats(*size);
    if (streaming) pw_stream_trigger_process(stream);
}

void CameraNode::Impl::createStream(QSize size)
{
    QString text;
    {
        std::lock_guard lock(mutex);
        text = description;
    }
    const QByteArray name = text.toUtf8();
    stream = pw_stream_new(core, "quenvar-camera",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                             PW_KEY_NODE_NAME, "quenvar-camera", PW_KEY_NODE_DESCRIPTION,
                                             name.constData(), PW_KEY_NODE_NICK, name.constData(), nullptr));
    if (!stream) return;
    pw_stream_add_listener(stream, &streamListener, &kStreamEvents, this);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    const int count = buildFormats(&builder, size, params);
    announced = size;
    if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                          uint32_t(count)) < 0) {
        pw_stream_destroy(stream);
        stream = nullptr;
        return;
    }
    setStatus([](Status &s) { s.state = State::published; });
}

void CameraNode::Impl::announceFormats(QSize size)
{
    // The phone changed its resolution: consumers negotiate again.
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    const int count = buildFormats(&builder, size, params);
    announced = size;
    pw_stream_update_params(stream, params, uint32_t(count));
}

void CameraNode::Impl::formatChosen(const spa_pod *format)
{
    chosen = Chosen::none;
    if (!format) return; // the consumers let go of the format
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return;
    qsizetype frameBytes = 0;
    int stride = 0;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
        spa_video_info_mjpg info{};
        if (spa_format_video_mjpg_parse(format, &info) < 0) return;
        chosen = Chosen::mjpg;
        chosenSize = QSize(int(info.size.width), int(info.size.height));
        frameBytes = FrameStreamParser::kMaxFrameBytes;
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(format, &info) < 0) return;
        chosenSize = QSize(int(info.size.width), int(info.size.height));
        if (info.format == SPA_VIDEO_FORMAT_I420) {
            chosen = Chosen::i420;
            frameBytes = JpegToYuv::frameBytes(RawFormat::i420, chosenSize);
            stride = chosenSize.width();
        } else if (info.format == SPA_VIDEO_FORMAT_YUY2) {
            chosen = Chosen::yuy2;
            frameBytes = JpegToYuv::frameBytes(RawFormat::yuy2, chosenSize);
            stride = (chosenSize.width() + 1) / 2 * 4;
        } else {
            return;
        }
    } else {
        return;
    }
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(int(frameBytes)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
    pw_stream_update_params(stream, params, 2);
}

void CameraNode::Impl::fill()
{
    if (current.isEmpty() || chosen == Chosen::none) return;
    pw_buffer *buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) return; // every buffer is with a consumer: this frame is skipped, the next one goes
    spa_buffer *b = buffer->buffer;
    spa_data &d = b->datas[0];
    uint32_t size = 0;
    if (d.data) {
        auto *out = static_cast<unsigned char *>(d.data);
        if (chosen == Chosen::mjpg) {
            if (current.size() <= qsizetype(d.maxsize)) {
                std::memcpy(out, current.constData(), size_t(current.size()));
                size = uint32_t(current.size());
            }
        } else {
            const RawFormat format = chosen == Chosen::i420 ? RawFormat::i420 : RawFormat::yuy2;
            if (decoder.decode(current, format, chosenSize, out, qsizetype(d.maxsize)))
                size = uint32_t(JpegToYuv::frameBytes(format, chosenSize));
        }
    }
    d.chunk->offset = 0;
    d.chunk->size = size;
    d.chunk->stride = chosen == Chosen::i420 ? chosenSize.width()
                      : chosen == Chosen::yuy2 ? (chosenSize.width() + 1) / 2 * 4
                                               : 0;
    d.chunk->flags = size ? 0 : SPA_CHUNK_FLAG_CORRUPTED;
    if (auto *header = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = std::chrono::duration_cast<std::chrono::nanoseconds>(currentAt.time_since_epoch()).count();
        header->dts_offset = 0;
        header->seq = 0;
    }
    pw_stream_queue_buffer(stream, buffer);
}

CameraNode::CameraNode(QString description, std::function<void()> changed) : _impl(std::make_unique<Impl>())
{
    _impl->description = std::move(description);
    _impl->changed = std::move(changed);
}

CameraNode::~CameraNode()
{
    Impl &i = *_impl;
    if (!i.loop) return;
    pw_thread_loop_lock(i.loop);
    if (i.stream) pw_stream_destroy(i.stream);
    if (i.registry) pw_proxy_destroy(reinterpret_cast<pw_proxy *>(i.registry));
    if (i.core) pw_core_disconnect(i.core);
    if (i.frameEvent) pw_loop_destroy_source(pw_thread_loop_get_loop(i.loop), i.frameEvent);
    pw_thread_loop_unlock(i.loop);
    pw_thread_loop_stop(i.loop);
    if (i.context) pw_context_destroy(i.context);
    pw_thread_loop_destroy(i.loop);
}

bool CameraNode::start()
{
    Impl &i = *_impl;
    if (i.loop) return i.core != nullptr;
    std::call_once(pipewireInit, [] { pw_init(nullptr, nullptr); });
    i.loop = pw_thread_loop_new("quenvar-camera", nullptr);
    if (!i.loop) return false;
    i.context = pw_context_new(pw_thread_loop_get_loop(i.loop), nullptr, 0);
    if (!i.context || pw_thread_loop_start(i.loop) < 0) return false;
    pw_thread_loop_lock(i.loop);
    i.core = pw_context_connect(i.context, nullptr, 0);
    if (i.core) {
        pw_core_add_listener(i.core, &i.coreListener, &kCoreEvents, &i);
        i.registry = pw_core_get_registry(i.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(i.registry, &i.registryListener, &kRegistryEvents, &i);
        i.frameEvent = pw_loop_add_event(pw_thread_loop_get_loop(i.loop), onFrameEvent, &i);
    }
    pw_thread_loop_unlock(i.loop);
    if (i.core) i.setStatus([](Status &s) { s.state = State::waiting; });
    return i.core != nullptr;
}

void CameraNode::offer(QByteArray jpeg, std::chrono::steady_clock::time_point arrival)
{
    Impl &i = *_impl;
    {
        std::lock_guard lock(i.mutex);
        if (i.status.state == State::unavailable) return;
        i.offered = std::move(jpeg);
        i.offeredAt = arrival;
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(i.loop), i.frameEvent);
}

void CameraNode::setDescription(const QString &description)
{
    Impl &i = *_impl;
    {
        std::lock_guard lock(i.mutex);
        if (i.description == description) return;
        i.description = description;
    }
    if (!i.loop) return;
    pw_thread_loop_lock(i.loop);
    if (i.stream) {
        const QByteArray name = description.toUtf8();
        const spa_dict_item items[] = {{PW_KEY_NODE_DESCRIPTION, name.constData()}, {PW_KEY_NODE_NICK, name.constData()}};
        const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
        pw_stream_update_properties(i.stream, &dict);
    }
    pw_thread_loop_unlock(i.loop);
}

CameraNode::Status CameraNode::status() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->status;
}

#else // no PipeWire on this platform: the node never starts

struct CameraNode::Impl {};

CameraNode::CameraNode(QString, std::function<void()>) {}
CameraNode::~CameraNode() = default;
bool CameraNode::start() { return false; }
void CameraNode::offer(QByteArray, std::chrono::steady_clock::time_point) {}
void CameraNode::setDescription(const QString &) {}
CameraNode::Status CameraNode::status() const { return {}; }

#endif

} // namespace quenvar
