// A phone is the peer of its own control channel. On the private test LAN, with a second address of
// the peer namespace playing another host: that host's announcements and frames do not reach the
// phone's card or the picture; a phone whose announcements are lost stays while it answers pings;
// a silent one is disconnected; only the streaming phone can stop the preview; and bytes posted to
// the frame port from this machine never reach the MJPEG output in Wi-Fi mode.
#include "devices/control_channel.h"
#include "controller/desktop_controller.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/frame_sinks.h"
#include "doubles/held_port.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "lan_peer.h"
#include "media/media_path.h"
#include "media/frame_record.h"
#include "support/rooms.h"
#include "support/test_options.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono_literals;

namespace {

const QString kPhoneId = QStringLiteral("sim-phone-1");
const QString kDirected = QStringLiteral("192.168.77.255");
const QByteArray kStopStream = R"({"type":"stopStream","payload":{}})";

// The ports of this test in the peer namespace (the desktop's: appFramePort, appMjpegPort): the two
// phones' control ports and the port the stranger hears probes on.
quint16 phonePort()
{
    static const quint16 port = heldPort();
    return port;
}
quint16 secondPhonePort()
{
    static const quint16 port = heldPort();
    return port;
}
quint16 discoveryPort()
{
    static const quint16 port = heldPort();
    return port;
}

// The simulated phone at the peer address, control port `port`, streaming 20 frames a second.
std::unique_ptr<LanPeer> simulator(const QString &id = kPhoneId, int port = phonePort(), const QStringList &extra = {})
{
    auto peer = std::make_unique<LanPeer>(
        QStringLiteral("phone_simulator.py"),
        QStringList{QStringLiteral("--id"), id, QStringLiteral("--ip"), lanPeerIp(), QStringLiteral("--control-port"),
                    QString::number(port), QStringLiteral("--no-broadcast"), QStringLiteral("--fps"), QStringLiteral("20")} +
            extra);
    if (!peer->waitForPrefix(QStringLiteral("EVENT ready"))) return nullptr;
    return peer;
}

// Another host on the LAN (the stranger's address) that answers the probe with whatever it is told.
std::unique_ptr<LanPeer> startStranger()
{
    auto peer = std::make_unique<LanPeer>(QStringLiteral("phone_discovery_peer.py"),
                                          QStringList{QStringLiteral("--ip"), lanStrangerIp(), QStringLiteral("--directed"), kDirected,
                                                      QStringLiteral("--port"), QString::number(discoveryPort())});
    if (!peer->waitForPrefix(QStringLiteral("READY"))) return nullptr;
    return peer;
}

// A broadcast reply from another host that names the simulated phone's id.
QByteArray spoofedReply(const QByteArray &status)
{
    return QByteArray(R"({"deviceId":"sim-phone-1","name":"Not a phone","platform":"android","ip":"192.168.77.21",)") +
           R"("controlPort":8855,"status":")" + status +
           R"(","profile":{"width":640,"height":360,"fps":15,"bitrateKbps":4000},"protocol":"1.0"})";
}

// What an MJPEG client (OBS) receives from the MJPEG server.
struct MjpegReader {
    QTcpSocket socket;
    QByteArray bytes;
    MjpegReader()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { bytes += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, appMjpegPort());
        socket.waitForConnected(3000);
        socket.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(appMjpegPort()) + "\r\n\r\n");
    }
};

// A controller that was never started (nothing of its own on the wire unless a test says so), on
// a machine whose one address is this side of the test LAN.
struct Rig {
    QList<QByteArray> published; // every frame that became the latest one
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    DesktopController controller;
    // On the media thread: each frame is handed to this thread for `published`.
    test::CallbackSink publishing{[this](const QByteArray &frame, qint64) {
        QMetaObject::invokeMethod(&controller, [this, frame] { published.append(frame); }, Qt::QueuedConnection);
    }};

    // Broadcast discovery, mDNS and the MJPEG server up, as after start-up; the periodic work (the
    // probe, pings, prune) is left to the test.
    void servicesUp() { QCoro::waitFor(test::servicesOf(controller).start(*prefs)); }

