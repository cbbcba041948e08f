#include "media/camera_node.h"

#include <mutex>

#ifdef QUENVAR_HAVE_PIPEWIRE
#include "media/camera_stream.h"
#include "media/jpeg_fitter.h"
#include "media/jpeg_to_yuv.h"
#include "platform/newest_slot.h"

#include <pipewire/pipewire.h>
#include <spa/pod/builder.h>
#include <spa/pod/filter.h>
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
// Bounds on the programs' streams weighed at once, and on what is kept of each one's formats.
constexpr size_t kMaxReaders = 32;
constexpr size_t kMaxReaderFormats = 64;
constexpr uint32_t kMaxFormatBytes = 4096;
// The nodes' size before the first frame: the phone's usual one.
const QSize kPlaceholderSize(1280, 720);
// A frame that claims more pixels than this is not decoded nor announced (its header is the phone's
// word); the preview's own bound for the same frames.
constexpr qint64 kMaxPixels = qint64(3840) * 2160;

std::once_flag pipewireInit;

} // namespace

struct CameraNode::Impl {
    std::function<void()> changed;

    // The newest frame offered and not yet taken by the node's thread, with its arrival.
    struct Offer {
        QByteArray jpeg;
        std::chrono::steady_clock::time_point at;
    };
    NewestSlot<Offer> offered;

    // Shared between the offering thread and the node's thread.
    mutable std::mutex mutex;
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
    std::map<uint32_t, QByteArray> nodeSerials;
    // A program's stream that names one of the nodes as its target, weighed before the session
    // manager links it: its input port's formats against the node's.
    struct Reader {
        Impl *owner = nullptr;
        uint32_t node = 0, client = 0;
        int target = -1; // index in streams, once its properties name one of the nodes
        pw_proxy *proxy = nullptr, *port = nullptr;
        spa_hook nodeListener{}, listener{};
        std::vector<QByteArray> formats;
        int done = -1; // the sync that follows the formats
    };
    std::map<uint32_t, std::unique_ptr<Reader>> readers;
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
    void refuse(uint32_t node, uint32_t client, const char *reason);
    void readerAdded(uint32_t id, const spa_dict *props);
    void readerTarget(Reader &reader, const spa_dict *props);
    void readerPortAdded(uint32_t id, const spa_dict *props);
    void readerFormats(int seq);
    void forgetReader(uint32_t node);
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
        if (const char *serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL)) impl->nodeSerials[id] = serial;
        impl->readerAdded(id, props);
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        impl->readerPortAdded(id, props);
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
    impl->nodeSerials.erase(id);
    impl->forgetReader(id);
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

void onCoreDone(void *data, uint32_t id, int seq)
{
    if (id == PW_ID_CORE) static_cast<CameraNode::Impl *>(data)->readerFormats(seq);
}

void onReaderPortParam(void *data, int, uint32_t id, uint32_t, uint32_t, const spa_pod *param)
{
    auto *reader = static_cast<CameraNode::Impl::Reader *>(data);
    if (id != SPA_PARAM_EnumFormat || !param || reader->formats.size() >= kMaxReaderFormats) return;
    if (SPA_POD_SIZE(param) > kMaxFormatBytes) return;
    reader->formats.emplace_back(reinterpret_cast<const char *>(param), qsizetype(SPA_POD_SIZE(param)));
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    e.done = onCoreDone;
    return e;
}();
void onReaderInfo(void *data, const pw_node_info *info)
{
    auto *reader = static_cast<CameraNode::Impl::Reader *>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) reader->owner->readerTarget(*reader, info->props);
}

const pw_node_events kReaderNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = onReaderInfo;
    return e;
}();
const pw_port_events kReaderPortEvents = [] {
    pw_port_events e{};
    e.version = PW_VERSION_PORT_EVENTS;
    e.param = onReaderPortParam;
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
    nodeSerials.clear();
    while (!readers.empty()) forgetReader(readers.begin()->first);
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
    std::optional<Offer> offer = offered.take();
    if (!offer || offer->jpeg.isEmpty()) return;
    QByteArray frame = std::move(offer->jpeg);
    const std::chrono::steady_clock::time_point at = offer->at;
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
    if (client != nodeClients.end()) refuse(link.input, client->second, reason);
}

