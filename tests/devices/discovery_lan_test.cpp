// Broadcast discovery across the private test LAN: the probe as the phone receives it, replies
// with the sender's address in place of "ip", malformed datagrams, and a phone that falls silent.
#include "controller/desktop_controller.h"
#include "discovery/broadcast_discovery.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/held_port.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "lan_peer.h"
#include "support/rooms.h"
#include "support/test_options.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono_literals;

namespace {

const QString kDirected = QStringLiteral("192.168.77.255");

// The port the phone listens on for probes: this test's own, so that phones of tests running beside
// it neither hear its probes nor answer them.
quint16 discoveryPort()
{
    static const quint16 port = heldPort();
    return port;
}

QByteArray replyJson(const QString &id, const char *status = "ready")
{
    return QByteArray(R"({"deviceId":")") + id.toUtf8() + R"(","name":"Pixel 7","platform":"android",)" +
           R"("ip":"10.0.0.5","controlPort":8855,"status":")" + status +
           R"(","profile":{"width":1280,"height":720,"fps":30,"bitrateKbps":4000},"protocol":"1.0"})";
}

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    DesktopController controller{
        Platform{prefs, std::make_shared<MemorySecretStore>(), clock,
                 std::make_shared<FixedNetworkInterfaces>(QStringList{lanSelfIp()}, QList<QHostAddress>{QHostAddress(kDirected)}),
                 nullptr},
        options()};
    int notifications = 0;
    Rig() { QObject::connect(&controller, &DesktopController::changed, [this] { ++notifications; }); }
    static ControllerOptions options()
    {
        ControllerOptions o = test::freePreviewPortOptions();
        o.discoveryPort = discoveryPort();
        o.mdnsPort = heldPort();
        return o;
    }
    // The services start as at start-up (discovery's socket is bound); the periodic probe is left
    // to the test.
    void open() { QCoro::waitFor(test::servicesOf(controller).start(*prefs)); }
};

struct Probe {
    QString destination, sourceIp;
    int sourcePort = 0;
    QByteArray payload;
};

QList<Probe> probes(const LanPeer &peer)
{
    QList<Probe> out;
    for (const QString &line : peer.lines()) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 5 && f[0] == QLatin1String("PROBE"))
            out.append({f[1], f[2], f[3].toInt(), QByteArray::fromHex(f[4].toLatin1())});
    }
    return out;
}

std::unique_ptr<LanPeer> startPeer()
{
    auto peer = std::make_unique<LanPeer>(
        QStringLiteral("phone_discovery_peer.py"),
        QStringList{QStringLiteral("--ip"), lanPeerIp(), QStringLiteral("--directed"), kDirected, QStringLiteral("--port"),
                    QString::number(discoveryPort())});
    if (!peer->waitForPrefix(QStringLiteral("READY"))) return nullptr;
    return peer;
}

// A peer that answers every probe as the phone "pixel-7".
std::unique_ptr<LanPeer> startAnsweringPeer()
{
    auto peer = startPeer();
    if (!peer || !peer->commandAndWait(QStringLiteral("reply ") + replyJson(QStringLiteral("pixel-7")).toHex())) return nullptr;
    return peer;
}

} // namespace

class DiscoveryLanTest : public QObject {
    Q_OBJECT
private slots:
    void systemInterfacesOfTheLan();
    void probeReachesThePhoneOnEveryBroadcastAddress();
    void replyStoresTheSenderAddress();
    void malformedDatagramsAreDropped();
    void idleReplyRemovesTheDevice();
    void silentPhoneIsForgotten();
    void idFloodLeavesThePhoneListed();
    void disposeClosesTheSocket();
};

void DiscoveryLanTest::systemInterfacesOfTheLan()
{
    // This side of the test LAN has loopback and one veth address.
    SystemNetworkInterfaces system;
    QCOMPARE(system.ipv4Addresses(), QStringList{lanSelfIp()});
    QCOMPARE(system.broadcastAddresses(), QList<QHostAddress>{QHostAddress(kDirected)});
}

