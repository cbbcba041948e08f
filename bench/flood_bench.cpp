// Flood benchmark: the real controller (started the way the app starts it) against hostile hosts on
// the private test LAN and on the loopback. For each flood it prints the process's resident memory
// (VmRSS), its open descriptors, its CPU use and the event loop's lag (how late a 10 ms timer fires:
// p50 / p99 / max) before, during and after the flood:
//   deep      20 control messages nesting 100,000 deep (200 KB each), then a camera command
//   big       one 100 MB control message, then a reconnect
//   texts     5 "deviceInfo" with a 1 MB name and 15 "udpStatus" with a 1 MB message
//   ids       20,000 ids in broadcast replies within 10 s while the real phone keeps answering;
//             "after" is 10 s after the prune removed the fakes
//   mdns      4,000 DNS-SD instances with a 2-hour TTL multicast to 224.0.0.251:5353 in a few seconds
//   idle      1,000 connections to 127.0.0.1:8090 that never send a byte, held 10 s
//   slowloris 200 connections sending a request head one byte a second, held 10 s
// Run it isolated, as root, with the test LAN:
//   scripts/isolated --lan build/bench/flood_bench [flood ...]
// Linux only (reads /proc); not part of the product.
#include "bench_support.h"
#include "controller/control_channel.h"
#include "discovery/broadcast_discovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace quenvar;
using namespace quenvar::bench;

namespace {

const QString kPeerIp = qEnvironmentVariable("LAN_PEER_IP", QStringLiteral("192.168.77.20"));
const QString kSelfIp = qEnvironmentVariable("LAN_SELF_IP", QStringLiteral("192.168.77.1"));
constexpr int kLagTickMs = 10;

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// What one stretch of time cost: memory and descriptors at the end and at their highest, CPU, and
// how late a 10 ms timer fired.
struct Window {
    long rssKiB = 0, maxRssKiB = 0;
    int fds = 0, maxFds = 0;
    double cpuPercent = 0;
    std::vector<double> lagMs;
    QString text() const
    {
        return QStringLiteral("rss %1 MB (max %2), fds %3 (max %4), cpu %5%, lag p50 %6 / p99 %7 / max %8 ms")
            .arg(rssKiB / 1024.0, 0, 'f', 1)
            .arg(maxRssKiB / 1024.0, 0, 'f', 1)
            .arg(fds)
            .arg(maxFds)
            .arg(cpuPercent, 0, 'f', 0)
            .arg(percentile(lagMs, 0.5), 0, 'f', 1)
            .arg(percentile(lagMs, 0.99), 0, 'f', 1)
            .arg(lagMs.empty() ? 0 : *std::max_element(lagMs.begin(), lagMs.end()), 0, 'f', 1);
    }
};

// Runs the event loop until done() holds (or the time is up), measuring as it goes.
Window measure(const std::function<bool()> &done, int timeoutMs)
{
    Window w;
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    const double cpuStart = cpuSeconds();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        w.lagMs.push_back(std::max(0.0, double(sinceTick.nsecsElapsed()) / 1e6 - kLagTickMs));
        sinceTick.restart();
        if (w.lagMs.size() % 10 == 0) {
            w.maxRssKiB = std::max(w.maxRssKiB, vmRssKiB());
            w.maxFds = std::max(w.maxFds, openFds());
        }
    });
    tick.start(kLagTickMs);
    while (!(done && done()) && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    w.rssKiB = vmRssKiB();
    w.fds = openFds();
    w.maxRssKiB = std::max(w.maxRssKiB, w.rssKiB);
    w.maxFds = std::max(w.maxFds, w.fds);
    w.cpuPercent = 100.0 * (cpuSeconds() - cpuStart) / std::max(0.001, clock.elapsed() / 1000.0);
    return w;
}

Window idle(int ms) { return measure(nullptr, ms); }

