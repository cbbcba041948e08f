#include "media/camera_node.h"

#include <mutex>

#ifdef QUENVAR_HAVE_PIPEWIRE
#include "media/camera_stream.h"
#include "media/jpeg_fitter.h"
#include "media/jpeg_to_yuv.h"

#include <pipewire/pipewire.h>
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

// How often the node asks for a daemon that is not there (it went away or is not started yet).
constexpr int64_t kRetryNs = 500'000'000;
// How long a link must have run before its reader counts as a program reading the camera: a reader
// that takes the format the node has and then finds it cannot use it leaves within a few ms.
constexpr auto kSettled = std::chrono::milliseconds(300);
// The nodes' size before the first frame: the phone's usual one.
const QSize kPlaceholderSize(1280, 720);
// A frame that claims more pixels than this is not decoded nor announced (its header is the phone's
// word); the preview's own bound for the same frames.
constexpr qint64 kMaxPixels = qint64(3840) * 2160;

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

    // A link in the graph; watched (bound) when it leaves one of the nodes.
    struct Link {
        Impl *owner = nullptr;
        uint32_t id = 0, output = 0, input = 0;
        pw_proxy *proxy = nullptr;
        spa_hook listener{};
        bool running = false;
        std::chrono::steady_clock::time_point runningSince;
        bool refused = false; // its reader was told the request cannot be met
    };

    // The node's thread only (or its owner, with the loop locked).
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    spa_source *frameEvent = nullptr;
    spa_source *retryTimer = nullptr;
    spa_source *countTimer = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    bool connectionLost = false;
    std::unique_ptr<CameraStream> streams[2]; // raw, MJPG
    std::map<uint32_t, std::unique_ptr<Link>> links;
    // The client that made each node in the graph, to tell a reader whose request fails.
    std::map<uint32_t, uint32_t> nodeClients;
    QByteArray current; // the newest frame taken, kept through pauses and reconnections
    QSize currentSize;
    std::chrono::steady_clock::time_point currentAt;
    JpegToYuv sizer;
    JpegFitter fitter;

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
    void connect();
    void disconnect();
    void retryIn(int64_t ns);
    void retry();
    void makeStream(int index);
    void remakeStream(int index);
    void takeFrame();
    void showCurrent();
    bool hasLinks(const CameraStream &stream) const;
    void linkAdded(uint32_t id, uint32_t output, uint32_t input);
    void linkRemoved(uint32_t id);
    void linkFailed(Link &link, const char *reason);
    void watchLinks();
    void streamChanged();
    void countConsumers();
};

namespace {

void onFrameEvent(void *data, uint64_t)
{
    static_cast<CameraNode::Impl *>(data)->takeFrame();
}

void onRetryTimer(void *data, uint64_t)
{
    static_cast<CameraNode::Impl *>(data)->retry();
}

void onCountTimer(void *data, uint64_t)
{
    static_cast<CameraNode::Impl *>(data)->countConsumers();
}

void onCoreError(void *data, uint32_t id, int, int res, const char *)
{
    auto *impl = static_cast<CameraNode::Impl *>(data);
    // The daemon went away: the nodes are gone with it. Start again from a new connection, outside
    // this callback (the core cannot be destroyed from its own event).
    if (id == PW_ID_CORE && res == -EPIPE) {
        impl->connectionLost = true;
        impl->retryIn(1);
    }
}

void onRegistryGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    if (!props) return;
    auto *impl = static_cast<CameraNode::Impl *>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (const char *client = spa_dict_lookup(props, PW_KEY_CLIENT_ID))
            impl->nodeClients[id] = uint32_t(std::strtoul(client, nullptr, 10));
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
    const char *out = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    const char *in = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    if (!out || !in) return;
    impl->linkAdded(id, uint32_t(std::strtoul(out, nullptr, 10)), uint32_t(std::strtoul(in, nullptr, 10)));
}

void onRegistryGlobalRemove(void *data, uint32_t id)
{
    auto *impl = static_cast<CameraNode::Impl *>(data);
    impl->nodeClients.erase(id);
    impl->linkRemoved(id);
}

void onLinkInfo(void *data, const pw_link_info *info)
{
    auto *link = static_cast<CameraNode::Impl::Link *>(data);
    // A link counts once its format and buffers are agreed on (and have been for kSettled): one that
    // failed to agree, or is still agreeing, does not. After agreeing again the daemon leaves a
    // running link "paused".
    const bool running = info->state == PW_LINK_STATE_PAUSED || info->state == PW_LINK_STATE_ACTIVE;
    if (running && !link->running) link->runningSince = std::chrono::steady_clock::now();
    link->running = running;
    if (info->state == PW_LINK_STATE_ERROR) link->owner->linkFailed(*link, info->error);
    link->owner->countConsumers();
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
const pw_link_events kLinkEvents = [] {
    pw_link_events e{};
    e.version = PW_VERSION_LINK_EVENTS;
    e.info = onLinkInfo;
    return e;
}();

} // namespace