void DiscoveryLanTest::probeReachesThePhoneOnEveryBroadcastAddress()
{
    auto peer = startPeer();
    QVERIFY(peer);
    Rig rig;
    rig.controller.triggerDiscovery(); // not bound yet: sends nothing, raises nothing
    rig.open();
    const QStringList logsBefore = rig.controller.logs();
    const int notificationsBefore = rig.notifications;
    rig.controller.triggerDiscovery();
    QTRY_COMPARE(probes(*peer).size(), 2);
    QTest::qWait(100);
    const QList<Probe> got = probes(*peer);
    QCOMPARE(got.size(), 2);
    QStringList destinations;
    for (const Probe &p : got) {
        QCOMPARE(p.payload, QByteArray("QUENVAR_DISCOVER")); // 16 bytes, no NUL, no line end
        QCOMPARE(p.payload.size(), 16);
        QCOMPARE(p.sourceIp, lanSelfIp());
        QVERIFY(p.sourcePort != 0 && p.sourcePort != discoveryPort());
        destinations << p.destination;
    }
    QCOMPARE(got[0].sourcePort, got[1].sourcePort); // one socket
    destinations.sort();
    QCOMPARE(destinations, (QStringList{QStringLiteral("192.168.77.255"), QStringLiteral("255.255.255.255")}));
    QCOMPARE(rig.controller.logs(), logsBefore);
    QCOMPARE(rig.notifications, notificationsBefore);
}

void DiscoveryLanTest::replyStoresTheSenderAddress()
{
    auto peer = startAnsweringPeer();
    QVERIFY(peer);
    Rig rig;
    rig.open();
    rig.controller.triggerDiscovery();
    QTRY_COMPARE(rig.controller.devices().size(), 1);
    const DeviceEntryPtr entry = rig.controller.devices().first();
    QCOMPARE(entry->info.deviceId, QStringLiteral("pixel-7"));
    QCOMPARE(entry->info.ip, lanPeerIp()); // not the 10.0.0.5 the phone wrote
    QCOMPARE(entry->info.controlPort, 8855);
    QCOMPARE(entry->lastSeen, rig.clock->now());

    // Two seconds later the phone answers again: the same entry, refreshed.
    QTRY_COMPARE(rig.notifications, 2); // both probes (limited and directed) were answered
    rig.clock->advance(2s);
    rig.controller.triggerDiscovery();
    QTRY_COMPARE(rig.notifications, 4);
    QCOMPARE(rig.controller.devices().size(), 1);
    QCOMPARE(rig.controller.devices().first(), entry);
    QCOMPARE(entry->lastSeen, rig.clock->now());
}