// A helper process (a python peer) whose stdout lines the bench reads.
class Helper {
public:
    Helper(const QString &script, const QStringList &args, bool inPeerNamespace)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                m_lines.append(QString::fromUtf8(m_buffer.left(end)));
                m_buffer.remove(0, end + 1);
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList command{QStringLiteral(QUENVAR_BENCH_PYTHON), script};
        command += args;
        if (inPeerNamespace)
            command = QStringList{QStringLiteral("netns"), QStringLiteral("exec"), qEnvironmentVariable("LAN_PEER_NS")} + command;
        const QString program = inPeerNamespace ? QStringLiteral("ip") : command.takeFirst();
        m_process.start(program, command);
    }
    ~Helper()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) m_process.kill(), m_process.waitForFinished(1000);
    }
    void command(const QString &line) { m_process.write((line + QLatin1Char('\n')).toUtf8()); }
    std::optional<QString> line(const QString &prefix) const
    {
        for (const QString &l : m_lines)
            if (l.startsWith(prefix)) return l;
        return std::nullopt;
    }
    std::optional<QString> waitFor(const QString &prefix, int timeoutMs)
    {
        spinUntil([&] { return line(prefix).has_value() || m_process.state() == QProcess::NotRunning; }, timeoutMs);
        return line(prefix);
    }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

QString fixture(const char *name) { return QStringLiteral(QUENVAR_FIXTURES_DIR "/") + QLatin1String(name); }
QString benchScript(const char *name) { return QStringLiteral(QUENVAR_BENCH_DIR "/") + QLatin1String(name); }

DeviceInfo phoneInfo(const QString &id, qint64 port)
{
    DeviceInfo info;
    info.deviceId = id;
    info.name = QStringLiteral("Bench phone");
    info.platform = QStringLiteral("android");
    info.ip = kPeerIp;
    info.controlPort = port;
    info.status = DeviceStatus::ready;
    info.profile = StreamProfile{1280, 720, 30, 4000};
    return info;
}

void row(const char *flood, const char *when, const Window &w, const QString &note = {})
{
    std::printf("%-10s %-7s %s%s%s\n", flood, when, qPrintable(w.text()), note.isEmpty() ? "" : "  | ", qPrintable(note));
    std::fflush(stdout);
}

DeviceEntryPtr entryOf(const DesktopController &c, const QString &id)
{
    for (const DeviceEntryPtr &e : c.devices())
        if (e->info.deviceId == id) return e;
    return nullptr;
}

