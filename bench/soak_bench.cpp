// Soak benchmark of the desktop over a long run. Drives the real controller (frame receiver + MJPEG
// server, started the way the stream button starts them) for N minutes with:
//   - bench_phone sending 250 KB frames at 30 fps, closing its frame connection and connecting
//     again every 3 minutes;
//   - 4 bench_obs MJPEG clients, one of them slow (reads 100 KB/s);
//   - devices coming and going in the registry: every 2 s a fresh device announces itself as ready;
//     every other one later says it is idle (removed at once), the rest fall silent and are pruned.
// Every 30 s it prints the process's resident memory (VmRSS), its open file descriptors, frames
// received, parts delivered per client and the registry size; at the end a table and the medians of
// memory and descriptors over the second and the last third of the run.
// Run it isolated (it opens the app's ports):
//   scripts/isolated build/bench/soak_bench [--minutes N] [--reconnect SECONDS]
// Linux only (reads /proc); not part of the product.
#include "bench_support.h"
#include "controller/desktop_controller.h"
#include "media/frame_receiver.h"
#include "media/mjpeg_server.h"
#include "platform/process_runner.h"
#include "support/rooms.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace quenvar;
using namespace quenvar::bench;

namespace {

constexpr int kFrameBytes = 250'000;
constexpr int kFps = 30;
constexpr int kClients = 4;           // the last one is slow
constexpr int kSlowBytesPerSecond = 100'000;
constexpr int kDeviceEveryMs = 2000;
constexpr int kSampleEveryMs = 30'000;

struct Sample {
    double seconds = 0;
    long rssKiB = 0;
    int fds = 0;
    qint64 frames = 0;              // frames the receiver published
    std::vector<long> parts;        // parts each client completed
    int devices = 0;
    int logLines = 0;
    qint64 mostPending = 0;         // bytes queued in the process for one client, at the sample
    double cpu = 0;
};

// One MJPEG client process; counts the parts it reports as they come.
struct Client {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    long parts = 0;
    QByteArray partial;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--minutes")));
    const double minutes = at > 0 ? args.value(at + 1).toDouble() : 30.0;
    if (minutes <= 0) {
        std::fprintf(stderr, "usage: soak_bench [--minutes N]\n");
        return 2;
    }
    const qint64 runMs = qint64(minutes * 60'000);
    // --reconnect S: seconds per frame connection of the phone (default 180).
    const int rat = int(args.indexOf(QStringLiteral("--reconnect")));
    const int kReconnectSeconds = rat > 0 ? args.value(rat + 1).toInt() : 180;
    if (kReconnectSeconds <= 0) {
        std::fprintf(stderr, "usage: soak_bench [--minutes N] [--reconnect SECONDS]\n");
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath();

    DesktopController controller(benchPlatform());
    if (!startStreaming(controller)) return 1;
    std::printf("soak: %.1f min, %d B frames at %d fps, %d MJPEG clients (last reads %d B/s), phone reconnects every %d s,"
                " a device comes every %d ms\n",
                minutes, kFrameBytes, kFps, kClients, kSlowBytesPerSecond, kReconnectSeconds, kDeviceEveryMs);
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();

    // ---- clients
    std::vector<Client> clients(kClients);
    for (int i = 0; i < kClients; ++i) {
        Client &c = clients[size_t(i)];
        QObject::connect(c.process.get(), &QProcess::readyReadStandardOutput, [&c] {
            c.partial += c.process->readAllStandardOutput();
            const qsizetype end = c.partial.lastIndexOf('\n');
            if (end < 0) return;
            c.parts += c.partial.left(end + 1).count('\n');
            c.partial.remove(0, end + 1);
        });
        const bool slow = i == kClients - 1;
        c.process->start(bin + "/bench_obs", {"8090", QString::number(runMs / 1000 + 20),
                                              QString::number(slow ? kSlowBytesPerSecond : 0), "live"});
    }
    spinUntil([&] { return pendingPerClient(controller).size() == kClients; }, 10'000);
    if (pendingPerClient(controller).size() != kClients) {
        std::fprintf(stderr, "the MJPEG clients did not connect\n");
        return 1;
    }

    // ---- phone: one frame connection per kReconnectSeconds, then a fresh one
    int connections = 0;
    long framesSent = 0;
    long nextNumber = 1;
    int phoneFailures = 0;
    QProcess phone;
    std::function<void()> startPhone = [&] {
        const qint64 leftMs = runMs - clock.elapsed();
        const long count = std::min<long>(long(kReconnectSeconds) * kFps, long(leftMs / 1000.0 * kFps));
        if (count <= 0) return;
        ++connections;
        phone.start(bin + "/bench_phone", {"127.0.0.1", "54567", QString::number(kFrameBytes), QString::number(kFps),
                                           QString::number(count), QString::number(nextNumber)});
        nextNumber += count;
    };
    QObject::connect(&phone, &QProcess::finished, [&](int code, QProcess::ExitStatus status) {
        const QByteArray out = phone.readAllStandardOutput();
        framesSent += out.count('\n');
        if (code != 0 || status != QProcess::NormalExit) {
            ++phoneFailures;
            std::printf("phone exited with %d: %s\n", code, phone.readAllStandardError().constData());
        }
        QTimer::singleShot(0, startPhone); // reconnect
    });
    startPhone();

    // ---- registry churn
    int deviceNo = 0;
    long announced = 0, saidIdle = 0;
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        ++deviceNo;
        DeviceInfo info;
        info.deviceId = QStringLiteral("soak-%1").arg(deviceNo);
        info.name = QStringLiteral("Phone %1").arg(deviceNo);
        info.platform = QStringLiteral("android");
        info.controlPort = 9090;
        info.status = DeviceStatus::ready;
        info.profile = StreamProfile{1920, 1080, 30, 8000};
        test::devicesOf(controller).announce(info, QStringLiteral("10.77.%1.%2").arg(deviceNo / 250 % 250).arg(deviceNo % 250 + 1));
        ++announced;
        // Every other device says it is idle 4 s after it came; the others fall silent and are pruned.
        if (deviceNo % 2 == 0) {
            info.status = DeviceStatus::idle;
            QTimer::singleShot(4000, &controller, [&controller, info, &saidIdle] {
                test::devicesOf(controller).announce(info, QStringLiteral("10.77.0.1"));
                ++saidIdle;
            });
        }
    });
    churn.start(kDeviceEveryMs);

    // ---- samples
    std::vector<Sample> samples;
    auto sample = [&] {
        Sample s;
        s.seconds = double(clock.elapsed()) / 1000.0;
        s.rssKiB = vmRssKiB();
        s.fds = openFds();
        s.frames = test::mediaOf(controller).frameSeq();
        for (const Client &c : clients) s.parts.push_back(c.parts);
        s.devices = int(controller.devices().size());
        s.logLines = int(controller.logs().size());
        for (qint64 p : pendingPerClient(controller)) s.mostPending = std::max(s.mostPending, p);
        s.cpu = cpuSeconds();
        std::printf("t=%6.0fs rss=%ld KiB fds=%d frames=%lld parts=", s.seconds, s.rssKiB, s.fds,
                    static_cast<long long>(s.frames));
        for (size_t i = 0; i < s.parts.size(); ++i) std::printf("%s%ld", i ? "/" : "", s.parts[i]);
        std::printf(" devices=%d logs=%d queued=%lld cpu=%.1fs phone-connections=%d\n", s.devices, s.logLines,
                    static_cast<long long>(s.mostPending), s.cpu, connections);
        std::fflush(stdout);
        samples.push_back(std::move(s));
    };
    sample();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(kSampleEveryMs);

    spinUntil([&] { return clock.elapsed() >= runMs; }, int(runMs + 60'000));
    churn.stop();
    sampler.stop();
    spinUntil([&] { return phone.state() == QProcess::NotRunning; }, 15'000);
    sample();

    // ---- summary
    std::printf("\nsummary\n");
    std::printf("  phone: %d connections, %ld frames sent (%d failed runs); receiver published %lld\n", connections,
                framesSent, phoneFailures, static_cast<long long>(test::mediaOf(controller).frameSeq()));
    std::printf("  registry: %ld devices announced, %ld said idle, %d left at the end\n", announced, saidIdle,
                int(controller.devices().size()));
    std::printf("  parts delivered per client: ");
    for (size_t i = 0; i < clients.size(); ++i)
        std::printf("%s%ld%s", i ? ", " : "", clients[i].parts, i + 1 == clients.size() ? " (slow)" : "");
    std::printf("\n  desktop CPU: %.1f s over %.0f s = %.1f %% of one core\n\n", samples.back().cpu,
                samples.back().seconds, 100.0 * samples.back().cpu / samples.back().seconds);

    std::printf("| t (min) | RSS (KiB) | fds | frames | parts (fast 1/2/3, slow) | devices | log lines |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Sample &s : samples) {
        std::printf("| %.1f%s | %ld | %d | %lld | ", s.seconds / 60, &s == &samples.back() ? " (end)" : "", s.rssKiB,
                    s.fds, static_cast<long long>(s.frames));
        for (size_t i = 0; i < s.parts.size(); ++i) std::printf("%s%ld", i ? " / " : "", s.parts[i]);
        std::printf(" | %d | %d |\n", s.devices, s.logLines);
    }

    // Flatness: the median of the second third of the periodic samples against the median of the last
    // third. The closing sample (phone process gone, pipes closed) stays out.
    const size_t n = samples.size() - 1;
    std::vector<double> rss2, rss3, fd2, fd3;
    for (size_t i = n / 3; i < 2 * n / 3; ++i) {
        rss2.push_back(double(samples[i].rssKiB));
        fd2.push_back(samples[i].fds);
    }
    for (size_t i = 2 * n / 3; i < n; ++i) {
        rss3.push_back(double(samples[i].rssKiB));
        fd3.push_back(samples[i].fds);
    }
    const double r2 = median(rss2), r3 = median(rss3);
    std::printf("\nRSS median, second third %.0f KiB, last third %.0f KiB: change %+.0f KiB (%+.2f %%)\n", r2, r3,
                r3 - r2, r2 > 0 ? 100.0 * (r3 - r2) / r2 : 0.0);
    std::printf("fd median, second third %.1f, last third %.1f: change %+.1f\n", median(fd2), median(fd3),
                median(fd3) - median(fd2));
    long rssMin = samples.front().rssKiB, rssMax = rssMin;
    int fdMin = samples.front().fds, fdMax = fdMin;
    for (size_t i = 0; i < n; ++i) {
        const Sample &s = samples[i];
        rssMin = std::min(rssMin, s.rssKiB);
        rssMax = std::max(rssMax, s.rssKiB);
        fdMin = std::min(fdMin, s.fds);
        fdMax = std::max(fdMax, s.fds);
    }
    std::printf("RSS range %ld..%ld KiB, fd range %d..%d over %zu periodic samples\n", rssMin, rssMax, fdMin, fdMax, n);
    std::fflush(stdout);

    const qint64 published = test::mediaOf(controller).frameSeq();
    for (Client &c : clients) c.process->kill();
    for (Client &c : clients) c.process->waitForFinished(5000);
    controller.dispose();
    // Every frame the phone sent is published: the soak's figures stand for a stream that lost nothing.
    if (phoneFailures > 0 || framesSent == 0 || published != framesSent) {
        std::fprintf(stderr, "the phone's frames did not all arrive: %ld sent, %lld published, %d failed runs\n", framesSent,
                     static_cast<long long>(published), phoneFailures);
        return 1;
    }
    return 0;
}
