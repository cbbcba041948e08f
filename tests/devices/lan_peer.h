#pragma once
// A python peer that plays the phone, run in the peer namespace of the private test LAN so that
// what the desktop sends really crosses a network. The peer reports one line per event on stdout;
// tests read the lines and write commands to its stdin.
#include "protocol/device_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <csignal>
#include <signal.h>
#include <functional>
#include <optional>

namespace quenvar::test {

// The test LAN is set up by `scripts/isolated --lan`; without it the test reports "skipped".
#define QUENVAR_LAN_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char **argv)                                                                        \
    {                                                                                                      \
        if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) {                                                  \
            std::fprintf(stderr, "skipped: needs the private LAN of scripts/isolated --lan\n");            \
            return 77;                                                                                     \
        }                                                                                                  \
        QCoreApplication app(argc, argv);                                                                  \
        TestClass test;                                                                                    \
        return QTest::qExec(&test, argc, argv);                                                            \
    }

inline QString lanPeerIp() { return qEnvironmentVariable("LAN_PEER_IP", QStringLiteral("192.168.77.20")); }

// A ready phone at the peer's address whose control channel listens on `port`.
inline DeviceInfo lanPhoneInfo(const QString &id, qint64 port)
{
    DeviceInfo info;
    info.deviceId = id;
    info.name = QStringLiteral("Pixel");
    info.platform = QStringLiteral("android");
    info.ip = lanPeerIp();
    info.controlPort = port;
    info.status = DeviceStatus::ready;
    return info;
}
inline QString lanSelfIp() { return qEnvironmentVariable("LAN_SELF_IP", QStringLiteral("192.168.77.1")); }
inline QString lanStrangerIp() { return QStringLiteral("192.168.77.21"); }

// Gives the peer namespace a second address, which plays another host on the phone's LAN. Safe to
// call again: an address already there is fine.
inline bool addLanStranger()
{
    const QString ns = qEnvironmentVariable("LAN_PEER_NS");
    QProcess list;
    list.start(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("-o"), QStringLiteral("-4"),
                                      QStringLiteral("addr"), QStringLiteral("show")});
    if (!list.waitForFinished(5000)) return false;
    QString device;
    for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        if (f.size() > 3 && f[3].startsWith(lanStrangerIp() + QLatin1Char('/'))) return true;
        if (f.size() > 3 && f[3].startsWith(lanPeerIp() + QLatin1Char('/'))) device = f[1];
    }
    if (device.isEmpty()) return false;
    return QProcess::execute(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"),
                                                    lanStrangerIp() + QStringLiteral("/24"), QStringLiteral("dev"), device}) == 0;
}

// Another host on the phone's LAN with a hardware address of its own (not a second address of the
// phone's link): a network namespace of its own joined to the peer's link by a macvlan, at
// lanStrangerHostIp(). Gone with the object. Run its processes with LanPeer's `ns`. One at a time on
// the test LAN (tests that make one hold the CTest lock "lan_stranger_host").
inline QString lanStrangerHostIp() { return QStringLiteral("192.168.77.22"); }
class StrangerHost {
public:
    StrangerHost()
        : m_ns(qEnvironmentVariable("LAN_PEER_NS") + QStringLiteral("-s%1").arg(QCoreApplication::applicationPid()))
    {
        const QString peerNs = qEnvironmentVariable("LAN_PEER_NS");
        if (QFile::exists(QStringLiteral("/run/netns/") + m_ns)) // a leftover of a test that crashed
            QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), m_ns});
        const QString link = QStringLiteral("qs%1").arg(QCoreApplication::applicationPid() % 100000);
        m_ready = ip({QStringLiteral("netns"), QStringLiteral("add"), m_ns}) && !peerLink().isEmpty() &&
                  ip({QStringLiteral("-n"), peerNs, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("link"), peerLink(),
                      QStringLiteral("name"), link, QStringLiteral("type"), QStringLiteral("macvlan"), QStringLiteral("mode"),
                      QStringLiteral("bridge")}) &&
                  ip({QStringLiteral("-n"), peerNs, QStringLiteral("link"), QStringLiteral("set"), link, QStringLiteral("netns"), m_ns}) &&
                  ip({QStringLiteral("-n"), m_ns, QStringLiteral("addr"), QStringLiteral("add"), lanStrangerHostIp() + QStringLiteral("/24"),
                      QStringLiteral("dev"), link}) &&
                  ip({QStringLiteral("-n"), m_ns, QStringLiteral("link"), QStringLiteral("set"), link, QStringLiteral("up")}) &&
                  ip({QStringLiteral("-n"), m_ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}) &&
                  ip({QStringLiteral("-n"), m_ns, QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("224.0.0.0/4"),
                      QStringLiteral("dev"), link}) &&
                  // Its outgoing ports never take a number a test picked for a listener (scripts/isolated).
                  ip({QStringLiteral("netns"), QStringLiteral("exec"), m_ns, QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("echo '56000 65000' > /proc/sys/net/ipv4/ip_local_port_range")});
    }
    ~StrangerHost() { QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), m_ns}); }
    bool ready() const { return m_ready; }
    QString ns() const { return m_ns; }

