// Media path benchmark. Drives the real controller (frame receiver + MJPEG server, started the way
// the stream button starts them) with bench_phone playing the phone and bench_obs processes playing
// OBS, and prints:
//   1. ingest: MB/s and frames/s of 250 KB records sent as fast as possible, next to a plain
//      read-and-discard of the same byte stream measured in the same run;
//   2. delivery: 250 KB frames at 30 fps to 4 MJPEG clients: delay from the record's last byte
//      reaching the desktop to the part's last byte reaching each client (p50, p99), frames
//      delivered, CPU time of the desktop process;
//   3. a slow client (100 KB/s) beside 3 fast ones: the fast ones' figures, the most bytes queued in
//      the process for any client, and the process's memory over the run;
//   4. headless Chromium (as OBS Studio's Browser source) showing the stream: delay from a frame's
//      publication to the moment the page first shows it (p50, p99), for both forms of the stream
//      read side by side, at 640x360 and 1280x720, 30 and 5 fps.
// Run it isolated (it opens the app's ports): scripts/isolated build/bench/media_bench [--quick]
// Linux only (reads /proc and uses POSIX sockets for the raw baseline); not part of the product.
#include "bench_support.h"
#include "controller/desktop_controller.h"
#include "doubles/frame_sinks.h"
#include "media/media_path.h"
#include "platform/process_runner.h"
#include "support/rooms.h"

#include <QBuffer>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <vector>

using namespace quenvar;
using namespace quenvar::bench;

namespace {

constexpr int kFrameBytes = 250'000;
constexpr quint16 kRawPort = 54999;
constexpr int kAcceptTimeoutMs = 10'000; // bench_phone retries its connect for 2 s; it is there by then or not at all

// ---- helpers ------------------------------------------------------------------------------------

int64_t nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

long rssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// "<frame number> <ns>" lines into a map.
QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

// ---- 1. ingest ------------------------------------------------------------------------------------

// Seconds to read `count` records with a plain blocking read-and-discard loop.
double rawReadSeconds(int count)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kRawPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) {
        std::perror("raw listener");
        std::exit(1);
    }
    QProcess phone;
    phone.start(binDir() + "/bench_phone",
                {"127.0.0.1", QString::number(kRawPort), QString::number(kFrameBytes), "0", QString::number(count)});
    if (!phone.waitForStarted()) cannotMeasure("bench_phone did not start: " + phone.errorString());
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, kAcceptTimeoutMs) != 1) cannotMeasure(QStringLiteral("ingest: bench_phone did not connect to the raw reader"));
    const int fd = ::accept(listener, nullptr, nullptr);
    const int64_t t0 = nowNs();
    std::vector<char> buf(256 * 1024);
    const int64_t total = int64_t(count) * (4 + kFrameBytes);
    int64_t got = 0;
    while (got < total) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        got += n;
    }
    const int64_t t1 = nowNs();
    ::close(fd);
    ::close(listener);
    phone.waitForFinished(10'000);
    if (got < total) cannotMeasure(QStringLiteral("ingest: the raw reader got %1 of %2 bytes").arg(got).arg(total));
    return double(t1 - t0) / 1e9;
}

