// Does the window delay the camera path? The real app (Main.qml, the home state, the real controller)
// with its window shown and the preview on, against a bare relay (bench_relay: reads the records and
// writes the parts, nothing else) on the same stream and readers, in the same run.
//
// A phone on the private LAN (bench_phone in the peer namespace) sends a camera-like 1920x1080 JPEG
// at 30 fps from the address where the phone's control channel is open (the python control peer of
// the tests, answering pings, plays that side: the app takes frames only from there). It sends each
// frame to the app and to the relay at the same tick, either one first, so both meet the same
// load at the same moments; bench_obs processes read both MJPEG streams. Added delay: from the phone
// handing a record's last byte to its kernel (the time just before that send) to a reader having the part's last byte
// (CLOCK_MONOTONIC, one kernel for both namespaces). Two conditions, each with 1 and 4 readers:
// idle, and beside one process that keeps a core busy. Each of the four is measured once per round,
// the rounds one after the other: a single phase's p50 moves from run to run with where the threads
// land and what else the machine does, and the rounds spread that over all four alike. It prints
// each phase's p50 and p99, then, pooled over the rounds, p50, p99 and max of the added delay for
// the app and the relay, the ratios, frames delivered, the preview's decodes per second, the CPU of
// each of the app's threads and that of the relay.
//
// In the paired phases each side carries the other's cost: the relay runs beside the app's window,
// rasterizer and decode, the app beside the relay and its readers. So each condition also has two
// phases with only one of them at work, under the same outside load: the app alone (window shown,
// preview on, the relay idle), as a user runs it, and the relay alone (the app idle: its window
// hidden, no frame sent to it), the floor a user's machine could reach. The targets are the app
// alone against that floor; the CPU figures come from those two phases.
//
// A third phase of the app alone has its window hidden, as a window left behind OBS or on another
// workspace: with streaming on, the window is minimised and unmapped before the phone sends, and
// shown again after the relay's phase. It is measured like the shown one, and its targets are
// tighter: the app's CPU (the whole process) at most twice the relay's plus one point of a core,
// p50 and p99 of the added delay at most 1.2x the relay's alone. It prints the preview's decodes
// and the window's frames meanwhile, which should both be none.
//
//   scripts/isolated --lan xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/camera_path_bench [SECONDS [ROUNDS]]
//
// SECONDS per phase (default 10), ROUNDS (default 4). Linux only (reads /proc); not part of the product.
#include "bench_support.h"
#include "devices/lan_peer.h"
#include "support/jpeg_frames.h"
#include "ui_window.h"
#include "support/rooms.h"

#include "media/frame_receiver.h"
#include "ui/frame_view.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <vector>

using namespace quenvar;
using namespace quenvar::bench;

namespace {

constexpr int kRelayPhonePort = 54568;
constexpr int kRelayHttpPort = 8091;

QString binDir() { return QCoreApplication::applicationDirPath(); }

int64_t nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// CPU seconds used so far by the thread (or single-threaded process) whose /proc folder this is: the
// first field of its schedstat, nanoseconds on a CPU (the tick counts of stat are 10 ms coarse, as
// much as the whole difference between two threads over a phase).
double cpuSeconds(const std::string &procFolder)
{
    std::ifstream schedstat(procFolder + "/schedstat");
    double ns = 0;
    schedstat >> ns;
    return ns / 1e9;
}

// CPU seconds of each thread of this process, by thread id, with its name.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};
std::map<int, ThreadTime> threadTimes()
{
    std::map<int, ThreadTime> out;
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string task = "/proc/self/task/" + tid.toStdString();
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        out[tid.toInt()] = {name, cpuSeconds(task)};
    }
    return out;
}

struct Figures {
    std::vector<double> delaysMs;
    int fewestDelivered = 0;
};

