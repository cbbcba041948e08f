/* A camera reader as strict as the pickiest programs: it lists the node's formats, parsing each
 * EnumFormat with plain values (a pixel format as a plain Id, a size as a plain rectangle, a frame
 * rate as a plain fraction that is not 0), so an entry given as a choice or a range is refused, as
 * such readers refuse it. Then it reads COUNT buffers in the first format it took (or the one named),
 * and checks each buffer's size against that format and its sequence numbers.
 *
 *   strict_format_reader NODE_NAME COUNT [YUY2|NV12|I420|BGRx|MJPG]
 *
 * Prints one "offer ..." or "refused ..." line per entry, "chose ...", then
 * "read N sizes_ok N seq_increasing 0|1 first_seq S last_seq S" (the node numbers every frame, so
 * the span of the sequence numbers is the frames it had while this reader read). Exit 0 when COUNT
 * buffers of the right size with increasing sequence numbers came, 1 otherwise, 2 when nothing could
 * be chosen. */
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bounds the whole run, from waiting for the node to the last buffer. The wait in on_core_done has
   no limit of its own, so without this a node that does not appear would keep the program running. */
#define TIMEOUT_SECONDS 20

/* One EnumFormat entry that parsed with plain values. format is filled in for raw video only and
   stays 0 for MJPG, which expected_bytes relies on. */
struct offer {
    uint32_t subtype, format;
    struct spa_rectangle size;
    struct spa_fraction rate;
};

/* The state that every callback gets as its data pointer. The run goes in stages: on_global binds
   the node and asks for its formats, on_node_param fills chosen, on_core_done opens the stream
   once the list is complete, and on_process counts buffers until finish sets result. The stream
   does not ask for real-time processing, so all callbacks run on the main loop and need no lock. */
struct reader {
    struct pw_main_loop *loop;
    struct pw_core *core;
    struct pw_registry *registry;
    struct pw_proxy *node;
    struct pw_stream *stream;
    /* PipeWire links these hooks into its listener lists, so the struct must stay at one address
       until the proxies and the stream are destroyed. */
    struct spa_hook registry_listener, node_listener, core_listener, stream_listener;
    const char *target, *wanted;
    /* listed_seq is the number of the latest sync; on_core_done ignores answers to earlier ones. */
    int count, listed_seq, chosen_ok, result;
    struct offer chosen;
    int read, sizes_ok, seq_increasing;
    uint64_t first_seq, last_seq;
};

static const char *format_name(const struct offer *o)
{
    if (o->subtype == SPA_MEDIA_SUBTYPE_mjpg) return "MJPG";
    return spa_debug_type_find_short_name(spa_type_video_format, o->format);
}

/* The size of one frame with rows packed without padding and odd dimensions rounded up to whole
   chroma samples. For 37x35, YUY2 takes 19 * 4 * 35 = 2660 bytes, and NV12 or I420 1295 + 2 * 19 *
   18 = 1979. A result of 0 means the size cannot be known beforehand, as for MJPG. */
static uint32_t expected_bytes(const struct offer *o)
{
    uint32_t w = o->size.width, h = o->size.height;
    switch (o->format) {
    case SPA_VIDEO_FORMAT_YUY2: return (w + 1) / 2 * 4 * h;
    case SPA_VIDEO_FORMAT_NV12:
    case SPA_VIDEO_FORMAT_I420: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case SPA_VIDEO_FORMAT_BGRx: return w * h * 4;
    default: return 0;
    }
}

static void on_node_param(void *data, int seq, uint32_t id, uint32_t index, uint32_t next, const struct spa_pod *param)
{
    struct reader *r = data;
    uint32_t media_type = 0;
    struct offer o = {0};
    int res;
    (void)seq; (void)id; (void)next;
    if (spa_format_parse(param, &media_type, &o.subtype) < 0 || media_type != SPA_MEDIA_TYPE_video) return;
    /* None of these properties is marked optional, so an entry that lacks one fails to parse just
       as one with a real choice does. */
    if (o.subtype == SPA_MEDIA_SUBTYPE_raw)
        res = spa_pod_parse_object(param, SPA_TYPE_OBJECT_Format, NULL, SPA_FORMAT_VIDEO_format, SPA_POD_Id(&o.format),
                                   SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&o.size), SPA_FORMAT_VIDEO_framerate,
                                   SPA_POD_Fraction(&o.rate));
    else if (o.subtype == SPA_MEDIA_SUBTYPE_mjpg)
        res = spa_pod_parse_object(param, SPA_TYPE_OBJECT_Format, NULL, SPA_FORMAT_VIDEO_size,
                                   SPA_POD_Rectangle(&o.size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&o.rate));
    else
        return;
    if (res < 0) {
        printf("refused entry %u: %s\n", index, spa_strerror(res));
        return;
    }
    /* A rate such as 0/1 is a well-formed fraction and passes the parser, so it needs a check of
       its own. */
    if (o.rate.num == 0 || o.rate.denom == 0) {
        printf("refused entry %u: no frame rate\n", index);
        return;
    }
    printf("offer %s %ux%u %u/%u\n", format_name(&o), o.size.width, o.size.height, o.rate.num, o.rate.denom);
    /* The first match wins; later entries are still printed but do not replace it. The name is
       compared with case, so "bgrx" does not select BGRx. */
    if (!r->chosen_ok && (!r->wanted || strcmp(r->wanted, format_name(&o)) == 0)) {
        r->chosen = o;
        r->chosen_ok = 1;
    }
}

