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
//             (idle and slowloris: a reader arrives meanwhile; its admission time is printed)
//   clockstep the wall clock steps +1 h, back, and -1 h while the phone streams 30 fps (12 s each)
//   bigheader 30 fps for 10 s of 1 KB frames whose headers claim 65500x65500, 30000x20000 and a
//             progressive 20000x20000, decoded as the preview does; a reader checks every part
//   stall     the window's thread held up 8 s while 1 MB frames flow at 30 fps
// A flood that could not run (a peer not ready, a wait that ran out), or that lost something (a camera
// command, a wrong or missing part, a reader kept out), makes the benchmark exit with 1; an unknown
// flood name, with 2 before anything runs.
// Run it isolated, as root, with the test LAN:
//   scripts/isolated --lan build/bench/flood_bench [flood ...]
// Linux only (reads /proc); not part of the product.
#include "bench_support.h"
#include "devices/control_channel.h"
#include "discovery/broadcast_discovery.h"
#include "ui/frame_decode_worker.h"
#include "support/rooms.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quenvar;
using namespace quenvar::bench;

namespace {

const QString kPeerIp = qEnvironmentVariable("LAN_PEER_IP", QStringLiteral("192.168.77.20"));
const QString kSelfIp = qEnvironmentVariable("LAN_SELF_IP", QStringLiteral("192.168.77.1"));
constexpr int kLagTickMs = 10;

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
    // Waits for events (the tick comes every 10 ms): with a time limit, processEvents would not wait,
    // and the bench's own spinning would be counted as the app's CPU.
    while (!(done && done()) && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

// A clock whose wall reading the bench steps, as an NTP correction does; the monotonic one runs on.
class SteppedClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now() + std::chrono::minutes(offsetMinutes.load()); }
    std::atomic<int> offsetMinutes = 0;
};

// Frame n of a stream: `base` with n in a comment segment after the start-of-image marker, so every
// frame is new bytes and a reader can check what it got.
QByteArray numbered(const QByteArray &base, quint32 n)
{
    const QByteArray comment = QByteArray("\xff\xfe\x00\x06", 4) + QByteArray::number(n).rightJustified(4, '0').right(4);
    return base.left(2) + comment + base.mid(2);
}
quint32 numberOf(const QByteArray &frame) { return frame.mid(6, 4).toUInt(); } // after FF D8, FF FE and the length

// The phone's frame sender, on a thread of its own so it goes on while the bench's thread is held up.
// It connects from loopback, as adb's reverse forwarding does with the USB transport.
class FrameSender {
public:
    FrameSender(int fps, std::function<QByteArray(quint32)> frameOf)
        : _thread([this, fps, frameOf = std::move(frameOf)] { _run(fps, frameOf); })
    {
    }
    ~FrameSender()
    {
        _stop = true;
        _thread.join();
    }
    int sent() const { return _sent; }

private:
    void _run(int fps, const std::function<QByteArray(quint32)> &frameOf)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, 54567);
        if (!socket.waitForConnected(3000)) return;
        auto next = std::chrono::steady_clock::now();
        for (quint32 n = 1; !_stop && socket.state() == QAbstractSocket::ConnectedState; ++n) {
            const QByteArray frame = frameOf(n);
            QByteArray record(4, Qt::Uninitialized);
            qToBigEndian(quint32(frame.size()), record.data());
            socket.write(record + frame);
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(100)) {
            }
            ++_sent;
            next += std::chrono::microseconds(1'000'000 / fps);
            std::this_thread::sleep_until(next);
        }
    }
    std::atomic<bool> _stop = false;
    std::atomic<int> _sent = 0;
    std::thread _thread;
};