    static ControllerOptions options()
    {
        ControllerOptions o = appPortOptions();
        o.discoveryPort = discoveryPort();
        return o;
    }
    explicit Rig(ControllerOptions o = options())
        : controller(Platform{prefs, std::make_shared<MemorySecretStore>(), clock,
                              std::make_shared<FixedNetworkInterfaces>(QStringList{lanSelfIp()},
                                                                       QList<QHostAddress>{QHostAddress(kDirected)}),
                              nullptr},
                     o)
    {
        test::mediaOf(controller).addSink(&publishing);
    }
    ~Rig()
    {
        test::mediaOf(controller).removeSink(&publishing);
        controller.dispose();
        QTest::qWait(5);
    }

    DeviceEntryPtr entry(const QString &id = kPhoneId) const
    {
        for (const auto &e : controller.devices())
            if (e->info.deviceId == id) return e;
        return nullptr;
    }
    QStringList messages() const
    {
        QStringList out;
        for (const QString &line : controller.logs()) out.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
        return out;
    }
    bool connectPhone(const QString &id, qint64 port)
    {
        test::devicesOf(controller).announce(lanPhoneInfo(id, port), lanPeerIp());
        controller.connectDevice(id);
        const DeviceEntryPtr e = entry(id);
        // Open, and the phone's own "deviceInfo" has arrived.
        return QTest::qWaitFor([&] { return e->channel && e->channel->isOpen() && e->info.name != QLatin1String("Pixel"); }, 5000);
    }
    // The phone made active, connected, told to stream, and its frames arriving.
    bool streamFrom(const QString &id = kPhoneId, qint64 port = phonePort())
    {
        controller.selectDevice(id);
        if (!connectPhone(id, port)) return false;
        controller.startStreamNow();
        return QTest::qWaitFor([&] { return test::mediaOf(controller).frameSeq() >= 3; }, 10000);
    }
    bool framesGoOn()
    {
        const qint64 seq = test::mediaOf(controller).frameSeq();
        return QTest::qWaitFor([&] { return test::mediaOf(controller).frameSeq() >= seq + 3; }, 5000);
    }
    bool anyPublishedStartsWith(const QByteArray &marker) const
    {
        return std::any_of(published.begin(), published.end(), [&](const QByteArray &f) { return f.startsWith(marker); });
    }
};

} // namespace

class PeersLanTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(addLanStranger(), "a second address in the peer namespace"); }

    // Another host answers the probe with the streaming phone's id: ignored, logged once a minute.
    void spoofedAnnouncementNeitherMovesNorClosesThePhone_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("ready: would move the card") << QByteArray("ready");
        QTest::newRow("offline: would close the phone") << QByteArray("offline");
        QTest::newRow("idle: would close the phone") << QByteArray("idle");
    }
    void spoofedAnnouncementNeitherMovesNorClosesThePhone()
    {
        QFETCH(QByteArray, status);
        auto phone = simulator();
        QVERIFY(phone);
        const auto host = startStranger();
        QVERIFY(host);
        LanPeer &stranger = *host;
        Rig rig;
        rig.servicesUp();
        MjpegReader obs;
        QVERIFY(rig.streamFrom());
        const DeviceEntryPtr entry = rig.entry();

        const QByteArray spoof = spoofedReply(status);
        QVERIFY(stranger.commandAndWait(QStringLiteral("reply ") + QString::fromLatin1(spoof.toHex())));
        const QString ignored = QStringLiteral("anuncio de outro endereco ignorado: sim-phone-1 de ") + lanStrangerIp();
        auto probes = [&] {
            const QStringList lines = stranger.lines();
            return int(std::count_if(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith(QStringLiteral("PROBE ")); }));
        };
        // Each probe reaches the stranger twice (limited and directed broadcast): four replies.
        rig.controller.triggerDiscovery();
        rig.controller.triggerDiscovery();
        QTRY_COMPARE(probes(), 4);
        QTRY_VERIFY(rig.messages().contains(ignored));
        QTest::qWait(200);
        QCOMPARE(rig.messages().count(ignored), 1);
        rig.clock->advance(60s);
        rig.controller.triggerDiscovery();
        QTRY_COMPARE(rig.messages().count(ignored), 2);

        QCOMPARE(rig.controller.devices().size(), 1);
        QCOMPARE(rig.controller.activeDevice(), entry);
        QCOMPARE(entry->info.ip, lanPeerIp());
        QCOMPARE(entry->info.name, QStringLiteral("Simulated Phone"));
        QVERIFY(entry->connected && entry->channel && entry->channel->isOpen());
        QVERIFY(rig.controller.state().previewEnabled);
        QVERIFY(rig.framesGoOn());
        QVERIFY(!phone->saw(QStringLiteral("EVENT control-closed")));

        // Its frames are refused and never reach the picture nor OBS.
        LanPeer frames(QStringLiteral("lan_stranger.py"), {QStringLiteral("frames"), lanStrangerIp(), lanSelfIp(),
                                                          QString::number(appFramePort()), QStringLiteral("10")});
        QVERIFY(frames.waitForPrefix(QStringLiteral("CLOSED")));
        QVERIFY(rig.messages().contains(QStringLiteral("frame client recusado: ") + lanStrangerIp()));
        QVERIFY(rig.framesGoOn());
        QVERIFY(!rig.anyPublishedStartsWith("STRANGER"));
        QTRY_VERIFY(obs.bytes.count("\r\n\r\n\xff\xd8") >= 3);
        QVERIFY(!obs.bytes.contains("STRANGER"));

        rig.controller.stopStreamNow();
        QVERIFY(phone->waitForPrefix(QStringLiteral("RECV ") + QString::fromLatin1(kStopStream)));
    }

    // No announcement reaches the desktop for 30 s (a controller that never probes): the phone
    // answers the pings, so it stays listed and streaming, may reconnect its stream, and stops.
    void phoneWithLostAnnouncementsStaysListedStreamingAndStoppable()
    {
        auto phone = simulator();
        QVERIFY(phone);
        Rig rig;
        QVERIFY(rig.streamFrom());
        const DeviceEntryPtr entry = rig.entry();
        const qint64 seq = test::mediaOf(rig.controller).frameSeq();
        for (int second = 3; second <= 30; second += 3) {
            rig.clock->advance(3s);
            test::devicesOf(rig.controller).sendPings();
            QTRY_COMPARE(entry->unansweredPings, 0); // its pong
            test::devicesOf(rig.controller).prune();
            QCOMPARE(rig.controller.activeDevice(), entry);
            QVERIFY(entry->connected);
        }
        QVERIFY(rig.controller.state().previewEnabled);
        QTRY_VERIFY(test::mediaOf(rig.controller).frameSeq() > seq); // frames go on (the loop above may take less than a frame)

        // Its own reconnect to the frame port is taken; a second "Conectar" opens nothing.
        // The phone is asked to stream again, as after its channel reopens.
        Json again = Json::object();
        again["port"] = appFramePort();
        again["transport"] = "wifi_tcp";
        again["ip"] = toStd(lanSelfIp());
        DeviceSet::send(entry, ControlMessage(ControlCommandType::startStream, std::move(again)));
        QTRY_COMPARE(rig.messages().count(QStringLiteral("frame client conectado: ") + lanPeerIp()), 2);
        QVERIFY(rig.framesGoOn());
        rig.controller.connectDevice(kPhoneId);
        QTest::qWait(100);
        QCOMPARE(phone->lines().count(QStringLiteral("EVENT control-connected")), 1);

        rig.controller.stopStreamNow();
        QVERIFY(!rig.controller.state().previewEnabled);
        QVERIFY(phone->waitForPrefix(QStringLiteral("RECV ") + QString::fromLatin1(kStopStream)));
    }

    // A phone that stops answering is disconnected once three pings really sent went unanswered
    // over 6 s or more, by the ping tick that follows, and then pruned by the usual rule. Time in
    // which no ping was sent (a stalled event loop, a suspend) counts for nothing.
    void silentPhoneIsDisconnected()
    {
        auto phone = simulator(kPhoneId, phonePort(), {QStringLiteral("--misbehave"), QStringLiteral("stall")});
        QVERIFY(phone);
        Rig rig;
        rig.controller.selectDevice(kPhoneId);
        QVERIFY(rig.connectPhone(kPhoneId, phonePort()));
        const DeviceEntryPtr entry = rig.entry();

        rig.clock->advance(60s);
        test::devicesOf(rig.controller).prune();
        QVERIFY(entry->connected);
        for (int ping = 1; ping <= 3; ++ping) {
            test::devicesOf(rig.controller).sendPings();
            QVERIFY(entry->connected);
            rig.clock->advance(3s);
        }
        QVERIFY(phone->waitForPrefix(QStringLiteral("RECV {\"type\":\"ping\"")));
        test::devicesOf(rig.controller).sendPings();
        QVERIFY(!entry->connected);
        QVERIFY(!entry->channel);
        QVERIFY(rig.messages().contains(QStringLiteral("sem resposta do celular: sim-phone-1")));
        // The active phone: the app tries to bring it back.
        QCOMPARE(rig.controller.state().streamStatus, QStringLiteral("reconectando..."));
        QVERIFY(phone->waitForPrefix(QStringLiteral("EVENT control-closed")));
        // Its last announcement (its "deviceInfo") is more than 8 s old, and it does not stream.
        test::devicesOf(rig.controller).prune();
        QVERIFY(rig.controller.devices().isEmpty());
    }

    // The desktop's event loop stalls for 12 s while a healthy phone streams: the ticks that were
    // due run first, before the pong that came meanwhile is read. The phone is not dropped.
    void stallOfTheDesktopDropsNoHealthyPhone()
    {
        auto phone = simulator();
        QVERIFY(phone);
        Rig rig;
        QVERIFY(rig.streamFrom());
        const DeviceEntryPtr entry = rig.entry();
        for (int second = 3; second <= 9; second += 3) {
            rig.clock->advance(3s);
            test::devicesOf(rig.controller).sendPings();
            QTRY_COMPARE(entry->unansweredPings, 0);
        }
        test::devicesOf(rig.controller).sendPings(); // its pong is on the way when the loop stalls
        rig.clock->advance(12s);
        test::devicesOf(rig.controller).prune();
        test::devicesOf(rig.controller).sendPings();
        QVERIFY(entry->connected);
        QCOMPARE(rig.controller.activeDevice(), entry);
        QTRY_COMPARE(entry->unansweredPings, 0);
        rig.clock->advance(3s);
        test::devicesOf(rig.controller).sendPings();
        QVERIFY(entry->connected);
        QVERIFY(rig.framesGoOn());
        QVERIFY(!rig.messages().contains(QStringLiteral("sem resposta do celular: sim-phone-1")));
    }

    // Before "Conectar", another host answers the probe with the listed phone's id, "ready" (to move
    // the card) then "offline" (to remove it): the card stays at the phone's address and says that
    // two addresses claim it; "Conectar" reaches the real phone; the host's frames are refused.
    void strangerCannotTakeAnUnconnectedCard()
    {
        auto phone = simulator();
        QVERIFY(phone);
        const auto host = startStranger();
        QVERIFY(host);
        LanPeer &stranger = *host;
        Rig rig;
        rig.servicesUp();
        MjpegReader obs;
        test::devicesOf(rig.controller).announce(lanPhoneInfo(kPhoneId, phonePort()), lanPeerIp()); // the phone's own reply
        const DeviceEntryPtr entry = rig.entry();
        const QString ignored = QStringLiteral("anuncio de outro endereco ignorado: sim-phone-1 de ") + lanStrangerIp();
        for (const QByteArray status : {QByteArray("ready"), QByteArray("offline")}) {
            QVERIFY(stranger.commandAndWait(QStringLiteral("reply ") + QString::fromLatin1(spoofedReply(status).toHex())));
            const int before = int(stranger.lines().filter(QStringLiteral("PROBE ")).size());
            rig.controller.triggerDiscovery();
            QTRY_COMPARE(stranger.lines().filter(QStringLiteral("PROBE ")).size(), before + 2);
            QTRY_VERIFY(rig.messages().contains(ignored));
            QTest::qWait(100);
            QCOMPARE(rig.entry(), entry);
            QCOMPARE(entry->info.ip, lanPeerIp());
            QCOMPARE(entry->info.name, QStringLiteral("Pixel"));
            QVERIFY(entry->rivalSeen);
        }
        QCOMPARE(rig.messages().count(ignored), 1);

        QVERIFY(rig.streamFrom());
        QVERIFY(phone->saw(QStringLiteral("EVENT control-connected")));
        LanPeer frames(QStringLiteral("lan_stranger.py"), {QStringLiteral("frames"), lanStrangerIp(), lanSelfIp(),
                                                          QString::number(appFramePort()), QStringLiteral("10")});
        QVERIFY(frames.waitForPrefix(QStringLiteral("CLOSED")));
        QVERIFY(rig.messages().contains(QStringLiteral("frame client recusado: ") + lanStrangerIp()));
        QVERIFY(rig.framesGoOn());
        QVERIFY(!rig.anyPublishedStartsWith("STRANGER"));
        QTRY_VERIFY(obs.bytes.count("\r\n\r\n\xff\xd8") >= 3);
        QVERIFY(!obs.bytes.contains("STRANGER"));
    }

    // A phone on two networks reports, over its own channel, the address it streams from, which is
    // not its channel's: its frames from there are taken. Without that report they are refused.
    void framesFromTheAddressThePhoneReports_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("reported in its deviceInfo: taken") << true;
        QTest::newRow("not reported: refused") << false;
    }
    void framesFromTheAddressThePhoneReports()
    {
        QFETCH(bool, reported);
        auto phone = simulator(kPhoneId, phonePort(),
                               reported ? QStringList{QStringLiteral("--report-ip"), lanStrangerIp()} : QStringList{});
        QVERIFY(phone);
        Rig rig;
        rig.servicesUp();
        MjpegReader obs;
        QVERIFY(rig.streamFrom());
        QCOMPARE(rig.entry()->info.ip, lanPeerIp()); // the channel's address stays the card's
        LanPeer frames(QStringLiteral("lan_stranger.py"), {QStringLiteral("frames"), lanStrangerIp(), lanSelfIp(),
                                                          QString::number(appFramePort()), QStringLiteral("10")});
        QVERIFY(frames.waitForPrefix(QStringLiteral("CLOSED")));
        if (!reported) {
            QVERIFY(rig.messages().contains(QStringLiteral("frame client recusado: ") + lanStrangerIp()));
            QVERIFY(!rig.anyPublishedStartsWith("STRANGER"));
            return;
        }
        QVERIFY(rig.messages().contains(QStringLiteral("frame client conectado: ") + lanStrangerIp()));
        // Its connection replaced the phone's first one: its last frame stays the latest.
        QTRY_VERIFY(rig.controller.latestFrame().startsWith("STRANGER 10 "));
        QTRY_VERIFY(obs.bytes.contains("STRANGER"));
    }

    // A host that accepts the connection but never completes the WebSocket handshake: after the
    // handshake time (here a short one) the entry is back to not connected, as after a refused
    // connection.
    void handshakeNeverCompleted()
    {
        LanPeer sink(QStringLiteral("lan_stranger.py"), {QStringLiteral("sink"), lanPeerIp()});
        const auto listening = sink.waitForPrefix(QStringLiteral("LISTENING "));
        QVERIFY(listening);
        ControllerOptions options = Rig::options();
        options.handshakeTimeout = std::chrono::milliseconds(300);
        Rig rig(options);
        test::devicesOf(rig.controller).announce(lanPhoneInfo(kPhoneId, listening->section(QLatin1Char(' '), 1).toInt()), lanPeerIp());
        int notifications = 0;
        QObject::connect(&rig.controller, &DesktopController::changed, [&] { ++notifications; });
        QElapsedTimer elapsed;
        elapsed.start();
        rig.controller.connectDevice(kPhoneId);
        const QStringList logsBefore = rig.controller.logs(); // the pin's line, nothing of the time-out
        QVERIFY(sink.waitForPrefix(QStringLiteral("OPEN")));
        const DeviceEntryPtr entry = rig.entry();
        QTRY_VERIFY_WITH_TIMEOUT(!entry->connected, 5000);
        QVERIFY2(elapsed.elapsed() >= 250, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(!entry->channel);
        QCOMPARE(notifications, 2); // the connect, then the loss
        QCOMPARE(rig.controller.logs(), logsBefore);
    }

    // "udpStatus" "stopped" from a phone ends the preview only when that phone is the active one.
    void stoppedEndsThePreviewOnlyFromTheActivePhone_data()
    {
        QTest::addColumn<QString>("reporter");
        QTest::addColumn<bool>("previewStops");
        QTest::newRow("another connected phone") << "sim-phone-2" << false;
        QTest::newRow("the active phone") << "sim-phone-1" << true;
    }
    void stoppedEndsThePreviewOnlyFromTheActivePhone()
    {
        QFETCH(QString, reporter);
        QFETCH(bool, previewStops);
        auto active = simulator();
        auto other = simulator(QStringLiteral("sim-phone-2"), secondPhonePort());
        QVERIFY(active && other);
        Rig rig;
        QVERIFY(rig.connectPhone(QStringLiteral("sim-phone-2"), secondPhonePort()));
        QVERIFY(rig.streamFrom());

        // Each simulator answers "stopStream" with "udpStatus" ok "stopped" (as the phone left by
        // "Tornar ativo" on another one does).
        test::devicesOf(rig.controller).send(reporter, ControlMessage(ControlCommandType::stopStream));
        QTRY_VERIFY(rig.messages().contains(QStringLiteral("udpStatus ok=true msg=stopped")));
        QCOMPARE(rig.controller.state().previewEnabled, !previewStops);
        if (!previewStops) QVERIFY(rig.framesGoOn());
    }

    // From this machine, in Wi-Fi mode, nothing posted to the frame port reaches the picture.
    void loopbackNeverReachesTheOutputInWifi_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray jpeg = "LOOPBACK\xff\xd8 not the phone";
        QTest::newRow("valid records") << frameRecord(jpeg) + frameRecord(jpeg);
        QTest::newRow("HTTP POST of a record")
            << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:54567\r\nContent-Length: 28\r\n\r\n") + frameRecord(jpeg);
    }
    void loopbackNeverReachesTheOutputInWifi()
    {
        QFETCH(QByteArray, bytes);
        auto phone = simulator();
        QVERIFY(phone);
        Rig rig;
        rig.servicesUp();
        MjpegReader obs;
        QCOMPARE(rig.controller.state().transportMode, QStringLiteral("wifi_tcp"));
        QVERIFY(rig.streamFrom());

        QTcpSocket local;
        local.connectToHost(QHostAddress::LocalHost, appFramePort());
        QVERIFY(local.waitForConnected(2000));
        local.write(bytes);
        QTRY_VERIFY(rig.messages().contains(QStringLiteral("frame client recusado: 127.0.0.1")));
        QTRY_COMPARE(local.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(rig.framesGoOn());
        QVERIFY(!rig.anyPublishedStartsWith("LOOPBACK"));
        QTRY_VERIFY(obs.bytes.count("\r\n\r\n\xff\xd8") >= 3);
        QVERIFY(!obs.bytes.contains("LOOPBACK"));
        QCOMPARE(rig.controller.state().previewStatus, QStringLiteral("preview ativo"));
    }
};

QUENVAR_LAN_TEST_MAIN(PeersLanTest)
#include "peers_lan_test.moc"