// Seconds for the controller's receiver to publish `count` records sent as fast as possible.
double receiverSeconds(DesktopController &controller, int count)
{
    // The lambdas run on the media thread, where the receiver lives.
    MediaPath &media = test::mediaOf(controller);
    const qint64 seq0 = media.frameSeq(); // nothing streams between phases: the copy is current
    std::atomic<int64_t> t0 = 0, t1 = 0;
    auto c1 = QObject::connect(&media, &MediaPath::linkChanged, [&](FrameReceiver::Link link) {
        if (link == FrameReceiver::Link::connected) t0 = nowNs();
    });
    test::CallbackSink last([&](const QByteArray &, qint64 seq) {
        if (seq - seq0 == count) t1 = nowNs();
    });
    media.addSink(&last);
    QProcess phone;
    phone.start(binDir() + "/bench_phone", {"127.0.0.1", "54567", QString::number(kFrameBytes), "0", QString::number(count)});
    if (!phone.waitForStarted()) cannotMeasure("bench_phone did not start: " + phone.errorString());
    spinUntil([&] { return t1 != 0 || phone.state() == QProcess::NotRunning; }, 120'000);
    spinUntil([&] { return t1 != 0; }, 1000); // the last frames still on their way
    spinUntil([&] { return phone.state() == QProcess::NotRunning; }, 10'000);
    QObject::disconnect(c1);
    media.removeSink(&last);
    if (t1 == 0 || t0 == 0) cannotMeasure(QStringLiteral("ingest: the receiver did not get all frames"));
    return double(t1 - t0) / 1e9;
}

// ---- 2./3. delivery ---------------------------------------------------------------------------------

struct DeliveryResult {
    std::vector<double> fastDelaysMs;     // all fast clients together
    std::vector<int> delivered;           // distinct frames per client
    int sent = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    qint64 mostPendingBytes = 0;          // most bytes queued in this process for one client
    std::vector<long> rssSamples;
    int bunched = 0;                      // frames the phone sent < 30 ms after the one before
    int slowParts = -1;
    double slowStalenessP50Ms = 0;        // age of the frames the slow client got
};

DeliveryResult deliver(DesktopController &controller, int fastClients, bool slowClient, int seconds)
{
    MediaPath &media = test::mediaOf(controller);
    DeliveryResult r;
    const int total = fastClients + (slowClient ? 1 : 0);
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < total; ++i) {
        auto p = std::make_unique<QProcess>();
        QStringList args{"8090", QString::number(seconds + 3)};
        if (slowClient && i == total - 1) args << "100000";
        p->start(binDir() + "/bench_obs", args);
        readers.push_back(std::move(p));
    }
    spinUntil([&] { return pendingPerClient(controller).size() == total; }, 10'000);
    if (pendingPerClient(controller).size() != total)
        cannotMeasure(QStringLiteral("delivery: %1 of %2 MJPEG readers connected").arg(pendingPerClient(controller).size()).arg(total));

    // Runs on the media thread, beside the server it reads, after it.
    test::CallbackSink sample([&](const QByteArray &, qint64) {
        for (qint64 pending : media.pendingBytesPerClient()) r.mostPendingBytes = std::max(r.mostPendingBytes, pending);
    });
    media.addSink(&sample);
    QTimer memory;
    QObject::connect(&memory, &QTimer::timeout, [&] { r.rssSamples.push_back(rssKiB()); });
    memory.start(10'000);
    r.rssSamples.push_back(rssKiB());

    const int frames = seconds * 30;
    static long firstNumber = 1'000'000; // numbers never repeat across phases
    firstNumber += 1'000'000;
    const double cpu0 = cpuSeconds();
    const int64_t wall0 = nowNs();
    QProcess phone;
    phone.start(binDir() + "/bench_phone", {"127.0.0.1", "54567", QString::number(kFrameBytes), "30", QString::number(frames),
                         QString::number(firstNumber)});
    spinUntil([&] { return phone.state() == QProcess::NotRunning; }, (seconds + 30) * 1000);
    r.cpuSeconds = cpuSeconds() - cpu0;
    r.wallSeconds = double(nowNs() - wall0) / 1e9;
    r.rssSamples.push_back(rssKiB());
    memory.stop();
    media.removeSink(&sample);
    spinUntil([&] {
        return std::all_of(readers.begin(), readers.end(), [](auto &p) { return p->state() == QProcess::NotRunning; });
    }, 20'000);

    const std::map<int64_t, int64_t> sentAt = readTimes(phone);
    r.sent = int(sentAt.size());
    if (phone.exitStatus() != QProcess::NormalExit || phone.exitCode() != 0 || r.sent < frames)
        cannotMeasure(QStringLiteral("delivery: the phone sent %1 of %2 frames (%3)")
                          .arg(r.sent).arg(frames).arg(QString::fromLocal8Bit(phone.readAllStandardError()).trimmed()));
    int64_t previous = 0;
    for (const auto &[no, t] : sentAt) {
        if (previous != 0 && t - previous < 30'000'000) ++r.bunched;
        previous = t;
    }
    for (int i = 0; i < total; ++i) {
        const std::map<int64_t, int64_t> got = readTimes(*readers[size_t(i)]);
        const bool slow = slowClient && i == total - 1;
        std::vector<double> ages;
        int delivered = 0;
        for (const auto &[no, t] : got) {
            const auto s = sentAt.find(no);
            if (s == sentAt.end()) continue; // the newest frame of an earlier phase, sent on connect
            ++delivered;
            const double ms = double(t - s->second) / 1e6;
            if (slow) ages.push_back(ms);
            else r.fastDelaysMs.push_back(ms);
        }
        if (delivered == 0) cannotMeasure(QStringLiteral("delivery: MJPEG reader %1 got no frame").arg(i + 1));
        r.delivered.push_back(delivered);
        if (slow) {
            r.slowParts = delivered;
            r.slowStalenessP50Ms = median(ages);
        }
    }
    return r;
}

void printDelivery(const char *title, const DeliveryResult &r, int fastClients)
{
    std::printf("%s\n", title);
    std::printf("  frames sent by the phone       %d (250 KB, 30 fps); %d of them < 30 ms after the one before\n",
                r.sent, r.bunched);
    for (size_t i = 0; i < r.delivered.size(); ++i)
        std::printf("  client %zu got                   %d frames%s\n", i + 1, r.delivered[i],
                    int(i) >= fastClients ? " (slow client, 100 KB/s)" : "");
    std::printf("  delay to fast clients          p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu parts)\n",
                percentile(r.fastDelaysMs, 0.5), percentile(r.fastDelaysMs, 0.99), percentile(r.fastDelaysMs, 1),
                r.fastDelaysMs.size());
    const int deliveredParts = std::accumulate(r.delivered.begin(), r.delivered.end(), 0);
    std::printf("  desktop CPU                    %.3f s over %.1f s = %.1f %% of one core\n", r.cpuSeconds,
                r.wallSeconds, 100.0 * r.cpuSeconds / r.wallSeconds);
    std::printf("  CPU per frame in (1 ingest + %d parts out)   %.1f us\n", int(r.delivered.size()),
                1e6 * r.cpuSeconds / std::max(1, r.sent));
    std::printf("  CPU per part delivered         %.1f us\n", 1e6 * r.cpuSeconds / std::max(1, deliveredParts));
    std::printf("  most bytes queued for a client %lld (one part is %d)\n", static_cast<long long>(r.mostPendingBytes),
                kFrameBytes + 57 + 6);
    if (r.slowParts >= 0)
        std::printf("  slow client                    %d parts, median age of what it got %.0f ms\n", r.slowParts,
                    r.slowStalenessP50Ms);
    std::printf("  process memory (RSS, KiB)     ");
    for (long kib : r.rssSamples) std::printf(" %ld", kib);
    std::printf("\n");
}

// ---- 4. Chromium -----------------------------------------------------------------------------------

// A JPEG whose colour encodes n modulo 64: four levels per channel (see media_chromium.py).
QByteArray codedJpeg(int n, int width, int height)
{
    const int code = n % 64;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(code / 16 * 85, code / 4 % 4 * 85, code % 4 * 85));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return jpeg;
}

double epochMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The two forms of the stream, read side by side by two images of one page.
const QStringList kChromiumForms{QStringLiteral("plain (Content-Length)"), QStringLiteral("advance_headers=1")};
const QStringList kChromiumUrls{QStringLiteral("http://127.0.0.1:8090/stream.mjpg"),
                                QStringLiteral("http://127.0.0.1:8090/stream.mjpg?advance_headers=1")};

struct ChromiumResult {
    int published = 0;
    std::vector<std::vector<double>> delaysMs; // per form
};

ChromiumResult chromiumDelay(DesktopController &controller, int seconds, int width, int height, int fps)
{
    ChromiumResult r;
    // A fresh run of the stream: the earlier parts' frames are not JPEGs, and a browser that gets one
    // of those first shows a broken image.
    runTask(controller.stopStreamNow());
    spinUntil([&] { return controller.latestFrame().isNull(); }, 5000);
    runTask(controller.startStreamNow());
    spinUntil([] { return false; }, 200); // clients of earlier parts are gone
    const qsizetype clientsBefore = pendingPerClient(controller).size();
    QProcess browser;
    QByteArray out;
    QObject::connect(&browser, &QProcess::readyReadStandardOutput, [&] { out += browser.readAllStandardOutput(); });
    QStringList args{QStringLiteral(QUENVAR_FIXTURES_DIR "/media_chromium.py"), "--mode", "latency"};
    for (const QString &url : kChromiumUrls) args << "--url" << url;
    browser.start(QStringLiteral(QUENVAR_BENCH_PYTHON), args);
    spinUntil([&] { return out.contains("READY") || browser.state() == QProcess::NotRunning; }, 60'000);
    spinUntil([&] { return pendingPerClient(controller).size() >= clientsBefore + kChromiumUrls.size(); }, 10'000);
    if (!out.contains("READY")) return r;

    // This process plays the phone: records go through the real receiver and server.
    QTcpSocket phone;
    phone.connectToHost(QHostAddress::LocalHost, 54567);
    if (!phone.waitForConnected(3000)) cannotMeasure("chromium: no connection to the frame port: " + phone.errorString());
    std::vector<QByteArray> jpegs;
    for (int code = 0; code < 64; ++code) jpegs.push_back(codedJpeg(code, width, height));
    std::vector<std::pair<int, double>> published; // frame number, epoch ms
    std::mutex publishedLock; // filled on the media thread
    std::atomic<int> next = 0;
    test::CallbackSink publishing([&](const QByteArray &, qint64) {
        std::lock_guard guard(publishedLock);
        published.emplace_back(next - 1, epochMs());
    });
    test::mediaOf(controller).addSink(&publishing);
    const int frames = seconds * fps;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (next >= frames) return;
        const QByteArray &jpeg = jpegs[size_t(next % 64)];
        const quint32 n = quint32(jpeg.size());
        const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        ++next;
        phone.write(length, 4);
        phone.write(jpeg);
    });
    pace.start(1000 / fps);
    spinUntil([&] { return next >= frames; }, (seconds + 10) * 1000);
    spinUntil([] { return false; }, 1000);
    pace.stop();
    test::mediaOf(controller).removeSink(&publishing);
    browser.closeWriteChannel();
    spinUntil([&] { return browser.state() == QProcess::NotRunning; }, 30'000);

    // Each code an image showed is the newest published frame with that code at that moment.
    r.published = int(published.size());
    r.delaysMs.resize(size_t(kChromiumUrls.size()));
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 4 || f[0] != "DRAWN") continue;
        const size_t form = size_t(f[1].toInt());
        const int code = f[2].toInt();
        const double at = f[3].toDouble();
        if (form >= r.delaysMs.size()) continue;
        for (auto it = published.rbegin(); it != published.rend(); ++it)
            if (it->second <= at && it->first % 64 == code) {
                r.delaysMs[form].push_back(at - it->second);
                break;
            }
    }
    return r;
}

void chromiumTable(DesktopController &controller, bool quick)
{
    std::printf("4. headless Chromium showing the stream (as OBS Studio's Browser source): delay from a frame's\n"
                "   publication to the page first showing it; both forms read side by side by one page\n");
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        cannotMeasure(QStringLiteral("chromium is not installed"));
    std::printf("  %-10s %-4s %-24s %9s %7s %9s %9s %12s\n", "size", "fps", "form", "published", "shown", "p50 ms",
                "p99 ms", "p50/interval");
    struct Run {
        int width, height, fps, seconds;
    };
    const std::vector<Run> runs{{640, 360, 30, quick ? 5 : 20},
                                {1280, 720, 30, quick ? 5 : 20},
                                {640, 360, 5, quick ? 10 : 40},
                                {1280, 720, 5, quick ? 10 : 40}};
    for (const Run &run : runs) {
        const ChromiumResult r = chromiumDelay(controller, run.seconds, run.width, run.height, run.fps);
        if (r.delaysMs.empty())
            cannotMeasure(QStringLiteral("chromium: the browser did not start (%1x%2 at %3 fps)").arg(run.width).arg(run.height).arg(run.fps));
        const double intervalMs = 1000.0 / run.fps;
        for (qsizetype form = 0; form < kChromiumForms.size(); ++form) {
            const std::vector<double> &d = r.delaysMs[size_t(form)];
            if (d.empty()) cannotMeasure(QStringLiteral("chromium: the page never showed a frame of the %1 form").arg(kChromiumForms[form]));
            const QByteArray size = QByteArray::number(run.width) + 'x' + QByteArray::number(run.height);
            std::printf("  %-10s %-4d %-24s %9d %7zu %9.1f %9.1f %12.2f\n", size.constData(), run.fps,
                        kChromiumForms[form].toUtf8().constData(), r.published, d.size(), percentile(d, 0.5),
                        percentile(d, 0.99), percentile(d, 0.5) / intervalMs);
        }
    }
    std::printf("  (the page looks once per animation frame, about every 16.7 ms; frames 1000/fps ms apart)\n\n");
}

} // namespace

int main(int argc, char **argv)
{
    // QImage encodes the JPEGs of part 4; no window is shown, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    // --only ingest|delivery|slow|chromium runs one part (for profiling).
    const QString only = args.indexOf(QStringLiteral("--only")) > 0 ? args.value(args.indexOf(QStringLiteral("--only")) + 1) : QString();
    auto runs = [&](const char *part) { return only.isEmpty() || only == QLatin1String(part); };
    if (!only.isEmpty() && !QStringList{"ingest", "delivery", "slow", "chromium"}.contains(only)) {
        std::fprintf(stderr, "unknown part %s: ingest, delivery, slow or chromium\n", qPrintable(only));
        return 2;
    }
    const int ingestFrames = quick ? 1000 : 4000;
    const int rounds = quick ? 1 : 5;
    const int deliverySeconds = quick ? 5 : 30;
    const int slowSeconds = quick ? 10 : 120;

    DesktopController controller(benchPlatform());
    if (!startStreaming(controller)) return 1;

    std::printf("media path benchmark (%s)\n\n", quick ? "quick" : "full");

    if (runs("ingest")) {
    std::vector<double> raw, received;
    rawReadSeconds(ingestFrames / 4); // warm-up: first-time costs of both paths stay out of the figures
    receiverSeconds(controller, ingestFrames / 4);
    for (int i = 0; i < rounds; ++i) {
        raw.push_back(rawReadSeconds(ingestFrames));
        received.push_back(receiverSeconds(controller, ingestFrames));
    }
    const double bytes = double(ingestFrames) * (4 + kFrameBytes);
    const double rawS = median(raw), recvS = median(received);
    std::printf("1. ingest: %d records of %d bytes as fast as possible, median of %d rounds\n", ingestFrames,
                kFrameBytes, rounds);
    std::printf("  raw read-and-discard           %.0f MB/s, %.0f frames/s\n", bytes / rawS / 1e6, ingestFrames / rawS);
    std::printf("  frame receiver                 %.0f MB/s, %.0f frames/s\n", bytes / recvS / 1e6,
                ingestFrames / recvS);
    std::printf("  receiver / raw                 %.0f %%\n\n", 100.0 * rawS / recvS);
    }
    if (runs("delivery")) {
        const DeliveryResult four = deliver(controller, 4, false, deliverySeconds);
        printDelivery("2. delivery: 4 MJPEG clients", four, 4);
        std::printf("\n");
    }
    if (runs("slow")) {
        const DeliveryResult slow = deliver(controller, 3, true, slowSeconds);
        printDelivery("3. a slow client beside 3 fast ones", slow, 3);
        std::printf("\n");
    }
    if (runs("chromium")) {
        chromiumTable(controller, quick);
    }

    controller.dispose();
    return 0;
}