// A reader of /stream.mjpg (OBS), on a thread of its own: counts the parts and checks each against
// `expected`, byte for byte.
class StreamReader {
public:
    explicit StreamReader(std::function<bool(const QByteArray &)> expected)
        : _thread([this, expected = std::move(expected)] { _run(expected); })
    {
    }
    ~StreamReader()
    {
        _stop = true;
        _thread.join();
    }
    int parts() const { return _parts; }
    int wrong() const { return _wrong; }

private:
    void _run(const std::function<bool(const QByteArray &)> &expected)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, 8090);
        if (!socket.waitForConnected(3000)) return;
        socket.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n\r\n");
        QByteArray pending;
        bool headDone = false;
        while (!_stop && socket.state() == QAbstractSocket::ConnectedState) {
            if (!socket.waitForReadyRead(50)) continue;
            pending += socket.readAll();
            for (;;) {
                const qsizetype end = pending.indexOf("\r\n\r\n");
                if (end < 0) break;
                const QByteArray head = pending.left(end);
                if (!headDone) {
                    headDone = true;
                    pending.remove(0, end + 4);
                    continue;
                }
                const qsizetype at = head.indexOf("Content-Length: ");
                if (at < 0) return;
                const qsizetype length = head.mid(at + 16).toLongLong();
                if (pending.size() < end + 4 + length + 2) break;
                const QByteArray frame = pending.mid(end + 4, length);
                pending.remove(0, end + 4 + length + 2);
                ++_parts;
                if (!expected(frame)) ++_wrong;
            }
        }
    }
    std::atomic<bool> _stop = false;
    std::atomic<int> _parts = 0, _wrong = 0;
    std::thread _thread;
};

// The highest resident memory while `work` runs, sampled every 20 ms from a thread of its own (the
// bench's thread may be the one held up).
long peakRssDuring(const std::function<void()> &work)
{
    std::atomic<bool> done = false;
    std::atomic<long> peak = vmRssKiB();
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), vmRssKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    work();
    done = true;
    sampler.join();
    return std::max(peak.load(), vmRssKiB());
}