Figures figuresOf(const std::map<int64_t, int64_t> &sentAt, std::vector<std::unique_ptr<QProcess>> &readers, int *sent)
{
    *sent = int(sentAt.size());
    Figures f;
    f.fewestDelivered = *sent;
    for (auto &reader : readers) {
        int delivered = 0;
        for (const auto &[no, t] : readTimes(*reader)) {
            const auto s = sentAt.find(no);
            if (s == sentAt.end()) continue; // the newest frame of an earlier phase, sent on connect
            ++delivered;
            f.delaysMs.push_back(double(t - s->second) / 1e6);
        }
        f.fewestDelivered = std::min(f.fewestDelivered, delivered);
    }
    return f;
}

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
};
Spread spreadOf(const std::vector<double> &delaysMs)
{
    return {percentile(delaysMs, 0.5), percentile(delaysMs, 0.99), percentile(delaysMs, 1)};
}

double ratio(double app, double relay) { return relay > 0 ? app / relay : 0; }

// One condition (load beside us, number of readers), with what its phases measured, pooled.
struct Condition {
    bool busy = false;
    int readers = 1;
    std::vector<double> app, relay; // added delays, ms
    int sent = 0, appDelivered = 0, relayDelivered = 0; // frames; delivered: to the fewest-served reader
    std::vector<double> appAlone;                        // the app's phases with the relay idle
    int appAloneSent = 0, appAloneDelivered = 0;
    std::vector<double> relayAlone;                      // the relay's phases with the app idle
    int aloneSent = 0, aloneDelivered = 0;
    std::vector<double> hidden;                          // the app's phases alone with its window hidden
    int hiddenSent = 0, hiddenDelivered = 0;
    int frames = 0, decodes = 0, windowFrames = 0; // windowFrames: frames the window drew
    double wall = 0, relayWall = 0, relayCpu = 0; // wall: of the app's phases alone; relayWall: the relay's
    double appCpu = 0;                            // the app's process over its phases alone, window shown
    double hiddenWall = 0, hiddenCpu = 0;         // the same with the window hidden
    quint64 hiddenDecodes = 0;                    // decodes asked of the preview's worker while hidden
    int hiddenWindowFrames = 0;
    std::map<std::string, double> threadCpu; // CPU seconds of the app's threads, by thread name

    std::string label() const
    {
        return std::string(busy ? "one core kept busy" : "idle") + ", " + std::to_string(readers) +
               (readers > 1 ? " readers" : " reader");
    }
};

std::unique_ptr<QProcess> start(const QString &program, const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->start(program, args);
    return p;
}

bool allDone(const std::vector<std::unique_ptr<QProcess>> &processes)
{
    return std::all_of(processes.begin(), processes.end(), [](auto &p) { return p->state() == QProcess::NotRunning; });
}

} // namespace