void CameraNode::Impl::connect()
{
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        setStatus([](Status &s) {
            s.state = State::unavailable;
            s.consumers = 0;
        });
        retryIn(kRetryNs);
        return;
    }
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
    for (int i = 0; i < 2; ++i) makeStream(i);
    setStatus([published = !current.isEmpty()](Status &s) { s.state = published ? State::published : State::waiting; });
}

void CameraNode::Impl::makeStream(int index)
{
    const auto family = index == 0 ? CameraStream::Family::raw : CameraStream::Family::mjpg;
    QString text;
    {
        std::lock_guard lock(mutex);
        text = description;
    }
    const bool haveFrame = !current.isEmpty();
    const QSize size = haveFrame ? currentSize : kPlaceholderSize;
    streams[index] = std::make_unique<CameraStream>(core, family, text, size, [this] { streamChanged(); });
    if (haveFrame) streams[index]->show(current, currentAt);
    else streams[index]->show(fitter.blank(size), std::chrono::steady_clock::now());
}

void CameraNode::Impl::remakeStream(int index)
{
    streams[index].reset();
    makeStream(index);
    // A program that reads V4L2 devices through PipeWire's V4L2 layer opens the first camera the
    // daemon lists, and a node made anew goes to the end of that list. The MJPEG node, when nobody
    // reads it, is made anew after the raw one, so that such programs keep finding the raw formats.
    if (index == 0 && streams[1] && !hasLinks(*streams[1])) {
        streams[1].reset();
        makeStream(1);
    }
}

void CameraNode::Impl::disconnect()
{
    for (auto &stream : streams) stream.reset();
    for (auto &[id, link] : links)
        if (link->proxy) {
            spa_hook_remove(&link->listener);
            pw_proxy_destroy(link->proxy);
        }
    links.clear();
    nodeClients.clear();
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
        registry = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
}

void CameraNode::Impl::retryIn(int64_t ns)
{
    timespec value{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &value, nullptr, false);
}

void CameraNode::Impl::retry()
{
    if (connectionLost) {
        connectionLost = false;
        disconnect();
        setStatus([](Status &s) {
            s.state = State::unavailable;
            s.consumers = 0;
        });
    }
    if (!core) {
        connect();
        return;
    }
    // A node the daemon refused is made again on the same connection.
    for (int i = 0; i < 2; ++i)
        if (streams[i] && streams[i]->failed()) remakeStream(i);
}

void CameraNode::Impl::takeFrame()
{
    QByteArray frame;
    std::chrono::steady_clock::time_point at;
    {
        std::lock_guard lock(mutex);
        frame = std::exchange(offered, QByteArray());
        at = offeredAt;
    }
    if (frame.isEmpty()) return;
    const std::optional<QSize> size = sizer.imageSize(frame);
    if (!size || qint64(size->width()) * size->height() > kMaxPixels) return; // not a frame a reader could use
    current = std::move(frame);
    currentSize = *size;
    currentAt = at;
    if (!core) return; // shown when the daemon is back
    showCurrent();
    setStatus([](Status &s) { s.state = State::published; });
}

bool CameraNode::Impl::hasLinks(const CameraStream &stream) const
{
    const uint32_t node = stream.nodeId();
    if (node == SPA_ID_INVALID) return false;
    for (const auto &[id, link] : links)
        if (link->output == node) return true;
    return false;
}

void CameraNode::Impl::showCurrent()
{
    if (current.isEmpty()) return;
    QByteArray fitted;
    QSize fittedSize;
    for (auto &stream : streams) {
        if (!stream || !stream->valid()) continue;
        // Readers keep the size they agreed on; a node nobody reads takes the phone's.
        if (stream->size() != currentSize && !hasLinks(*stream)) stream->resize(currentSize);
        if (stream->size() == currentSize) {
            stream->show(current, currentAt);
            continue;
        }
        if (fittedSize != stream->size()) {
            fitted = fitter.fit(current, stream->size());
            fittedSize = stream->size();
        }
        if (!fitted.isEmpty()) stream->show(fitted, currentAt);
    }
}

void CameraNode::Impl::linkAdded(uint32_t id, uint32_t output, uint32_t input)
{
    auto link = std::make_unique<Link>();
    link->owner = this;
    link->id = id;
    link->output = output;
    link->input = input;
    links[id] = std::move(link);
    watchLinks();
}

void CameraNode::Impl::watchLinks()
{
    std::set<uint32_t> nodes;
    for (const auto &stream : streams)
        if (stream && stream->nodeId() != SPA_ID_INVALID) nodes.insert(stream->nodeId());
    for (auto &[id, link] : links) {
        if (link->proxy || !nodes.count(link->output)) continue;
        link->proxy = static_cast<pw_proxy *>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
        if (link->proxy) pw_link_add_listener(reinterpret_cast<pw_link *>(link->proxy), &link->listener, &kLinkEvents, link.get());
    }
}