void DiscoveryLanTest::malformedDatagramsAreDropped()
{
    auto peer = startPeer();
    QVERIFY(peer);
    Rig rig;
    rig.open();
    rig.controller.triggerDiscovery();
    QTRY_VERIFY(!probes(*peer).isEmpty());
    const int port = probes(*peer).first().sourcePort;
    const QStringList logsBefore = rig.controller.logs();

    QByteArray noIp = replyJson(QStringLiteral("a"));
    noIp.replace(R"("ip":"10.0.0.5",)", "");
    QByteArray badUtf8 = replyJson(QStringLiteral("b"));
    badUtf8.replace("Pixel 7", "Pixel \xC3\x28");
    QByteArray deep = replyJson(QStringLiteral("d"));
    deep.replace(R"("Pixel 7")", QByteArray(30'000, '[') + QByteArray(30'000, ']')); // 60 KB, 30,000 deep
    const QList<QByteArray> bad{"hello phone", "[1,2]", noIp, badUtf8, replyJson(QStringLiteral("c")) + "\xC3", "", deep};
    for (const QByteArray &datagram : bad)
        QVERIFY(peer->commandAndWait(QStringLiteral("sendto %1 %2 %3").arg(lanSelfIp()).arg(port).arg(QString::fromLatin1(datagram.toHex()))));
    // Sent last, arrives last: once it is listed, everything before it was read.
    QVERIFY(peer->commandAndWait(QStringLiteral("sendto %1 %2 %3").arg(lanSelfIp()).arg(port).arg(QString::fromLatin1(replyJson(QStringLiteral("good")).toHex()))));
    QTRY_COMPARE(rig.controller.devices().size(), 1);
    QCOMPARE(rig.controller.devices().first()->info.deviceId, QStringLiteral("good"));
    QCOMPARE(rig.notifications, 1);
    QCOMPARE(rig.controller.logs(), logsBefore);
}

void DiscoveryLanTest::idleReplyRemovesTheDevice()
{
    auto peer = startAnsweringPeer();
    QVERIFY(peer);
    Rig rig;
    rig.open();
    rig.controller.triggerDiscovery();
    QTRY_COMPARE(rig.controller.devices().size(), 1);
    QVERIFY(peer->commandAndWait(QStringLiteral("reply ") + replyJson(QStringLiteral("pixel-7"), "idle").toHex()));
    rig.controller.triggerDiscovery();
    QTRY_VERIFY(rig.controller.devices().isEmpty());
}

void DiscoveryLanTest::silentPhoneIsForgotten()
{
    auto peer = startAnsweringPeer();
    QVERIFY(peer);
    Rig rig;
    rig.open();
    rig.controller.triggerDiscovery();
    QTRY_COMPARE(rig.notifications, 2);
    QVERIFY(peer->commandAndWait(QStringLiteral("silent")));

    // The prune runs every 5 s; the phone is gone on the first pass more than 8 s after its reply.
    rig.clock->advance(5s);
    rig.controller.triggerDiscovery();
    QTest::qWait(200); // unanswered
    test::devicesOf(rig.controller).prune();
    QCOMPARE(rig.controller.devices().size(), 1);
    rig.clock->advance(3s);
    test::devicesOf(rig.controller).prune(); // exactly 8 s: not strictly earlier than the cut-off
    QCOMPARE(rig.controller.devices().size(), 1);
    rig.clock->advance(2s);
    test::devicesOf(rig.controller).prune();
    QVERIFY(rig.controller.devices().isEmpty());
}

void DiscoveryLanTest::idFloodLeavesThePhoneListed()
{
    auto peer = startAnsweringPeer();
    QVERIFY(peer);
    Rig rig;
    rig.open();
    rig.controller.triggerDiscovery();
    QTRY_COMPARE(rig.controller.devices().size(), 1);
    const int port = probes(*peer).first().sourcePort;

    // The phone's own address announces 20,000 more ids; the phone goes on answering the probes. A
    // host lists at most 4 ids without history: the phone and three of them.
    QVERIFY(peer->commandAndWait(QStringLiteral("flood %1 %2 20000 %3")
                                     .arg(lanSelfIp())
                                     .arg(port)
                                     .arg(QString::fromLatin1(replyJson(QStringLiteral("fake-{n}")).toHex()))));
    QTRY_COMPARE(rig.controller.devices().size(), 4);
    rig.clock->advance(2s);
    const int before = rig.notifications;
    rig.controller.triggerDiscovery();
    QTRY_VERIFY(rig.notifications > before);
    const DeviceEntryPtr phone = rig.controller.devices().first();
    QCOMPARE(phone->info.deviceId, QStringLiteral("pixel-7"));
    QCOMPARE(phone->lastSeen, rig.clock->now());
    QCOMPARE(rig.controller.devices().size(), 4);
    QCOMPARE(rig.controller.logs().filter(QStringLiteral("ids demais anunciados por ") + lanPeerIp()).size(), 1);
}

void DiscoveryLanTest::disposeClosesTheSocket()
{
    auto peer = startPeer();
    QVERIFY(peer);
    Rig rig;
    rig.open();
    rig.controller.triggerDiscovery();
    QTRY_COMPARE(probes(*peer).size(), 2);
    const int port = probes(*peer).first().sourcePort;

    rig.controller.dispose();
    rig.controller.triggerDiscovery();
    QVERIFY(peer->commandAndWait(QStringLiteral("sendto %1 %2 %3").arg(lanSelfIp()).arg(port).arg(QString::fromLatin1(replyJson(QStringLiteral("late")).toHex()))));
    QTest::qWait(200);
    QCOMPARE(probes(*peer).size(), 2);
    QVERIFY(rig.controller.devices().isEmpty());
}

QUENVAR_LAN_TEST_MAIN(DiscoveryLanTest)
#include "discovery_lan_test.moc"
