// How fast the picture comes back after the phone's app restarts mid-stream: the real controller
// streams from the phone simulator on the private LAN to an MJPEG reader; the simulator is killed and
// started again with the same id, 10 times, after gaps of 0.5 to 5 s (so its return meets the
// back-off at different points). Measured: from the phone's return (the first of its readiness and its
// first announcement, which the simulator stamps with CLOCK_MONOTONIC) to the reader's first part of
// the new run.
// With "moves", the phone comes back at another address of its own link each time (a DHCP move: the
// same hardware address, which the pin follows with no click).
// Prints each restart and p50 / max; exits non-zero when a restart could not be measured.
//
//   scripts/isolated --lan build/bench/resume_bench [moves]
#include "bench_support.h"
#include "devices/lan_peer.h"
#include "e2e/mjpeg_reader.h"
#include "e2e/sent_frames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono;

namespace {

const QString kPhoneId = QStringLiteral("sim-phone-1");

const QString kSimulator = QStringLiteral("phone_simulator.py");
QStringList simulatorArgs(const QString &ip = lanPeerIp())
{
    return {QStringLiteral("--ip"), ip, QStringLiteral("--width"), QStringLiteral("640"),
            QStringLiteral("--height"), QStringLiteral("360"), QStringLiteral("--fps"), QStringLiteral("30")};
}

DeviceEntryPtr phoneEntry(const DesktopController &controller)
{
    for (const DeviceEntryPtr &e : controller.devices())
        if (e->info.deviceId == kPhoneId) return e;
    return nullptr;
}

// When the phone is back: the first of its readiness (its control server and probe responder are up)
// and its first probe reply, on the CLOCK_MONOTONIC stamps the simulator prints.
std::optional<steady_clock::time_point> phoneReturn(const LanPeer &phone)
{
    std::optional<steady_clock::time_point> ready, announced;
    for (const QString &l : phone.lines()) {
        const QStringList f = l.split(QLatin1Char(' '));
        const auto stamp = [&] {
            return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(f.last().toDouble())));
        };
        if (f.size() == 5 && f[1] == QLatin1String("ready") && !ready) ready = stamp();
        if (f.size() == 4 && f[1] == QLatin1String("probe") && !announced) announced = stamp();
    }
    if (!ready) return std::nullopt;
    return announced ? std::min(*ready, *announced) : *ready;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) {
        std::fprintf(stderr, "needs the private LAN: scripts/isolated --lan build/bench/resume_bench\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const bool moves = argc > 1 && qstrcmp(argv[1], "moves") == 0;
    if (moves && !addLanStranger()) {
        std::fprintf(stderr, "could not give the phone's link a second address\n");
        return 1;
    }
    DesktopController controller(bench::benchPlatform());
    controller.initialize();

    std::optional<LanPeer> phone(std::in_place, kSimulator, simulatorArgs());
    if (!QTest::qWaitFor([&] { return phoneEntry(controller) != nullptr; }, 8000)) {
        std::fprintf(stderr, "the phone was not found\n");
        return 1;
    }
    controller.connectDevice(kPhoneId);
    controller.selectDevice(kPhoneId);
    controller.startStreamNow();
    MjpegReader reader(quint16(controller.state().previewHttpPort));
    if (!QTest::qWaitFor([&] { return reader.parts().size() >= 10; }, 10000)) {
        std::fprintf(stderr, "no frames reached the reader\n");
        return 1;
    }

    std::printf("resume after the phone's app restarts%s: its return (ready or first announcement) -> first new part at an MJPEG reader\n",
                moves ? " at another address of its link each time (DHCP move, same hardware address)" : "");
    std::vector<double> delaysMs;
    const int gapsMs[] = {500, 1000, 2000, 3000, 5000};
    for (int i = 0; i < 10; ++i) {
        phone->kill();
        if (!QTest::qWaitFor([&] { return phoneEntry(controller) && phoneEntry(controller)->resuming; }, 5000)) {
            std::fprintf(stderr, "restart %d: the app did not start resuming\n", i + 1);
            return 1;
        }
        QTest::qWait(gapsMs[i % 5]);
        const qsizetype before = reader.parts().size();
        const QString address = moves && i % 2 == 0 ? lanStrangerIp() : lanPeerIp();
        phone.emplace(kSimulator, simulatorArgs(address));
        if (!QTest::qWaitFor([&] { return reader.parts().size() > before; }, 30000) || reader.ended()) {
            std::fprintf(stderr, "restart %d: no new part within 30 s\n", i + 1);
            return 1;
        }
        const MjpegReader::Part first = reader.parts()[before];
        // The phone's lines may come a little after its frame.
        const bool told = QTest::qWaitFor([&] { return sentFrameNumber(phone->lines(), first.frame) > 0; }, 2000);
        const auto back = phoneReturn(*phone);
        if (!back || !told) {
            std::fprintf(stderr, "restart %d: could not tell when the phone came back\n", i + 1);
            return 1;
        }
        const double ms = duration<double, std::milli>(first.at - *back).count();
        delaysMs.push_back(ms);
        // What brought it back: its announcement, or an attempt of the back-off.
        const auto announced = [&] {
            for (const QString &l : phone->lines()) {
                const QStringList f = l.split(QLatin1Char(' '));
                if (f.size() == 4 && f[1] == QLatin1String("probe"))
                    return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(f[3].toDouble()))) < first.at;
            }
            return false;
        }();
        if (phoneEntry(controller)->info.ip != address) {
            std::fprintf(stderr, "restart %d: the card is not at %s\n", i + 1, qPrintable(address));
            return 1;
        }
        std::printf("  restart %2d, gap %4d ms, at %s: %7.1f ms (%s)\n", i + 1, gapsMs[i % 5], qPrintable(address), ms,
                    announced ? "announced before" : "back-off attempt, before any announcement");
        std::fflush(stdout);
        QTest::qWait(500); // a few frames of the new run
    }
    std::printf("p50 %.1f ms, max %.1f ms over %zu restarts (target p50 < 2500 ms); reader connection kept: %s\n",
                bench::percentile(delaysMs, 0.5), bench::percentile(delaysMs, 1.0), delaysMs.size(), reader.ended() ? "no" : "yes");
    controller.dispose();
    return reader.ended() ? 1 : 0;
}
