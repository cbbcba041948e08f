#pragma once
// What the media and soak benchmarks share: the real controller with nothing stored and streaming,
// the event loop driven until a condition holds, and the process's CPU time. Linux only; not the product.
#include "percentile.h"
#include "support/rooms.h"

#include "controller/desktop_controller.h"
#include "media/media_path.h"
#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quenvar::bench {

// Ends a benchmark that cannot measure (a helper that did not start, a phase without data, data
// lost on the way): figures of nothing must not read as a result.
[[noreturn]] inline void cannotMeasure(const QString &why)
{
    std::fprintf(stderr, "cannot measure: %s\n", qPrintable(why));
    std::fflush(stdout);
    std::exit(1);
}

// This process's resident memory, from /proc.
inline long vmRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

inline int openFds()
{
    // Minus the descriptor QDir itself holds open while it lists the folder.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size()) - 1;
}

// The "<frame number> <time> [<time>...]" lines that bench_phone and bench_obs print, by frame
// number; `column` picks the time (bench_phone prints one per port it sends to).
inline std::map<int64_t, int64_t> readTimes(const QByteArray &output, int column = 1)
{
    std::map<int64_t, int64_t> times;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() > column) times[f[0].toLongLong()] = f[column].toLongLong();
    }
    return times;
}
inline std::map<int64_t, int64_t> readTimes(QProcess &process) { return readTimes(process.readAllStandardOutput()); }

class NoPreferences final : public PreferenceStore {
public:
    QCoro::Task<> open() override { co_return; }
    std::optional<QString> text(const QString &) const override { return std::nullopt; }
    std::optional<double> number(const QString &) const override { return std::nullopt; }
    void setText(const QString &, const QString &) override {}
    void setNumber(const QString &, double) override {}
    void remove(const QString &) override {}
};

class NoSecrets final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString &) override { co_return std::nullopt; }
    QCoro::Task<bool> write(const QString &, const QString &) override { co_return false; }
};

// The real clock, network and processes; settings and tokens are not kept.
inline Platform benchPlatform()
{
    return Platform{std::make_shared<NoPreferences>(), std::make_shared<NoSecrets>(), std::make_shared<SystemClock>(),
                    std::make_shared<SystemNetworkInterfaces>(), std::make_shared<QProcessRunner>(),
                    std::make_shared<SystemNeighbourTable>()};
}

inline double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until done() holds or the time is up.
inline void spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake; // lets the loop look at done() even when nothing else happens
    wake.start(50);
    while (!done() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

inline void runTask(QCoro::Task<> task)
{
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    wrapper();
    spinUntil([&] { return done; }, 10'000);
}

// Bytes queued in the process for each streaming MJPEG client, read on the media thread where the
// server lives.
inline QList<qint64> pendingPerClient(DesktopController &controller)
{
    return test::mediaOf(controller).pendingBytesPerClient();
}

// Starts the controller and streaming the way the app does; false (with the reason on stderr) when
// either fails.
inline bool startStreaming(DesktopController &controller)
{
    runTask(controller.initialize());
    if (!controller.state().startupError.isEmpty()) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(controller.state().startupError));
        return false;
    }
    // The benchmark's phone is a local process: it arrives from loopback, as adb's reverse
    // forwarding does, which the frame port accepts only with the USB transport.
    controller.setTransportMode(QStringLiteral("usb"));
    runTask(controller.startStreamNow());
    if (!controller.state().previewEnabled || !test::mediaOf(controller).previewServerBound()) {
        std::fprintf(stderr, "streaming did not start: %s\n", qPrintable(controller.state().previewStatus));
        return false;
    }
    return true;
}

} // namespace quenvar::bench
