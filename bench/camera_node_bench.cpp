// The virtual camera's benchmark, every condition in one run: for 1280x720 and 1920x1080 at 30 fps,
// the delay from a frame's arrival to a PipeWire consumer's buffer (p50, p99) with the consumer
// asking for MJPG and for raw YUY2; the CPU per frame of each; and the MJPEG reader's delay (phone's
// last byte handed to its kernel to the reader's last byte of the part) with no consumer linked,
// with an MJPG one and with a raw one.
//
//   scripts/isolated build/bench/camera_node_bench [SECONDS per phase, default 10]
//
// It starts a PipeWire daemon and session manager of its own (private runtime directory), the real
// controller with the node on, bench_phone as the phone and bench_obs as the MJPEG reader. The
// consumer is a plain pw_stream in this process: "arrival" is the buffer's time stamp, set by the node
// when the media thread handed it the frame (the moment the MJPEG server hears of it too); for MJPG the
// delay from the phone's last byte is printed as well (frame numbers travel in the JPEG's comment).
// Linux only (benchmark tool). Exits non-zero when a phase could not measure.
#include "bench_support.h"
#include "camera/private_pipewire.h"
#include "media/jpeg_to_yuv.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

using namespace quenvar;

namespace {

int64_t nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double threadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

struct Percentiles {
    double p50 = NAN, p99 = NAN;
    size_t n = 0;
};
Percentiles percentiles(const std::vector<double> &v)
{
    return {bench::percentile(v, 0.50), bench::percentile(v, 0.99), v.size()};
}

// A camera-like picture: smooth gradients with sensor-like noise, so the JPEG is of a phone's size.
QByteArray cameraJpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random->bounded(12));
            row[x] = qRgb(std::min(255, x * 255 / size.width() + noise), std::min(255, y * 255 / size.height() + noise),
                          std::min(255, 128 + noise));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return jpeg;
}

// A program reading the camera: a pw_stream on a thread loop of its own, linked to the node.
class Consumer {
public:
    Consumer(QSize size, bool raw) : _size(size), _raw(raw)
    {
        _loop = pw_thread_loop_new("bench-consumer", nullptr);
        _context = pw_context_new(pw_thread_loop_get_loop(_loop), nullptr, 0);
        pw_thread_loop_start(_loop);
        pw_thread_loop_lock(_loop);
        _core = pw_context_connect(_context, nullptr, 0);
        if (_core) {
            _stream = pw_stream_new(_core, "bench-consumer",
                                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                      PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT,
                                                      raw ? "quenvar-camera" : "quenvar-camera-mjpeg", nullptr));
            static const pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
                    if (id == SPA_PARAM_Format && param) static_cast<Consumer *>(data)->_askForHeaders();
                };
                e.process = [](void *data) { static_cast<Consumer *>(data)->_process(); };
                return e;
            }();
            pw_stream_add_listener(_stream, &_listener, &events, this);
            uint8_t buffer[1024];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
            spa_rectangle rect{uint32_t(size.width()), uint32_t(size.height())};
            spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{120, 1};
            const spa_pod *param =
                raw ? static_cast<const spa_pod *>(spa_pod_builder_add_object(
                          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                          SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size,
                          SPA_POD_Rectangle(&rect), SPA_FORMAT_VIDEO_framerate,
                          SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)))
                    : static_cast<const spa_pod *>(spa_pod_builder_add_object(
                          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg),
                          SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rect), SPA_FORMAT_VIDEO_framerate,
                          SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
            pw_stream_connect(_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &param, 1);
        }
        pw_thread_loop_unlock(_loop);
    }
    ~Consumer()
    {
        pw_thread_loop_lock(_loop);
        if (_stream) pw_stream_destroy(_stream);
        if (_core) pw_core_disconnect(_core);
        pw_thread_loop_unlock(_loop);
        pw_thread_loop_stop(_loop);
        pw_context_destroy(_context);
        pw_thread_loop_destroy(_loop);
    }
    // Delays from the buffer's time stamp, and (MJPG) the frame numbers with their arrival here.
    std::vector<double> delaysMs()
    {
        std::lock_guard lock(_mutex);
        return _delaysMs;
    }
    std::map<int64_t, int64_t> numbered()
    {
        std::lock_guard lock(_mutex);
        return _numbered;
    }
    size_t buffers()
    {
        std::lock_guard lock(_mutex);
        return _delaysMs.size();
    }
    void clear()
    {
        std::lock_guard lock(_mutex);
        _delaysMs.clear();
        _numbered.clear();
    }