int main(int argc, char *argv[])
{
    test::prepareUiTestProcess();
    QGuiApplication app(argc, argv);
    test::prepareUiTestApplication();
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    const QString peerNs = qEnvironmentVariable("LAN_PEER_NS");
    const QString selfIp = qEnvironmentVariable("LAN_SELF_IP");
    const QString peerIp = qEnvironmentVariable("LAN_PEER_IP");
    if (peerNs.isEmpty() || selfIp.isEmpty()) {
        std::fprintf(stderr, "needs the private LAN: run it under scripts/isolated --lan (as root)\n");
        return 77;
    }

    // ---- the app: the real window on the real controller, the phone made active, streaming on
    test::UiWindow window(QSize(1280, 900), QString(), {}, [](test::ControllerDoubles &) { return benchPlatform(); });
    if (!window.loaded()) {
        std::fprintf(stderr, "the window did not load\n");
        return 1;
    }
    DesktopController &controller = *window.controller();
    spinUntil([&] { return test::mediaOf(controller).previewServerBound() || !controller.state().startupError.isEmpty(); }, 10'000);
    // The phone's control side, at the phone's address: the frame port takes the active phone's
    // frames only from where its control channel is connected.
    test::LanPeer control(QStringLiteral("phone_control_peer.py"),
                          {QStringLiteral("--host"), peerIp, QStringLiteral("--auto-pong")});
    const std::optional<QString> listening = control.waitForPrefix(QStringLiteral("LISTENING "), 10'000);
    if (!listening) {
        std::fprintf(stderr, "the phone's control peer did not start\n");
        return 1;
    }
    DeviceInfo phone;
    phone.deviceId = QStringLiteral("bench-phone");
    phone.name = QStringLiteral("Bench phone");
    phone.platform = QStringLiteral("android");
    phone.controlPort = listening->section(QLatin1Char(' '), 1).toInt();
    phone.status = DeviceStatus::ready;
    phone.profile = StreamProfile{1920, 1080, 30, 8000};
    test::devicesOf(controller).announce(phone, peerIp);
    controller.selectDevice(phone.deviceId);
    controller.connectDevice(phone.deviceId);
    auto channelOpen = [&] { return controller.state().activeChannelOpen; };
    spinUntil(channelOpen, 10'000);
    if (!channelOpen()) {
        std::fprintf(stderr, "the phone's control channel did not open\n");
        return 1;
    }
    // The phone answers the 2 s discovery probe, as a real one does: it stays in the list (and
    // stays the phone that may stream to us).
    QTimer announce;
    QObject::connect(&announce, &QTimer::timeout, [&] { test::devicesOf(controller).announce(phone, peerIp); });
    announce.start(2000);
    runTask(controller.startStreamNow());
    if (!controller.state().previewEnabled) {
        std::fprintf(stderr, "streaming did not start: %s\n", qPrintable(controller.state().previewStatus));
        return 1;
    }
    window.settle();
    auto *preview = qobject_cast<FrameView *>(window.item(QStringLiteral("previewFrame")));
    if (!preview || !test::UiWindow::reallyVisible(preview)) {
        std::fprintf(stderr, "the preview is not on screen\n");
        return 1;
    }

    std::atomic<int> windowFrames = 0; // counted on the thread that draws the window
    QObject::connect(window.window(), &QQuickWindow::frameSwapped, [&] { ++windowFrames; });

    // ---- the stream: one camera-like 1080p JPEG
    QTemporaryDir dir;
    const QByteArray jpeg = test::sceneJpeg(1920, 1080, 7, 3);
    const QString jpegPath = dir.filePath(QStringLiteral("frame.jpg"));
    {
        QFile f(jpegPath);
        f.open(QIODevice::WriteOnly);
        f.write(jpeg);
    }

    auto relay = start(binDir() + "/bench_relay", {QString::number(kRelayPhonePort), QString::number(kRelayHttpPort)});
    if (!relay->waitForStarted()) {
        std::fprintf(stderr, "bench_relay did not start: %s\n", qPrintable(relay->errorString()));
        return 1;
    }
    spinUntil([] { return false; }, 500); // listening before its first readers come
    if (relay->state() != QProcess::Running)
        cannotMeasure("bench_relay exited at once: " + QString::fromLocal8Bit(relay->readAllStandardError()).trimmed());

    std::printf("camera path: the app (window shown, preview on; and window hidden) against bench_relay, same run\n");
    std::printf("stream: 1920x1080 JPEG of %lld bytes at 30 fps from %s over the private LAN, %d rounds of %d s per condition\n",
                static_cast<long long>(jpeg.size()), qPrintable(peerIp), rounds, seconds);
    const bool software = window.window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::printf("window drawn %s\n", software ? "by Qt Quick's software renderer (no GPU)" : "through the graphics API");
    double load[3] = {};
    if (std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2])
        std::printf("load average at start: %.2f %.2f %.2f, %ld CPUs\n", load[0], load[1], load[2], ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);

    // The four conditions, each measured once per round; rounds go one after the other, so a slow
    // change of the machine's state (other load, where threads land) falls on every condition alike.
    std::vector<Condition> conditions;
    for (const bool busy : {false, true})
        for (const int readerCount : {1, 4}) conditions.push_back(Condition{busy, readerCount});

    long firstNumber = 0;
    // One phase: readers on the app, on the relay or on both, and the phone sending to those. Returns
    // each side's figures; ends the run when a side could not be measured.
    struct PhaseResult {
        Figures app, relay;
        int sentApp = 0, sentRelay = 0;
        double wall = 0;
    };
    auto runPhase = [&](const Condition &c, bool toApp, bool toRelay) {
        std::vector<std::unique_ptr<QProcess>> appReaders, relayReaders;
        for (int i = 0; i < c.readers; ++i) {
            if (toApp)
                appReaders.push_back(
                    start(binDir() + "/bench_obs", {QString::number(controller.state().previewHttpPort), QString::number(seconds + 4)}));
            if (toRelay)
                relayReaders.push_back(start(binDir() + "/bench_obs", {QString::number(kRelayHttpPort), QString::number(seconds + 4)}));
        }
        if (toApp) {
            spinUntil([&] { return pendingPerClient(controller).size() == c.readers; }, 10'000);
            if (pendingPerClient(controller).size() != c.readers)
                cannotMeasure(QStringLiteral("%1 of %2 readers reached the app at port %3: %4")
                                  .arg(pendingPerClient(controller).size())
                                  .arg(c.readers)
                                  .arg(controller.state().previewHttpPort)
                                  .arg(QString::fromLocal8Bit(appReaders.front()->readAllStandardError()).trimmed()));
        }
        spinUntil([] { return false; }, 300); // the relay's readers have connected too

        firstNumber += 1'000'000;
        QStringList ports;
        if (toApp) ports << QString::number(test::mediaOf(controller).framePort());
        if (toRelay) ports << QString::number(kRelayPhonePort);
        const int64_t wall0 = nowNs();
        // With both sides on, the phone sends each frame to the app and to the relay at the same
        // tick, either one first, so both meet the same load at the same moments.
        auto phone = start(QStringLiteral("ip"),
                           {QStringLiteral("netns"), QStringLiteral("exec"), peerNs, binDir() + "/bench_phone",
                            QStringLiteral("--time-last-byte"), selfIp, ports.join(QLatin1Char(',')), QStringLiteral("0"), QStringLiteral("30"),
                            QString::number(seconds * 30), QString::number(firstNumber), jpegPath});
        spinUntil([&] { return phone->state() == QProcess::NotRunning; }, (seconds + 30) * 1000);
        PhaseResult result;
        result.wall = double(nowNs() - wall0) / 1e9;
        spinUntil([&] { return allDone(appReaders) && allDone(relayReaders); }, 20'000);

        if (toApp && !channelOpen()) cannotMeasure(QStringLiteral("the phone's control channel closed during the phase"));
        const QByteArray sent = phone->readAllStandardOutput();
        if (phone->exitStatus() != QProcess::NormalExit || phone->exitCode() != 0 || sent.isEmpty())
            cannotMeasure(QStringLiteral("the phone sent no frames (%1): %2")
                              .arg(phone->errorString(), QString::fromLocal8Bit(phone->readAllStandardError())));
        if (toApp) result.app = figuresOf(readTimes(sent, 1), appReaders, &result.sentApp);
        if (toRelay) result.relay = figuresOf(readTimes(sent, toApp ? 2 : 1), relayReaders, &result.sentRelay);
        if ((toApp && result.app.fewestDelivered == 0) || (toRelay && result.relay.fewestDelivered == 0))
            cannotMeasure(QStringLiteral("a reader got no frame (app %1, relay %2)")
                              .arg(result.app.fewestDelivered)
                              .arg(result.relay.fewestDelivered));
        return result;
    };

    for (int round = 1; round <= rounds; ++round) {
        for (const bool busy : {false, true}) {
            std::unique_ptr<QProcess> spinner;
            if (busy) spinner = start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            for (Condition &c : conditions) {
                if (c.busy != busy) continue;

                // Paired: both at once, the phone sending to both.
                const PhaseResult paired = runPhase(c, true, true);
                c.app.insert(c.app.end(), paired.app.delaysMs.begin(), paired.app.delaysMs.end());
                c.relay.insert(c.relay.end(), paired.relay.delaysMs.begin(), paired.relay.delaysMs.end());
                c.sent += paired.sentApp;
                c.appDelivered += paired.app.fewestDelivered;
                c.relayDelivered += paired.relay.fewestDelivered;
                const Spread as = spreadOf(paired.app.delaysMs), rs = spreadOf(paired.relay.delaysMs);
                std::printf("round %d, %-30s app p50 %5.2f p99 %6.2f ms, relay p50 %5.2f p99 %6.2f ms: "
                            "p50 %.2fx, p99 %.2fx; delivered app %d/%d, relay %d/%d\n",
                            round, c.label().c_str(), as.p50, as.p99, rs.p50, rs.p99, ratio(as.p50, rs.p50),
                            ratio(as.p99, rs.p99), paired.app.fewestDelivered, paired.sentApp,
                            paired.relay.fewestDelivered, paired.sentRelay);
                std::fflush(stdout);

                // The app alone: window shown, preview on, the relay idle. What a user runs.
                const int decodes0 = preview->decodeCount();
                const int windowFrames0 = windowFrames;
                const auto threads0 = threadTimes();
                const double appCpu0 = cpuSeconds();
                const PhaseResult app = runPhase(c, true, false);
                c.appCpu += cpuSeconds() - appCpu0;
                const auto threads1 = threadTimes();
                c.decodes += preview->decodeCount() - decodes0;
                c.windowFrames += windowFrames - windowFrames0;
                c.wall += app.wall;
                c.frames += app.sentApp;
                for (const auto &[tid, t1] : threads1) {
                    const auto t0 = threads0.find(tid);
                    const double cpu = t1.seconds - (t0 == threads0.end() ? 0 : t0->second.seconds);
                    if (cpu > 0) c.threadCpu[tid == ::getpid() ? "GUI (main)" : t1.name] += cpu;
                }
                c.appAlone.insert(c.appAlone.end(), app.app.delaysMs.begin(), app.app.delaysMs.end());
                c.appAloneSent += app.sentApp;
                c.appAloneDelivered += app.app.fewestDelivered;

                // The app alone with its window hidden: streaming on, the window minimised and
                // unmapped before the phone sends, as one left behind OBS.
                window.window()->showMinimized();
                window.window()->hide();
                spinUntil([&] { return !window.window()->isExposed(); }, 5000);
                if (window.window()->isExposed() || window.window()->isVisible())
                    cannotMeasure(QStringLiteral("the window could not be hidden"));
                const quint64 hiddenAsked0 = preview->decodesAsked();
                const int hiddenFrames0 = windowFrames;
                const double hiddenCpu0 = cpuSeconds();
                const PhaseResult hidden = runPhase(c, true, false);
                c.hiddenCpu += cpuSeconds() - hiddenCpu0;
                c.hiddenDecodes += preview->decodesAsked() - hiddenAsked0;
                c.hiddenWindowFrames += windowFrames - hiddenFrames0;
                c.hiddenWall += hidden.wall;
                c.hidden.insert(c.hidden.end(), hidden.app.delaysMs.begin(), hidden.app.delaysMs.end());
                c.hiddenSent += hidden.sentApp;
                c.hiddenDelivered += hidden.app.fewestDelivered;

                // The floor: the relay alone, the same load beside it, the app idle (window hidden, no
                // frame sent to it).
                const double relayCpu0 = cpuSeconds("/proc/" + std::to_string(relay->processId()));
                const PhaseResult alone = runPhase(c, false, true);
                c.relayCpu += cpuSeconds("/proc/" + std::to_string(relay->processId())) - relayCpu0;
                c.relayAlone.insert(c.relayAlone.end(), alone.relay.delaysMs.begin(), alone.relay.delaysMs.end());
                c.aloneSent += alone.sentRelay;
                c.relayWall += alone.wall;
                c.aloneDelivered += alone.relay.fewestDelivered;
                window.window()->showNormal();
                if (!QTest::qWaitForWindowExposed(window.window()) || window.window()->visibility() == QWindow::Minimized)
                    cannotMeasure(QStringLiteral("the window did not show again"));
                window.settle();

                const Spread aa = spreadOf(app.app.delaysMs), ra = spreadOf(alone.relay.delaysMs);
                std::printf("round %d, %-30s app alone p50 %5.2f p99 %6.2f ms, relay alone p50 %5.2f p99 %6.2f ms: "
                            "p50 %.2fx, p99 %.2fx; delivered app %d/%d, relay %d/%d\n",
                            round, c.label().c_str(), aa.p50, aa.p99, ra.p50, ra.p99, ratio(aa.p50, ra.p50),
                            ratio(aa.p99, ra.p99), app.app.fewestDelivered, app.sentApp, alone.relay.fewestDelivered,
                            alone.sentRelay);
                const Spread ha = spreadOf(hidden.app.delaysMs);
                std::printf("round %d, %-30s app hidden p50 %5.2f p99 %6.2f ms, relay alone p50 %5.2f p99 %6.2f ms: "
                            "p50 %.2fx, p99 %.2fx; delivered app %d/%d\n",
                            round, c.label().c_str(), ha.p50, ha.p99, ra.p50, ra.p99, ratio(ha.p50, ra.p50),
                            ratio(ha.p99, ra.p99), hidden.app.fewestDelivered, hidden.sentApp);
                std::fflush(stdout);
            }
            if (spinner) {
                spinner->kill();
                spinner->waitForFinished();
            }
        }
    }

    std::printf("\npooled over %d round%s (%d s each):\n", rounds, rounds > 1 ? "s" : "", seconds);
    for (const Condition &c : conditions) {
        const Spread a = spreadOf(c.app), r = spreadOf(c.relay);
        std::printf("\n%s:\n", c.label().c_str());
        std::printf("  %-6s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  frames delivered to the fewest-served reader %d/%d\n",
                    "app", a.p50, a.p99, a.max, c.appDelivered, c.sent);
        std::printf("  %-6s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  frames delivered to the fewest-served reader %d/%d\n",
                    "relay", r.p50, r.p99, r.max, c.relayDelivered, c.sent);
        std::printf("  app / relay: p50 %.2fx (target <= 1.2x), p99 %.2fx (target <= 1.5x), max %.2fx\n",
                    ratio(a.p50, r.p50), ratio(a.p99, r.p99), ratio(a.max, r.max));
        const Spread aa = spreadOf(c.appAlone), f = spreadOf(c.relayAlone);
        std::printf("  %-11s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  frames delivered to the fewest-served reader %d/%d "
                    "(window shown, the relay idle)\n",
                    "app alone", aa.p50, aa.p99, aa.max, c.appAloneDelivered, c.appAloneSent);
        std::printf("  %-11s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  frames delivered to the fewest-served reader %d/%d "
                    "(the app idle)\n",
                    "relay alone", f.p50, f.p99, f.max, c.aloneDelivered, c.aloneSent);
        std::printf("  app alone / relay alone: p50 %.2fx (target <= 1.1x), p99 %.2fx (target <= 1.3x), max %.2fx\n",
                    ratio(aa.p50, f.p50), ratio(aa.p99, f.p99), ratio(aa.max, f.max));
        std::printf("  preview decodes with the app alone: %d (%.1f per second); window frames drawn: %d (%.1f per second)\n",
                    c.decodes, double(c.decodes) / c.wall, c.windowFrames, double(c.windowFrames) / c.wall);
        std::printf("  app threads alone, %% of one core over %.1f s:", c.wall);
        for (const auto &[name, cpu] : c.threadCpu) std::printf(" %s %.2f%%,", name.c_str(), 100 * cpu / c.wall);
        const auto media = c.threadCpu.find("media");
        const double relayCpu = 100 * c.relayCpu / c.relayWall;
        std::printf("\n  relay process alone, %% of one core: %.2f%%\n", relayCpu);
        std::printf("  app process alone, %% of one core: %.2f%% (window shown)\n", 100 * c.appCpu / c.wall);
        const Spread h = spreadOf(c.hidden);
        const double hiddenCpu = 100 * c.hiddenCpu / c.hiddenWall;
        std::printf("  %-11s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  frames delivered to the fewest-served reader %d/%d "
                    "(window hidden, the relay idle)\n",
                    "app hidden", h.p50, h.p99, h.max, c.hiddenDelivered, c.hiddenSent);
        std::printf("  app hidden / relay alone: p50 %.2fx (target <= 1.2x), p99 %.2fx (target <= 1.2x), max %.2fx\n",
                    ratio(h.p50, f.p50), ratio(h.p99, f.p99), ratio(h.max, f.max));
        std::printf("  app process hidden, %% of one core: %.2f%% (target <= 2 x relay + 1 = %.2f%%); preview decodes "
                    "while hidden: %llu; window frames drawn: %d\n",
                    hiddenCpu, 2 * relayCpu + 1, static_cast<unsigned long long>(c.hiddenDecodes),
                    c.hiddenWindowFrames);
        std::printf("  CPU per frame: media thread %.0f us, relay %.0f us\n",
                    1e6 * (media == c.threadCpu.end() ? 0 : media->second) / c.frames, 1e6 * c.relayCpu / c.aloneSent);
    }
    relay->kill();
    relay->waitForFinished();
    return 0;
}