static const struct pw_node_events node_events = {PW_VERSION_NODE_EVENTS, .param = on_node_param};

/* Once the format is settled, asks for the header metadata on each buffer. The sequence numbers
   travel there, and on_process counts a buffer without it as a failed sequence. */
static void on_stream_param(void *data, uint32_t id, const struct spa_pod *param)
{
    struct reader *r = data;
    uint8_t buffer[256];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const struct spa_pod *meta;
    /* A null param means the format was cleared, so there is nothing to answer. */
    if (id != SPA_PARAM_Format || param == NULL) return;
    meta = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                      SPA_POD_Int(sizeof(struct spa_meta_header)));
    pw_stream_update_params(r->stream, &meta, 1);
}

/* Prints the tally and ends the loop, either at the last wanted buffer or on timeout, when the
   counts may be partial. */
static void finish(struct reader *r)
{
    printf("read %d sizes_ok %d seq_increasing %d first_seq %llu last_seq %llu\n", r->read, r->sizes_ok,
           r->seq_increasing, (unsigned long long)r->first_seq, (unsigned long long)r->last_seq);
    r->result = r->read == r->count && r->sizes_ok == r->count && r->seq_increasing ? 0 : 1;
    pw_main_loop_quit(r->loop);
}

static void on_process(void *data)
{
    struct reader *r = data;
    struct pw_buffer *buffer = pw_stream_dequeue_buffer(r->stream);
    struct spa_meta_header *header;
    uint32_t size, expected;
    if (buffer == NULL) return;
    /* Buffers can still arrive between finish and the loop's end; they are handed back without
       being counted. */
    if (r->read < r->count) {
        size = buffer->buffer->datas[0].chunk->size;
        expected = expected_bytes(&r->chosen);
        /* With no expected size, as for MJPG, any buffer that is not empty counts as right. */
        if (expected ? size == expected : size > 0) r->sizes_ok++;
        header = spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(*header));
        if (header == NULL) r->seq_increasing = 0;
        else {
            /* The first buffer has no predecessor to compare with. Gaps are allowed but repeats
               are not: 5, 7, 8 passes and 5, 5 fails. Once cleared, the flag stays cleared. */
            if (r->read > 0 && header->seq <= r->last_seq) r->seq_increasing = 0;
            if (r->read == 0) r->first_seq = header->seq;
            r->last_seq = header->seq;
        }
        if (++r->read == r->count) finish(r);
    }
    /* Every dequeued buffer goes back, or the stream would run out of them. This holds after
       finish too, as that only asks the loop to quit and the stream still exists. */
    pw_stream_queue_buffer(r->stream, buffer);
}

static void on_stream_state(void *data, enum pw_stream_state old, enum pw_stream_state state, const char *error)
{
    struct reader *r = data;
    (void)old;
    /* result keeps its starting value of 1 here, so a stream error exits as a failure without the
       "read" line. */
    if (state == PW_STREAM_STATE_ERROR) {
        printf("stream error: %s\n", error ? error : "");
        pw_main_loop_quit(r->loop);
    }
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS, .state_changed = on_stream_state, .param_changed = on_stream_param, .process = on_process};

/* Offers the chosen entry as the stream's one format with fixed values, so negotiation can settle
   on nothing else and expected_bytes holds for what arrives. */
static void read_chosen(struct reader *r)
{
    uint8_t buffer[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const struct spa_pod *format;
    printf("chose %s %ux%u\n", format_name(&r->chosen), r->chosen.size.width, r->chosen.size.height);
    if (r->chosen.subtype == SPA_MEDIA_SUBTYPE_raw)
        format = spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(r->chosen.format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&r->chosen.size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&r->chosen.rate));
    else
        format = spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size,
            SPA_POD_Rectangle(&r->chosen.size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&r->chosen.rate));
    r->stream = pw_stream_new(r->core, "strict-format-reader",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, r->target, NULL));
    /* Listening starts before connecting so that no state or format event is missed. */
    pw_stream_add_listener(r->stream, &r->stream_listener, &stream_events, r);
    pw_stream_connect(r->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, &format, 1);
}