private:
    void _askForHeaders()
    {
        uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *param = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
        pw_stream_update_params(_stream, &param, 1);
    }
    void _process()
    {
        pw_buffer *buffer = pw_stream_dequeue_buffer(_stream);
        if (!buffer) return;
        const int64_t now = nowNs();
        const spa_data &d = buffer->buffer->datas[0];
        auto *header = static_cast<spa_meta_header *>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && d.chunk->size > 0) {
            std::lock_guard lock(_mutex);
            _delaysMs.push_back(double(now - header->pts) / 1e6);
            const auto *p = static_cast<const unsigned char *>(d.data) + d.chunk->offset;
            if (!_raw && d.chunk->size > 14 && p[2] == 0xFF && p[3] == 0xFE) {
                int64_t n = 0;
                for (int i = 0; i < 8; ++i) n = (n << 8) | p[6 + i];
                _numbered[n] = now;
            }
        }
        pw_stream_queue_buffer(_stream, buffer);
    }

    QSize _size;
    bool _raw;
    pw_thread_loop *_loop = nullptr;
    pw_context *_context = nullptr;
    pw_core *_core = nullptr;
    pw_stream *_stream = nullptr;
    spa_hook _listener{};
    std::mutex _mutex;
    std::vector<double> _delaysMs;
    std::map<int64_t, int64_t> _numbered;
};

std::vector<double> delaysBetween(const std::map<int64_t, int64_t> &from, const std::map<int64_t, int64_t> &to)
{
    std::vector<double> out;
    for (const auto &[n, t] : to)
        if (auto it = from.find(n); it != from.end()) out.push_back(double(t - it->second) / 1e6);
    return out;
}