void CameraNode::Impl::refuse(uint32_t node, uint32_t client, const char *reason)
{
    auto *proxy =
        static_cast<pw_proxy *>(pw_registry_bind(registry, client, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (!proxy) return;
    QByteArray text = "the camera offers no format that was asked for";
    if (reason && *reason) text += QByteArray(" (") + QByteArray(reason).left(200) + ')';
    pw_client_error(reinterpret_cast<pw_client *>(proxy), node, -EINVAL, text.constData());
    pw_proxy_destroy(proxy);
}

void CameraNode::Impl::readerAdded(uint32_t id, const spa_dict *props)
{
    // A program's stream that names one of the nodes (by name, serial or id) is weighed before the
    // session manager links it: refused then, it is told while its stream still exists, where the
    // failed link would come too late (the session manager drops the stream as the link fails).
    // Its target is in its properties, which the graph's list leaves out.
    const char *mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (!mediaClass || std::strcmp(mediaClass, "Stream/Input/Video") != 0 || readers.size() >= kMaxReaders) return;
    const auto client = nodeClients.find(id);
    if (client == nodeClients.end()) return;
    auto reader = std::make_unique<Reader>();
    reader->owner = this;
    reader->node = id;
    reader->client = client->second;
    reader->proxy = static_cast<pw_proxy *>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!reader->proxy) return;
    pw_node_add_listener(reinterpret_cast<pw_node *>(reader->proxy), &reader->nodeListener, &kReaderNodeEvents,
                         reader.get());
    readers[id] = std::move(reader);
}

void CameraNode::Impl::readerTarget(Reader &reader, const spa_dict *props)
{
    const char *object = spa_dict_lookup(props, PW_KEY_TARGET_OBJECT);
    const char *target = object ? object : spa_dict_lookup(props, PW_KEY_NODE_TARGET);
    if (!target) return;
    for (int i = 0; i < 2; ++i) {
        if (!streams[i]) continue;
        const uint32_t node = streams[i]->nodeId();
        const auto serial = nodeSerials.find(node);
        if (std::strcmp(target, CameraStream::nodeName(streams[i]->family())) == 0 ||
            (node != SPA_ID_INVALID && QByteArray(target) == QByteArray::number(node)) ||
            (serial != nodeSerials.end() && serial->second == target))
            reader.target = i;
    }
}

void CameraNode::Impl::readerPortAdded(uint32_t id, const spa_dict *props)
{
    const char *node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char *direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    if (!node || !direction || std::strcmp(direction, "in") != 0) return;
    const auto found = readers.find(uint32_t(std::strtoul(node, nullptr, 10)));
    if (found == readers.end() || found->second->port) return;
    Reader &reader = *found->second;
    reader.port = static_cast<pw_proxy *>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, 0));
    if (!reader.port) return;
    pw_port_add_listener(reinterpret_cast<pw_port *>(reader.port), &reader.listener, &kReaderPortEvents, &reader);
    pw_port_enum_params(reinterpret_cast<pw_port *>(reader.port), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    reader.done = pw_core_sync(core, PW_ID_CORE, 0);
}

void CameraNode::Impl::readerFormats(int seq)
{
    Reader *reader = nullptr;
    for (auto &[id, r] : readers)
        if (r->port && r->done == seq) reader = r.get();
    if (!reader) return;
    if (reader->target < 0) { // not one of the nodes' readers
        forgetReader(reader->node);
        return;
    }
    const auto &stream = streams[reader->target];
    // A stream that gives no formats (it takes whatever comes) is left to the session manager.
    bool met = reader->formats.empty() || !stream || !stream->valid();
    if (!met) {
        uint8_t buffer[2048];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *offers[CameraStream::kMaxOffers];
        const int count = stream->offers(&builder, offers);
        for (const QByteArray &format : reader->formats) {
            const auto *asked = reinterpret_cast<const spa_pod *>(format.constData());
            for (int i = 0; i < count && !met; ++i) {
                uint8_t scratch[4096];
                spa_pod_builder filtered = SPA_POD_BUILDER_INIT(scratch, sizeof scratch);
                spa_pod *result = nullptr;
                // -EINVAL: no value in common; anything else (a choice it cannot weigh, no room)
                // is left to the daemon.
                met = spa_pod_filter(&filtered, &result, asked, offers[i]) != -EINVAL;
            }
            if (met) break;
        }
    }
    const uint32_t node = reader->node, client = reader->client;
    forgetReader(node);
    if (!met) refuse(node, client, nullptr);
}

void CameraNode::Impl::forgetReader(uint32_t node)
{
    const auto found = readers.find(node);
    if (found == readers.end()) return;
    if (found->second->port) {
        spa_hook_remove(&found->second->listener);
        pw_proxy_destroy(found->second->port);
    }
    if (found->second->proxy) {
        spa_hook_remove(&found->second->nodeListener);
        pw_proxy_destroy(found->second->proxy);
    }
    readers.erase(found);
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
    i.offered.put(Impl::Offer{std::move(jpeg), arrival});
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