void CameraNode::Impl::linkFailed(Link &link, const char *reason)
{
    // The reader asked for a format, size or rate the node does not offer. The session manager then
    // drops the reader's stream without a word, and the program waits for frames that never come:
    // tell it why. The word reaches it only when it comes before the session manager's, which acts
    // on the same failure at the same moment.
    if (link.refused) return;
    link.refused = true;
    const auto client = nodeClients.find(link.input);
    if (client == nodeClients.end()) return;
    auto *proxy = static_cast<pw_proxy *>(
        pw_registry_bind(registry, client->second, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (!proxy) return;
    QByteArray text = "the camera offers no format that was asked for";
    if (reason && *reason) text += QByteArray(" (") + QByteArray(reason).left(200) + ')';
    pw_client_error(reinterpret_cast<pw_client *>(proxy), link.input, -EINVAL, text.constData());
    pw_proxy_destroy(proxy);
}

void CameraNode::Impl::linkRemoved(uint32_t id)
{
    const auto found = links.find(id);
    if (found == links.end()) return;
    const uint32_t output = found->second->output;
    if (found->second->proxy) {
        spa_hook_remove(&found->second->listener);
        pw_proxy_destroy(found->second->proxy);
    }
    links.erase(found);
    // A reader that died holding a buffer never gives it back, and the node's buffers outlive its
    // links: once the last reader is gone the node is made anew, with all of its buffers; while
    // others read, they agree on the format again, which gives out a fresh set.
    for (int i = 0; i < 2; ++i) {
        if (!streams[i] || streams[i]->nodeId() != output) continue;
        if (hasLinks(*streams[i])) streams[i]->renewBuffers();
        else remakeStream(i);
    }
    countConsumers();
}

void CameraNode::Impl::streamChanged()
{
    // A node got its id (its links can be watched), or its format came or went (a node nobody reads
    // any more takes the phone's size).
    watchLinks();
    for (const auto &stream : streams)
        if (stream && stream->failed()) retryIn(kRetryNs);
    if (!current.isEmpty())
        for (auto &stream : streams)
            if (stream && stream->valid() && stream->size() != currentSize && !hasLinks(*stream)) {
                stream->resize(currentSize);
                stream->show(current, currentAt);
            }
    countConsumers();
}

void CameraNode::Impl::countConsumers()
{
    std::set<uint32_t> nodes, readers;
    for (const auto &stream : streams)
        if (stream && stream->nodeId() != SPA_ID_INVALID) nodes.insert(stream->nodeId());
    const auto now = std::chrono::steady_clock::now();
    std::chrono::nanoseconds recount{0}; // until the next link counts
    for (const auto &[id, link] : links) {
        if (!link->running || !nodes.count(link->output)) continue;
        const auto settles = link->runningSince + kSettled;
        if (settles <= now) readers.insert(link->input);
        else if (recount == std::chrono::nanoseconds{0} || settles - now < recount) recount = settles - now;
    }
    if (recount > std::chrono::nanoseconds{0} && countTimer) {
        const int64_t ns = recount.count() + 1;
        timespec value{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), countTimer, &value, nullptr, false);
    }
    setStatus([n = int(readers.size())](Status &s) { s.consumers = n; });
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
    i.disconnect();
    if (i.frameEvent) pw_loop_destroy_source(pw_thread_loop_get_loop(i.loop), i.frameEvent);
    if (i.retryTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(i.loop), i.retryTimer);
    if (i.countTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(i.loop), i.countTimer);
    pw_thread_loop_unlock(i.loop);
    pw_thread_loop_stop(i.loop);
    if (i.context) pw_context_destroy(i.context);
    pw_thread_loop_destroy(i.loop);
}

bool CameraNode::start()
{
    Impl &i = *_impl;
    if (i.loop) return status().state != State::unavailable;
    std::call_once(pipewireInit, [] { pw_init(nullptr, nullptr); });
    i.loop = pw_thread_loop_new("quenvar-camera", nullptr);
    if (!i.loop) return false;
    i.context = pw_context_new(pw_thread_loop_get_loop(i.loop), nullptr, 0);
    if (!i.context) return false;
    pw_loop *loop = pw_thread_loop_get_loop(i.loop);
    i.frameEvent = pw_loop_add_event(loop, onFrameEvent, &i);
    i.retryTimer = pw_loop_add_timer(loop, onRetryTimer, &i);
    i.countTimer = pw_loop_add_timer(loop, onCountTimer, &i);
    if (pw_thread_loop_start(i.loop) < 0) return false;
    pw_thread_loop_lock(i.loop);
    i.connect();
    const bool connected = i.core != nullptr;
    pw_thread_loop_unlock(i.loop);
    return connected;
}

void CameraNode::offer(QByteArray jpeg, std::chrono::steady_clock::time_point arrival)
{
    Impl &i = *_impl;
    {
        std::lock_guard lock(i.mutex);
        i.offered = std::move(jpeg);
        i.offeredAt = arrival;
    }
    if (i.frameEvent) pw_loop_signal_event(pw_thread_loop_get_loop(i.loop), i.frameEvent);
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
    for (auto &stream : i.streams)
        if (stream) stream->setDescription(description);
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