private:
    static bool ip(const QStringList &args) { return QProcess::execute(QStringLiteral("ip"), args) == 0; }
    // The peer namespace's end of the test LAN.
    static QString peerLink()
    {
        QProcess list;
        list.start(QStringLiteral("ip"), {QStringLiteral("-n"), qEnvironmentVariable("LAN_PEER_NS"), QStringLiteral("-o"),
                                          QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("show")});
        if (!list.waitForFinished(5000)) return {};
        for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = line.simplified().split(QLatin1Char(' '));
            if (f.size() > 3 && f[3].startsWith(lanPeerIp() + QLatin1Char('/'))) return f[1];
        }
        return {};
    }
    QString m_ns;
    bool m_ready = false;
};

class LanPeer {
public:
    // Runs `fixture` in the peer namespace, or in `ns` (a StrangerHost's).
    LanPeer(const QString &fixture, const QStringList &args, const QString &ns = {})
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { std::fputs(m_process.readAllStandardError().constData(), stderr); });
        m_process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                                          ns.isEmpty() ? qEnvironmentVariable("LAN_PEER_NS") : ns,
                                                          QStringLiteral(QUENVAR_PEER_PYTHON),
                                                          QStringLiteral(QUENVAR_FIXTURES_DIR "/") + fixture} +
                                              args);
    }
    ~LanPeer() { stop(); }

    // Closing stdin ends the peer; it is killed if it lingers.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // Ends the peer at once, as a phone whose app is killed: the system closes its sockets.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Stops or continues the peer, as a phone whose app hangs for a while (its sockets stay up).
    void pause(bool paused) { ::kill(pid_t(m_process.processId()), paused ? SIGSTOP : SIGCONT); }

    void command(const QString &line) { m_process.write((line + QLatin1Char('\n')).toUtf8()); }
    // For peers that answer each command with "DONE <n>": returns once this one took effect.
    bool commandAndWait(const QString &line)
    {
        command(line);
        const QString done = QStringLiteral("DONE %1").arg(++m_commands);
        return waitFor([&](const QString &l) { return l == done; }).has_value();
    }

    QStringList lines() const { return m_lines; }
    int countStartingWith(const QString &prefix) const
    {
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(), [&](const QString &l) { return l.startsWith(prefix); }));
    }
    bool saw(const QString &line) const { return m_lines.contains(line); }

    // The first line (from the start) that matches, waiting for it up to the time-out.
    std::optional<QString> waitFor(const std::function<bool(const QString &)> &match, int timeoutMs = 5000)
    {
        std::optional<QString> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString &line : std::as_const(m_lines))
                    if (match(line)) {
                        found = line;
                        return true;
                    }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }
    std::optional<QString> waitForPrefix(const QString &prefix, int timeoutMs = 5000)
    {
        return waitFor([&](const QString &line) { return line.startsWith(prefix); }, timeoutMs);
    }

    // Text messages received on connection n, in order.
    QStringList texts(int n) const
    {
        const QString prefix = QStringLiteral("TEXT %1 ").arg(n);
        QStringList out;
        for (const QString &line : m_lines)
            if (line.startsWith(prefix)) out.append(line.mid(prefix.size()));
        return out;
    }
    bool waitForTexts(int n, qsizetype count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return texts(n).size() >= count; }, timeoutMs);
    }

private:
    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_buffer.left(end)));
            m_buffer.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    int m_commands = 0;
};

} // namespace quenvar::test