int logLinesWith(const DesktopController &c, const QString &text) { return int(c.logs().filter(text).size()); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) {
        std::fprintf(stderr, "needs the private LAN: scripts/isolated --lan %s\n", argv[0]);
        return 2;
    }
    QStringList floods = app.arguments().mid(1);
    if (floods.isEmpty())
        floods = QStringList{"deep", "big", "texts", "ids", "mdns", "idle", "slowloris"};

    DesktopController controller(benchPlatform());
    runTask(controller.initialize());
    if (!controller.startupError().isEmpty()) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(controller.startupError()));
        return 1;
    }
    row("start", "idle", idle(2000));

    // The phone that the user connected: a WebSocket peer on the LAN, announced every 2 s as its
    // broadcast replies would.
    Helper phone(fixture("phone_control_peer.py"), {QStringLiteral("--host"), kPeerIp, QStringLiteral("--auto-pong")}, true);
    const auto listening = phone.waitFor(QStringLiteral("LISTENING "), 5000);
    if (!listening) {
        std::fprintf(stderr, "the phone peer did not start\n");
        return 1;
    }
    const QString phoneId = QStringLiteral("bench-phone");
    const qint64 phonePort = listening->section(QLatin1Char(' '), 1).toLongLong();
    QTimer announce;
    QObject::connect(&announce, &QTimer::timeout, [&] { controller._upsertDevice(phoneInfo(phoneId, phonePort), kPeerIp); });
    announce.start(2000);
    controller._upsertDevice(phoneInfo(phoneId, phonePort), kPeerIp);
    controller.selectDevice(phoneId);
    controller.connectDevice(phoneId);
    phone.waitFor(QStringLiteral("OPEN 1"), 5000);
    int connection = 1;
    const QString switchLens = QStringLiteral(R"({"type":"switchLens","payload":{}})");
    int lensCommands = 0;
    // Sends a camera command and reports whether it reached the phone on the current connection.
    auto cameraCommandArrives = [&] {
        controller.switchLens();
        ++lensCommands;
        const QString expected = QStringLiteral("TEXT %1 ").arg(connection) + switchLens;
        spinUntil([&] { return phone.line(expected).has_value(); }, 5000);
        return phone.line(expected).has_value() ? QStringLiteral("camera command reached the phone")
                                                 : QStringLiteral("camera command LOST");
    };
    auto reconnectIfClosed = [&] {
        const DeviceEntryPtr e = entryOf(controller, phoneId);
        if (e && e->connected) return QStringLiteral("channel kept");
        controller.connectDevice(phoneId);
        ++connection;
        phone.waitFor(QStringLiteral("OPEN %1").arg(connection), 5000);
        return QStringLiteral("channel closed, reconnected");
    };
    const QString refusal = QStringLiteral("mensagem maior que 1 MiB");

    for (const QString &flood : std::as_const(floods)) {
        const QByteArray name = flood.toUtf8();
        const Window before = idle(2000);
        row(name, "before", before);

        if (flood == QLatin1String("deep")) {
            const QString deep = QString(100'000, QLatin1Char('[')) + QString(100'000, QLatin1Char(']'));
            for (int i = 0; i < 20; ++i)
                phone.command(QStringLiteral(R"(send {"type":"udpStatus","payload":{"ok":true,"message":%1}})").arg(deep));
            phone.command(QStringLiteral(R"(send {"type":"udpStatus","payload":{"ok":true,"message":"after deep"}})"));
            const Window during = measure([&] { return controller.streamStatus() == QLatin1String("mobile: after deep") ||
                                                       !entryOf(controller, phoneId)->connected; }, 30'000);
            row(name, "during", during, reconnectIfClosed());
            row(name, "after", idle(3000), cameraCommandArrives());
        } else if (flood == QLatin1String("big")) {
            const int refusedBefore = logLinesWith(controller, refusal);
            phone.command(QStringLiteral("sendstatus 100000000"));
            const Window during = measure([&] { return !entryOf(controller, phoneId)->connected; }, 30'000);
            row(name, "during", during,
                QStringLiteral("refusal logged %1 time(s); ").arg(logLinesWith(controller, refusal) - refusedBefore) +
                    reconnectIfClosed());
            row(name, "after", idle(5000), cameraCommandArrives());
        } else if (flood == QLatin1String("texts")) {
            DeviceInfo renamed = phoneInfo(phoneId, phonePort);
            renamed.name = QString(1'000'000, QLatin1Char('N'));
            const QString deviceInfo =
                compactText(Json{{"type", "deviceInfo"}, {"payload", Json{{"device", renamed.toJson()}}}});
            for (int i = 0; i < 5; ++i) phone.command(QStringLiteral("send ") + deviceInfo);
            for (int i = 0; i < 15; ++i) phone.command(QStringLiteral("sendstatus 1000000"));
            phone.command(QStringLiteral(R"(send {"type":"udpStatus","payload":{"ok":true,"message":"after texts"}})"));
            const Window during = measure([&] { return controller.streamStatus() == QLatin1String("mobile: after texts") ||
                                                       !entryOf(controller, phoneId)->connected; }, 60'000);
            row(name, "during", during,
                QStringLiteral("longest log line %1 chars; ").arg(std::ranges::max(controller.logs(), {}, &QString::size).size()) +
                    reconnectIfClosed());
            row(name, "after", idle(5000), cameraCommandArrives());
        } else if (flood == QLatin1String("ids")) {
            auto *discovery = controller.findChild<BroadcastDiscovery *>();
            Helper stranger(fixture("phone_discovery_peer.py"),
                            {QStringLiteral("--ip"), kPeerIp, QStringLiteral("--directed"), QStringLiteral("192.168.77.255")}, true);
            stranger.waitFor(QStringLiteral("READY"), 5000);
            // 20,000 ids in ten bursts, one a second; each burst has ids of its own.
            int burst = 0;
            qsizetype most = 0;
            QTimer bursts;
            QObject::connect(&bursts, &QTimer::timeout, [&] {
                if (burst == 10) return;
                const QByteArray fake = "{\"deviceId\":\"fake-" + QByteArray::number(burst) +
                                        R"(-{n}","name":"Fake","platform":"android","ip":"10.0.0.5","controlPort":8855,)"
                                        R"("status":"ready","profile":{"width":1280,"height":720,"fps":30,"bitrateKbps":4000}})";
                stranger.command(QStringLiteral("flood %1 %2 2000 %3")
                                     .arg(kSelfIp)
                                     .arg(discovery->localPort())
                                     .arg(QString::fromLatin1(fake.toHex())));
                ++burst;
            });
            bursts.start(1000);
            const Window during = measure([&] {
                most = std::max(most, controller.devices().size());
                return burst == 10 && stranger.line(QStringLiteral("DONE 10")).has_value();
            }, 30'000);
            bursts.stop();
            row(name, "during", during,
                QStringLiteral("most entries %1, phone listed %2, full-registry lines %3")
                    .arg(most)
                    .arg(entryOf(controller, phoneId) ? "yes" : "no")
                    .arg(logLinesWith(controller, QStringLiteral("lista de dispositivos cheia"))));
            const Window pruning = measure([&] { return controller.devices().size() <= 1; }, 30'000);
            row(name, "pruned", pruning, QStringLiteral("entries %1").arg(controller.devices().size()));
            row(name, "after", idle(10'000), QStringLiteral("10 s after the prune; ") + cameraCommandArrives());
        } else if (flood == QLatin1String("mdns")) {
            Helper stranger(benchScript("flood_peer.py"), {QStringLiteral("mdns"), QStringLiteral("4000"),
                                                            QStringLiteral("7200"), kPeerIp}, true);
            const Window during = measure([&] { return stranger.finished(); }, 60'000);
            row(name, "during", during, stranger.line(QStringLiteral("SENT")).value_or(QStringLiteral("no result")) +
                                            QStringLiteral("; entries %1").arg(controller.devices().size()));
            row(name, "after", idle(10'000), QStringLiteral("the 10 s after; entries %1").arg(controller.devices().size()));
        } else if (flood == QLatin1String("idle") || flood == QLatin1String("slowloris")) {
            const bool slow = flood == QLatin1String("slowloris");
            Helper stranger(benchScript("flood_peer.py"),
                            {slow ? QStringLiteral("http-slow") : QStringLiteral("http-idle"),
                             slow ? QStringLiteral("200") : QStringLiteral("1000"), QStringLiteral("10")}, false);
            // Meanwhile a reader (OBS) asks for the stream: does it get an answer?
            QTcpSocket obs;
            QByteArray reply;
            QObject::connect(&obs, &QTcpSocket::connected,
                             [&] { obs.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n\r\n"); });
            QObject::connect(&obs, &QTcpSocket::readyRead, [&] { reply += obs.readAll(); });
            QTimer::singleShot(3000, [&] { obs.connectToHost(QStringLiteral("127.0.0.1"), 8090); });
            const Window during = measure([&] { return stranger.finished(); }, 30'000);
            row(name, "during", during,
                stranger.line(QStringLiteral("HTTP")).value_or(QStringLiteral("no result")) +
                    QStringLiteral(" (opened, closed by the app); ") +
                    (reply.contains("\r\n") ? QStringLiteral("reader answered: ") + QString::fromLatin1(reply.left(reply.indexOf('\r')))
                                             : QStringLiteral("reader got no answer")));
            row(name, "after", idle(5000));
        } else {
            std::fprintf(stderr, "unknown flood %s\n", name.constData());
        }
        // What stays resident only because the allocator keeps freed pages, not because anything holds them.
        const long kept = vmRssKiB();
        ::malloc_trim(0);
        std::printf("%-10s %-7s rss %.1f MB -> %.1f MB after malloc_trim\n", name.constData(), "trim", kept / 1024.0,
                    vmRssKiB() / 1024.0);
    }
    announce.stop();
    controller.dispose();
    return 0;
}