/* Runs when the daemon answers a sync, which comes after its replies to the requests sent before
   it. That makes it the mark for the end of a listing. */
static void on_core_done(void *data, uint32_t id, int seq)
{
    struct reader *r = data;
    /* When on_global finds the node it starts a newer sync, so the answer to the older one is
       dropped here; acting on it could mean choosing before the formats have arrived. */
    if (id != PW_ID_CORE || seq != r->listed_seq) return;
    if (!r->node) {
        /* the node is not there yet: list again */
        r->listed_seq = pw_core_sync(r->core, PW_ID_CORE, 0);
        return;
    }
    /* The stream is opened once, whatever answers follow. */
    if (r->stream) return;
    if (!r->chosen_ok) {
        printf("nothing to choose\n");
        r->result = 2;
        pw_main_loop_quit(r->loop);
        return;
    }
    read_chosen(r);
}

static const struct pw_core_events core_events = {PW_VERSION_CORE_EVENTS, .done = on_core_done};

static void on_global(void *data, uint32_t id, uint32_t permissions, const char *type, uint32_t version,
                      const struct spa_dict *props)
{
    struct reader *r = data;
    const char *name;
    (void)permissions; (void)version;
    /* The first node with the target name is kept; later ones are ignored. */
    if (r->node || strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || props == NULL) return;
    name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name == NULL || strcmp(name, r->target) != 0) return;
    r->node = pw_registry_bind(r->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0);
    pw_node_add_listener((struct pw_node *)r->node, &r->node_listener, &node_events, r);
    /* Asks for all entries from index 0 without a filter. The sync must follow this request: sent
       first, its answer could come before any entry and end the run with "nothing to choose". */
    pw_node_enum_params((struct pw_node *)r->node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, NULL);
    r->listed_seq = pw_core_sync(r->core, PW_ID_CORE, 0);
}

static const struct pw_registry_events registry_events = {PW_VERSION_REGISTRY_EVENTS, .global = on_global};

static void on_timeout(void *data, uint64_t expirations)
{
    struct reader *r = data;
    (void)expirations;
    printf("timed out\n");
    finish(r);
    /* Overrides what finish worked out, which would be 0 for a COUNT of 0. */
    r->result = 1;
}

int main(int argc, char *argv[])
{
    struct reader r = {0};
    struct pw_context *context;
    struct spa_source *timer;
    struct timespec timeout = {TIMEOUT_SECONDS, 0};
    if (argc < 3) {
        fprintf(stderr, "usage: %s NODE_NAME COUNT [FORMAT]\n", argv[0]);
        return 2;
    }
    /* Line buffering lets a program reading through a pipe see each line as it is printed. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    r.target = argv[1];
    r.count = atoi(argv[2]);
    r.wanted = argc > 3 ? argv[3] : NULL;
    /* Starts true and is only ever cleared, while result starts as failure and becomes 0 only in
       finish. */
    r.seq_increasing = 1;
    r.result = 1;
    pw_init(&argc, &argv);
    r.loop = pw_main_loop_new(NULL);
    context = pw_context_new(pw_main_loop_get_loop(r.loop), NULL, 0);
    r.core = pw_context_connect(context, NULL, 0);
    if (r.core == NULL) {
        printf("no daemon\n");
        return 2;
    }
    pw_core_add_listener(r.core, &r.core_listener, &core_events, &r);
    r.registry = pw_core_get_registry(r.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(r.registry, &r.registry_listener, &registry_events, &r);
    r.listed_seq = pw_core_sync(r.core, PW_ID_CORE, 0);
    timer = pw_loop_add_timer(pw_main_loop_get_loop(r.loop), on_timeout, &r);
    /* A relative time with no interval, so the timer fires once. */
    pw_loop_update_timer(pw_main_loop_get_loop(r.loop), timer, &timeout, NULL, false);
    pw_main_loop_run(r.loop);
    /* The stream and node exist only if the run got that far. What was made from the core goes
       before it, then the context, and the loop they all run on last. */
    if (r.stream) pw_stream_destroy(r.stream);
    if (r.node) pw_proxy_destroy(r.node);
    pw_proxy_destroy((struct pw_proxy *)r.registry);
    pw_core_disconnect(r.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(r.loop);
    pw_deinit();
    return r.result;
}