QString ms(const Percentiles &p)
{
    return QStringLiteral("%1 / %2").arg(p.p50, 0, 'f', 2).arg(p.p99, 0, 'f', 2);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const QString binDir = QCoreApplication::applicationDirPath();

    test::PrivatePipeWire pipewire;
    if (!test::PrivatePipeWire::installed() || !pipewire.start()) {
        std::fprintf(stderr, "no private PipeWire daemon: cannot measure\n");
        return 1;
    }
    pw_init(nullptr, nullptr);
    DesktopController controller(bench::benchPlatform());
    if (!bench::startStreaming(controller)) return 1;
    if (!controller.state().virtualCameraUp) {
        std::fprintf(stderr, "virtual camera not on: %s\n", qPrintable(controller.state().virtualCameraStatus));
        return 1;
    }

    QTemporaryDir dir;
    int64_t firstNumber = 1;
    bool measured = true;
    std::printf("load average at start: %s", qPrintable(QString::fromLatin1([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    f.open(QIODevice::ReadOnly);
                    return f.readAll();
                }())));
    std::printf("%-10s %-9s %6s | %-28s %-28s | %-22s | %s\n", "size", "consumer", "frames", "consumer p50/p99 ms (node)",
                "consumer p50/p99 ms (phone)", "MJPEG reader p50/p99 ms", "CPU per frame (process)");
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
        const QByteArray jpeg = cameraJpeg(size);
        const QString jpegPath = dir.filePath(QStringLiteral("frame-%1.jpg").arg(size.height()));
        {
            QFile f(jpegPath);
            f.open(QIODevice::WriteOnly);
            f.write(jpeg);
        }
        // What the raw path adds, measured alone: decoding this frame to YUY2 on one thread.
        {
            JpegToYuv decoder;
            QByteArray out(JpegToYuv::frameBytes(RawFormat::yuy2, size), 0);
            const double start = threadCpuNs();
            const int n = 30;
            for (int i = 0; i < n; ++i)
                decoder.decode(jpeg, RawFormat::yuy2, size, reinterpret_cast<unsigned char *>(out.data()), out.size());
            std::printf("%dx%d JPEG %lld bytes: decode to YUY2 alone %.2f ms CPU per frame\n", size.width(),
                        size.height(), (long long)jpeg.size(), (threadCpuNs() - start) / n / 1e6);
        }
        for (const char *kind : {"none", "MJPG", "YUY2"}) {
            std::unique_ptr<Consumer> consumer;
            if (std::strcmp(kind, "none") != 0) {
                // The node must show this size before the consumer asks for it.
                QProcess warm;
                warm.start(binDir + QStringLiteral("/bench_phone"),
                           {QStringLiteral("127.0.0.1"), QStringLiteral("54567"), QStringLiteral("0"), QStringLiteral("30"),
                            QStringLiteral("15"), QString::number(firstNumber), jpegPath});
                bench::spinUntil([&] { return warm.state() == QProcess::NotRunning; }, 10'000);
                firstNumber += 15;
                consumer = std::make_unique<Consumer>(size, std::strcmp(kind, "YUY2") == 0);
                bench::spinUntil([&] { return controller.state().virtualCameraReaders == 1; },
                                 10'000);
                if (controller.state().virtualCameraReaders != 1) {
                    std::fprintf(stderr, "%s consumer did not link: %s\n", kind, qPrintable(controller.state().virtualCameraStatus));
                    measured = false;
                    continue;
                }
                bench::spinUntil([] { return false; }, 300);
                consumer->clear();
            }
            const int count = seconds * 30;
            QProcess reader, phone;
            reader.start(binDir + QStringLiteral("/bench_obs"), {QStringLiteral("8090"), QString::number(seconds + 2)});
            bench::spinUntil([] { return false; }, 300); // the reader is connected before the first frame
            const double cpuBefore = bench::cpuSeconds();
            phone.start(binDir + QStringLiteral("/bench_phone"),
                        {QStringLiteral("127.0.0.1"), QStringLiteral("54567"), QStringLiteral("0"), QStringLiteral("30"),
                         QString::number(count), QString::number(firstNumber), jpegPath});
            bench::spinUntil([&] { return phone.state() == QProcess::NotRunning; }, (seconds + 10) * 1000);
            bench::spinUntil([] { return false; }, 200); // the last frame's way out
            const double cpu = bench::cpuSeconds() - cpuBefore;
            bench::spinUntil([&] { return reader.state() == QProcess::NotRunning; }, 10'000);
            firstNumber += count;
            const auto sent = bench::readTimes(phone);
            const auto read = bench::readTimes(reader);
            const Percentiles readerDelay = percentiles(delaysBetween(sent, read));
            Percentiles fromNode, fromPhone;
            if (consumer) {
                fromNode = percentiles(consumer->delaysMs());
                fromPhone = percentiles(delaysBetween(sent, consumer->numbered()));
                if (fromNode.n < size_t(count) / 2) measured = false;
            }
            if (readerDelay.n < size_t(count) / 2) measured = false;
            std::printf("%-10s %-9s %6zu | %-28s %-28s | %-22s | %.0f us\n",
                        qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())), kind,
                        consumer ? fromNode.n : readerDelay.n, consumer ? qPrintable(ms(fromNode)) : "-",
                        consumer && fromPhone.n ? qPrintable(ms(fromPhone)) : "-", qPrintable(ms(readerDelay)),
                        cpu / double(sent.size()) * 1e6);
            std::fflush(stdout);
        }
    }
    controller.dispose();
    if (!measured) std::fprintf(stderr, "a phase did not measure (too few frames)\n");
    return measured ? 0 : 1;
}