QByteArray jpegOf(const QImage &image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// The JPEG with a frame header that claims another size (its first FF C0 or FF C2 segment).
QByteArray claimingSize(QByteArray jpeg, int width, int height)
{
    for (qsizetype at = 2; at + 9 < jpeg.size(); ++at) {
        if (uchar(jpeg[at]) != 0xff || (uchar(jpeg[at + 1]) != 0xc0 && uchar(jpeg[at + 1]) != 0xc2)) continue;
        qToBigEndian(quint16(height), jpeg.data() + at + 5);
        qToBigEndian(quint16(width), jpeg.data() + at + 7);
        break;
    }
    return jpeg;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) {
        std::fprintf(stderr, "needs the private LAN: scripts/isolated --lan %s\n", argv[0]);
        return 2;
    }
    const QStringList allFloods{"deep", "big", "texts", "ids", "mdns", "idle", "slowloris", "clockstep", "bigheader", "stall"};
    QStringList floods = app.arguments().mid(1);
    if (floods.isEmpty()) floods = allFloods;
    for (const QString &flood : std::as_const(floods))
        if (!allFloods.contains(flood)) {
            std::fprintf(stderr, "unknown flood %s; the floods: %s\n", qPrintable(flood), qPrintable(allFloods.join(' ')));
            return 2;
        }

    Platform platform = benchPlatform();
    auto clock = std::make_shared<SteppedClock>();
    platform.clock = clock;
    DesktopController controller(std::move(platform));
    bool lost = false; // a flood that could not run or lost something
    runTask(controller.initialize());
    if (!controller.state().startupError.isEmpty()) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(controller.state().startupError));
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
    QObject::connect(&announce, &QTimer::timeout, [&] { test::devicesOf(controller).announce(phoneInfo(phoneId, phonePort), kPeerIp); });
    announce.start(2000);
    test::devicesOf(controller).announce(phoneInfo(phoneId, phonePort), kPeerIp);
    controller.selectDevice(phoneId);
    controller.connectDevice(phoneId);
    if (!phone.waitFor(QStringLiteral("OPEN 1"), 5000)) {
        std::fprintf(stderr, "the phone's control channel did not open\n");
        return 1;
    }
    int connection = 1;
    const QString switchLens = QStringLiteral(R"({"type":"switchLens","payload":{}})");
    int lensCommands = 0;
    // Sends a camera command and reports whether it reached the phone on the current connection.
    auto cameraCommandArrives = [&] {
        controller.switchLens();
        ++lensCommands;
        const QString expected = QStringLiteral("TEXT %1 ").arg(connection) + switchLens;
        spinUntil([&] { return phone.line(expected).has_value(); }, 5000);
        if (phone.line(expected)) return QStringLiteral("camera command reached the phone");
        lost = true;
        return QStringLiteral("camera command LOST");
    };
    // The phone streams to us from loopback, as over USB; the control channel stays on the LAN.
    auto ensureStreaming = [&] {
        if (controller.state().previewEnabled) return true;
        controller.setTransportMode(QStringLiteral("usb"));
        runTask(controller.startStreamNow());
        if (controller.state().previewEnabled) return true;
        std::fprintf(stderr, "streaming did not start: %s\n", qPrintable(controller.state().previewStatus));
        lost = true;
        return false;
    };
    const QByteArray smallJpeg = [] {
        QImage image(640, 360, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        return jpegOf(image, false);
    }();
    auto reconnectIfClosed = [&] {
        const DeviceEntryPtr e = entryOf(controller, phoneId);
        if (e && e->connected) return QStringLiteral("channel kept");
        controller.connectDevice(phoneId);
        ++connection;
        if (phone.waitFor(QStringLiteral("OPEN %1").arg(connection), 5000)) return QStringLiteral("channel closed, reconnected");
        lost = true;
        return QStringLiteral("channel closed, reconnect FAILED");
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
            const auto settled = [&] { return controller.state().streamStatus == QLatin1String("mobile: after deep") ||
                                              !entryOf(controller, phoneId)->connected; };
            const Window during = measure(settled, 30'000);
            if (!settled()) lost = true;
            row(name, "during", during, (settled() ? QString() : QStringLiteral("TIMED OUT; ")) + reconnectIfClosed());
            row(name, "after", idle(3000), cameraCommandArrives());
        } else if (flood == QLatin1String("big")) {
            const int refusedBefore = logLinesWith(controller, refusal);
            phone.command(QStringLiteral("sendstatus 100000000"));
            // The resume opens a new channel within the same turn of the event loop as the loss, so
            // the loss is counted as it happens rather than looked for afterwards.
            int losses = 0;
            const QMetaObject::Connection counting =
                QObject::connect(&test::devicesOf(controller), &DeviceSet::channelLost, [&] { ++losses; });
            const auto closed = [&] { return losses > 0; };
            const Window during = measure(closed, 30'000);
            QObject::disconnect(counting);
            if (!closed()) lost = true; // the 100 MB message is refused by closing the channel
            row(name, "during", during,
                QString(closed() ? "" : "channel NOT closed; ") + QStringLiteral("refusal logged %1 time(s); ").arg(logLinesWith(controller, refusal) - refusedBefore) +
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
            const auto settled = [&] { return controller.state().streamStatus == QLatin1String("mobile: after texts") ||
                                              !entryOf(controller, phoneId)->connected; };
            const Window during = measure(settled, 60'000);
            if (!settled()) lost = true;
            row(name, "during", during,
                QString(settled() ? "" : "TIMED OUT; ") + QStringLiteral("longest log line %1 chars; ").arg(std::ranges::max(controller.logs(), {}, &QString::size).size()) +
                    reconnectIfClosed());
            row(name, "after", idle(5000), cameraCommandArrives());
        } else if (flood == QLatin1String("ids")) {
            auto *discovery = controller.findChild<BroadcastDiscovery *>();
            Helper stranger(fixture("phone_discovery_peer.py"),
                            {QStringLiteral("--ip"), kPeerIp, QStringLiteral("--directed"), QStringLiteral("192.168.77.255")}, true);
            if (!stranger.waitFor(QStringLiteral("READY"), 5000)) {
                std::fprintf(stderr, "ids: the stranger's discovery peer did not start\n");
                lost = true;
                continue;
            }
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
            const auto sentAll = [&] { return burst == 10 && stranger.line(QStringLiteral("DONE 10")).has_value(); };
            const Window during = measure([&] {
                most = std::max(most, controller.devices().size());
                return sentAll();
            }, 30'000);
            bursts.stop();
            if (!sentAll()) {
                std::fprintf(stderr, "ids: the stranger did not send its 10 bursts\n");
                lost = true;
            }
            row(name, "during", during,
                QStringLiteral("most entries %1, phone listed %2, full-registry lines %3")
                    .arg(most)
                    .arg(entryOf(controller, phoneId) ? "yes" : "no")
                    .arg(logLinesWith(controller, QStringLiteral("lista de dispositivos cheia"))));
            const Window pruning = measure([&] { return controller.devices().size() <= 1; }, 30'000);
            if (controller.devices().size() > 1) lost = true;
            row(name, "pruned", pruning, QStringLiteral("entries %1").arg(controller.devices().size()));
            row(name, "after", idle(10'000), QStringLiteral("10 s after the prune; ") + cameraCommandArrives());
        } else if (flood == QLatin1String("mdns")) {
            Helper stranger(benchScript("flood_peer.py"), {QStringLiteral("mdns"), QStringLiteral("4000"),
                                                            QStringLiteral("7200"), kPeerIp}, true);
            const Window during = measure([&] { return stranger.finished(); }, 60'000);
            if (!stranger.line(QStringLiteral("SENT"))) lost = true;
            row(name, "during", during, stranger.line(QStringLiteral("SENT")).value_or(QStringLiteral("no result")) +
                                            QStringLiteral("; entries %1").arg(controller.devices().size()));
            row(name, "after", idle(10'000), QStringLiteral("the 10 s after; entries %1").arg(controller.devices().size()));
        } else if (flood == QLatin1String("idle") || flood == QLatin1String("slowloris")) {
            const bool slow = flood == QLatin1String("slowloris");
            if (!ensureStreaming()) continue;
            FrameSender sender(30, [&](quint32 n) { return numbered(smallJpeg, n); });
            Helper stranger(benchScript("flood_peer.py"),
                            {slow ? QStringLiteral("http-slow") : QStringLiteral("http-idle"),
                             slow ? QStringLiteral("200") : QStringLiteral("1000"), QStringLiteral("10")}, false);
            // Meanwhile a reader (OBS) asks for the stream: how long until its head, and its first frame?
            QTcpSocket obs;
            QByteArray reply;
            QElapsedTimer asked;
            qint64 headMs = -1, partMs = -1;
            QObject::connect(&obs, &QTcpSocket::connected,
                             [&] { obs.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n\r\n"); });
            QObject::connect(&obs, &QTcpSocket::readyRead, [&] {
                reply += obs.readAll();
                if (headMs < 0 && reply.contains("\r\n\r\n")) headMs = asked.elapsed();
                if (partMs < 0 && reply.contains("\xff\xd9\r\n")) partMs = asked.elapsed();
            });
            QTimer::singleShot(3000, [&] {
                asked.start();
                obs.connectToHost(QStringLiteral("127.0.0.1"), 8090);
            });
            const Window during = measure([&] { return stranger.finished(); }, 30'000);
            const bool admitted = reply.startsWith("HTTP/1.1 200 ") && partMs >= 0;
            if (!admitted || !stranger.line(QStringLiteral("HTTP"))) lost = true;
            row(name, "during", during,
                stranger.line(QStringLiteral("HTTP")).value_or(QStringLiteral("no result")) +
                    QStringLiteral(" (opened, closed by the app); ") +
                    (reply.contains("\r\n") ? QStringLiteral("reader answered: ") + QString::fromLatin1(reply.left(reply.indexOf('\r')))
                                             : QStringLiteral("reader got no answer")) +
                    QStringLiteral(", head after %1 ms, first frame after %2 ms").arg(headMs).arg(partMs));
            row(name, "after", idle(5000));
        } else if (flood == QLatin1String("clockstep")) {
            if (!ensureStreaming()) continue;
            FrameSender sender(30, [&](quint32 n) { return numbered(smallJpeg, n); });
            StreamReader reader([&](const QByteArray &f) { return f == numbered(smallJpeg, numberOf(f)); });
            spinUntil([&] { return reader.parts() >= 10; }, 5000);
            if (reader.parts() < 10) {
                std::fprintf(stderr, "clockstep: the stream did not reach the reader\n");
                lost = true;
                continue;
            }
            // +1 h, back to the true time (-1 h), then -1 h more: 12 s each, past the 10 s silence rule.
            for (const int offset : {60, 0, -60}) {
                const int stepped = offset - clock->offsetMinutes.exchange(offset);
                const qint64 seq = test::mediaOf(controller).frameSeq();
                const int parts = reader.parts();
                const Window w = idle(12'000);
                const DeviceEntryPtr e = entryOf(controller, phoneId);
                const bool open = e && e->connected;
                const qint64 frames = test::mediaOf(controller).frameSeq() - seq;
                const int served = reader.parts() - parts;
                if (!open || frames < 200 || served < 200 || reader.wrong() > 0) lost = true;
                row(name, stepped > 0 ? "+1 h" : "-1 h", w,
                    QStringLiteral("channel %1, %2 frames to the preview, %3 parts to the reader in 12 s, %4 wrong")
                        .arg(open ? "open" : "CLOSED").arg(frames).arg(served).arg(reader.wrong()));
            }
            clock->offsetMinutes = 0;
            if (!entryOf(controller, phoneId) || !entryOf(controller, phoneId)->connected) reconnectIfClosed();
        } else if (flood == QLatin1String("bigheader")) {
            if (!ensureStreaming()) continue;
            QImage tiny(64, 48, QImage::Format_RGB32);
            tiny.fill(Qt::green);
            const QList<QByteArray> kinds{claimingSize(jpegOf(tiny, false), 65500, 65500),
                                          claimingSize(jpegOf(tiny, false), 30000, 20000),
                                          claimingSize(jpegOf(tiny, true), 20000, 20000)};
            const auto frameOf = [&](quint32 n) { return numbered(kinds[n % 3], n); };
            // The preview's own path: the newest frame of each notification to the decoding worker.
            int tooLarge = 0, pictures = 0;
            quint64 ticket = 0;
            FrameDecodeWorker worker([&](FrameDecodeWorker::Result r) {
                if (r.frame && r.frame->tooLarge()) ++tooLarge;
                else if (r.frame) ++pictures;
            });
            // A new reader first gets the newest frame there is: the one the last flood left. The preview
            // may show it too (a real picture); only this flood's frames must all be judged too large.
            const QByteArray leftover = controller.latestFrame();
            const QMetaObject::Connection listener = QObject::connect(&controller, &DesktopController::changed, [&] {
                if (!controller.latestFrame().isEmpty() && controller.latestFrame() != leftover)
                    worker.decode({controller.latestFrame(), QSize(520, 292), 1.0, ++ticket});
            });
            StreamReader reader([&](const QByteArray &f) { return f == leftover || f == frameOf(numberOf(f)); });
            spinUntil([] { return false; }, 300); // the reader is in
            FrameSender sender(30, frameOf);
            const Window during = measure([&] { return sender.sent() >= 300; }, 20'000);
            spinUntil([&] { return !worker.busy(); }, 2000);
            QObject::disconnect(listener);
            if (sender.sent() < 300 || reader.parts() < 250 || reader.wrong() > 0 || pictures > 0 || tooLarge == 0)
                lost = true;
            row(name, "during", during,
                QStringLiteral("%1 sent, %2 parts to the reader (%3 wrong); preview: %4 judged too large, %5 decoded")
                    .arg(sender.sent()).arg(reader.parts()).arg(reader.wrong()).arg(tooLarge).arg(pictures));
            row(name, "after", idle(3000));
        } else if (flood == QLatin1String("stall")) {
            if (!ensureStreaming()) continue;
            constexpr qsizetype kFrameBytes = 1'000'000;
            const auto frameOf = [&](quint32 n) {
                QByteArray f = numbered(smallJpeg, n);
                return f.left(f.size() - 2) + QByteArray(kFrameBytes - f.size(), '\x5a') + f.right(2);
            };
            int notifications = 0;
            const QMetaObject::Connection listener = QObject::connect(&controller, &DesktopController::changed, [&] { ++notifications; });
            // Checked by size and number only: a copy of each 1 MB frame here would count in the memory.
            const QByteArray leftover = controller.latestFrame();
            StreamReader reader([&](const QByteArray &f) {
                return f == leftover || (f.size() == kFrameBytes && numberOf(f) > 0 && f.endsWith("\xff\xd9"));
            });
            FrameSender sender(30, frameOf);
            spinUntil([&] { return reader.parts() >= 10; }, 5000);
            if (reader.parts() < 10) {
                std::fprintf(stderr, "stall: the stream did not reach the reader\n");
                lost = true;
                QObject::disconnect(listener);
                continue;
            }
            const long before = vmRssKiB();
            const int parts = reader.parts();
            const long peak = peakRssDuring([] { QThread::sleep(8); }); // the window's thread held up
            const int served = reader.parts() - parts;
            notifications = 0;
            QCoreApplication::processEvents(); // what waited for the window
            const int waited = notifications;
            const Window after = idle(2000);
            QObject::disconnect(listener);
            if (served < 150 || reader.wrong() > 0) lost = true;
            std::printf("%-10s %-7s rss %.1f MB before, max %.1f MB while held up 8 s, %.1f MB after; "
                        "%d parts to the reader meanwhile (%d wrong); %d hand-over(s) waited\n",
                        name.constData(), "held", before / 1024.0, peak / 1024.0, after.rssKiB / 1024.0, served,
                        reader.wrong(), waited);
            row(name, "after", after);
        }
        // What stays resident only because the allocator keeps freed pages, not because anything holds them.
        const long kept = vmRssKiB();
        ::malloc_trim(0);
        std::printf("%-10s %-7s rss %.1f MB -> %.1f MB after malloc_trim\n", name.constData(), "trim", kept / 1024.0,
                    vmRssKiB() / 1024.0);
    }
    announce.stop();
    controller.dispose();
    if (lost) std::printf("some flood could not run or lost something\n");
    return lost ? 1 : 0;
}
