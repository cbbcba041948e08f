// Stream control against a phone on the private test LAN: the "startStream" it receives (transport,
// address chosen), the stop rules, and a simulated phone that streams its frames to the address it
// was given.
#include "controller/desktop_controller.h"
#include "devices/lan_peer.h"
#include "media_doubles.h"
#include "doubles/held_port.h"
#include "support/rooms.h"
#include "support/test_options.h"

#include <QTcpSocket>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;

namespace {

// The simulated phone's control port in the peer namespace (the desktop's: appFramePort, appMjpegPort).
quint16 phonePort()
{
    static const quint16 port = heldPort();
    return port;
}

const QString kStopStream = QStringLiteral(R"({"type":"stopStream","payload":{}})");
// What the active phone hears first on each channel that opens: the camera as the window shows it.
const QStringList kCameraSettings{QStringLiteral(R"({"type":"setZoom","payload":{"level":1.0}})"),
                                  QStringLiteral(R"({"type":"setQuality","payload":{"preset":"medium"}})")};

QStringList messages(const DesktopController &c)
{
    QStringList out;
    for (const QString &line : c.logs()) out.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
    return out;
}

// The adb runs asked for, each answered at once with success.
class RecordedAdb final : public ProcessRunner {
public:
    QCoro::Task<int> run(const QString &program, const QStringList &arguments) override
    {
        calls.append(QStringList{program} + arguments);
        co_return 0;
    }
    QList<QStringList> calls;
};

// A controller that was never started (no discovery on the wire), with the machine's real interfaces
// so the address is chosen from what the LAN really has.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordedAdb> adb = std::make_shared<RecordedAdb>();
    DesktopController controller{Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(), clock,
                                          std::make_shared<SystemNetworkInterfaces>(), adb},
                                 appPortOptions()};
    ~Rig()
    {
        controller.dispose();
        QTest::qWait(5);
    }
    // Registers the phone listening on `port`, makes it active and opens its control channel.
    void activePhone(qint64 port)
    {
        test::devicesOf(controller).announce(lanPhoneInfo(QStringLiteral("phone-1"), port), lanPeerIp());
        controller.selectDevice(QStringLiteral("phone-1"));
        controller.connectDevice(QStringLiteral("phone-1"));
    }
};

int listeningPort(LanPeer &peer)
{
    const auto line = peer.waitForPrefix(QStringLiteral("LISTENING "));
    return line ? line->section(QLatin1Char(' '), 1).toInt() : 0;
}

} // namespace

class StreamControlLanTest : public QObject {
    Q_OBJECT
private slots:
    void startStream_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("ip");
        // The phone is at 192.168.77.20: the desktop's address in that /24 is chosen.
        QTest::newRow("wifi_tcp") << "wifi_tcp" << lanSelfIp();
        QTest::newRow("wifi_udp") << "wifi_udp" << lanSelfIp();
        QTest::newRow("usb: the phone's own loopback") << "usb" << "127.0.0.1";
    }
    void startStream()
    {
        QFETCH(QString, transport);
        QFETCH(QString, ip);
        LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
        const int port = listeningPort(peer);
        QVERIFY(port > 0);
        Rig rig;
        rig.activePhone(port);
        QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
        rig.controller.setTransportMode(transport);

        rig.controller.startStreamNow();
        QVERIFY(peer.waitForTexts(1, 3));
        QCOMPARE(peer.texts(1), kCameraSettings + QStringList{QStringLiteral(R"({"type":"startStream","payload":{"port":%1,"transport":")").arg(appFramePort()) +
                                                              transport + QStringLiteral(R"(","ip":")") + ip + QStringLiteral(R"("}})")});
        QVERIFY(rig.controller.state().previewEnabled);
        QCOMPARE(messages(rig.controller).last(),
                 QStringLiteral("startPreview payload={port: %1, transport: %2, ip: %3}").arg(appFramePort()).arg(transport, ip));
        QVERIFY(!messages(rig.controller).join('\n').contains(QStringLiteral("targetIpOverride ignorado")));

        // Stopping from the button tells the phone; once off, the button still does.
        rig.controller.stopStreamNow();
        QVERIFY(!rig.controller.state().previewEnabled);
        QVERIFY(peer.waitForTexts(1, 4));
        QCOMPARE(peer.texts(1).last(), kStopStream);
        rig.controller.stopStreamNow();
        QVERIFY(peer.waitForTexts(1, 5));
        QCOMPARE(peer.texts(1).last(), kStopStream);
        QCOMPARE(rig.controller.state().previewStatus, QStringLiteral("preview desligado"));
    }

    // The phone reporting "stopped", or leaving the registry, ends streaming without a stop message.
    void endsWithoutStopMessage_data()
    {
        QTest::addColumn<bool>("phoneReportsStopped");
        QTest::newRow("udpStatus stopped") << true;
        QTest::newRow("active phone said idle on its channel") << false;
    }
    void endsWithoutStopMessage()
    {
        QFETCH(bool, phoneReportsStopped);
        LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
        const int port = listeningPort(peer);
        Rig rig;
        rig.activePhone(port);
        QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
        rig.controller.startStreamNow();
        QVERIFY(peer.waitForTexts(1, 3));
        QVERIFY(rig.controller.state().previewEnabled);

        if (phoneReportsStopped) {
            peer.command(QStringLiteral(R"(send {"type":"udpStatus","payload":{"ok":true,"message":"stopped"}})"));
        } else {
            // Only the phone's own channel may remove a connected phone.
            DeviceInfo idle = lanPhoneInfo(QStringLiteral("phone-1"), port);
            idle.status = DeviceStatus::idle;
            peer.command(QStringLiteral("send ") +
                         compactText(Json{{"type", "deviceInfo"}, {"payload", Json{{"device", idle.toJson()}}}}));
        }
        QTRY_VERIFY(!rig.controller.state().previewEnabled);
        QCOMPARE(rig.controller.state().previewStatus, QStringLiteral("preview desligado"));
        QCOMPARE(rig.controller.state().streamStatus, QStringLiteral("stream parado"));
        QTRY_VERIFY(rig.controller.latestFrame().isNull());
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, appFramePort());
        QVERIFY(!late.waitForConnected(1000));
        QTest::qWait(200);
        QCOMPARE(peer.texts(1).size(), 3); // the camera's settings and the start message
    }

    // The simulated phone streams real JPEG frames from its LAN address to the address it was sent;
    // another machine on the LAN cannot replace them.
    void phoneStreamsToTheChosenAddress_othersAreRefused()
    {
        LanPeer phone(QStringLiteral("phone_simulator.py"),
                      {QStringLiteral("--ip"), lanPeerIp(), QStringLiteral("--control-port"), QString::number(phonePort()),
                       QStringLiteral("--no-broadcast"), QStringLiteral("--fps"), QStringLiteral("20")});
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        Rig rig;
        rig.activePhone(phonePort());
        rig.controller.startStreamNow();
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT streaming %1 %2").arg(lanSelfIp()).arg(appFramePort())));
        QTRY_VERIFY(test::mediaOf(rig.controller).frameSeq() >= 3);
        QVERIFY(rig.controller.latestFrame().startsWith("\xff\xd8"));
        QVERIFY(messages(rig.controller).contains(QStringLiteral("frame client conectado: ") + lanPeerIp()));
        QCOMPARE(rig.controller.state().previewStatus, QStringLiteral("preview ativo"));
        QVERIFY(rig.controller.state().framesArriving);

        // This machine's own LAN address is neither loopback nor the phone's.
        QTcpSocket intruder;
        intruder.bind(QHostAddress(lanSelfIp()));
        intruder.connectToHost(QHostAddress(lanSelfIp()), appFramePort());
        QVERIFY(intruder.waitForConnected(2000));
        QTRY_VERIFY(messages(rig.controller).contains(QStringLiteral("frame client recusado: ") + lanSelfIp()));
        const qint64 seq = test::mediaOf(rig.controller).frameSeq();
        QTRY_VERIFY(test::mediaOf(rig.controller).frameSeq() >= seq + 3);
        QCOMPARE(rig.controller.state().previewStatus, QStringLiteral("preview ativo"));

        rig.controller.stopStreamNow();
        QVERIFY(phone.waitForPrefix(QStringLiteral("RECV ") + kStopStream));
    }

    // The wall clock steps while the phone streams (an NTP correction after resume, a hardware clock
    // kept in local time): the channel's silence and the announcements' age are measured on the
    // monotonic clock, so the channel stays open and the frames go on to the preview and a reader.
    // A real silence (pings sent and not answered) still closes the channel, as the last row shows.
    void clockStep_streamGoesOn_data()
    {
        QTest::addColumn<int>("wallStepMinutes");
        QTest::addColumn<int>("pingRounds"); // 3 s apart, without a turn of the event loop: no answer
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("wall clock +1 h") << 60 << 1 << true;
        QTest::newRow("wall clock -1 h") << -60 << 1 << true;
        QTest::newRow("real silence: 3 pings over 9 s unanswered") << 0 << 4 << false;
    }
    void clockStep_streamGoesOn()
    {
        QFETCH(int, wallStepMinutes);
        QFETCH(int, pingRounds);
        QFETCH(bool, stillOpen);
        LanPeer phone(QStringLiteral("phone_simulator.py"),
                      {QStringLiteral("--ip"), lanPeerIp(), QStringLiteral("--control-port"), QString::number(phonePort()),
                       QStringLiteral("--no-broadcast"), QStringLiteral("--fps"), QStringLiteral("20")});
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        Rig rig;
        QVERIFY(!runTask(rig.controller.initialize()));
        rig.activePhone(phonePort());
        rig.controller.startStreamNow();
        QTRY_VERIFY(test::mediaOf(rig.controller).frameSeq() >= 3);
        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, appMjpegPort());
        QVERIFY(reader.waitForConnected(2000));
        reader.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(appMjpegPort()) + "\r\n\r\n");
        QByteArray body;
        connect(&reader, &QTcpSocket::readyRead, this, [&] { body += reader.readAll(); });
        QTRY_VERIFY(body.count("--frame") >= 2);

        rig.clock->stepWall(std::chrono::minutes(wallStepMinutes));
        // The periodic work pings every 3 s, each round after the silence check; one step of the clock
        // runs them all without a turn of the event loop, so no answer comes in between.
        rig.clock->advance(std::chrono::seconds(3) * pingRounds);
        test::devicesOf(rig.controller).prune();
        const DeviceEntryPtr entry = rig.controller.activeDevice();
        QCOMPARE(entry && entry->connected, stillOpen);
        if (!stillOpen) return;

        const qint64 seq = test::mediaOf(rig.controller).frameSeq();
        const qsizetype parts = body.count("--frame");
        QTRY_VERIFY(test::mediaOf(rig.controller).frameSeq() >= seq + 5);
        QTRY_VERIFY(body.count("--frame") >= parts + 5);
        QCOMPARE(rig.controller.state().previewStatus, QStringLiteral("preview ativo"));
        // The ping still went out, stamped with the stepped wall clock.
        const qint64 ts = epochMillis(rig.clock->wallNow());
        QVERIFY(phone.waitForPrefix(QStringLiteral(R"(RECV {"type":"ping","payload":{"ts":%1}})").arg(ts)));
    }

    // Streaming is on but no frame comes (USB not set up, a phone that cannot reach this machine):
    // the window never says the phone streams, and a few seconds on it says why. Another transport
    // chosen meanwhile, and USB set up while a stream over it waits, send the start again at once.
    void noFrameSaysWhy_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("reason");
        QTest::newRow("USB not set up") << "usb" << R"(nenhum quadro: configure o USB ("Configurar USB"))";
        QTest::newRow("Wi-Fi, the phone does not connect")
            << "wifi_tcp"
            << QStringLiteral("nenhum quadro: o celular nao alcanca este computador (%1) na porta %2; libere essa porta no firewall")
                   .arg(lanSelfIp())
                   .arg(appFramePort());
    }
    void noFrameSaysWhy()
    {
        QFETCH(QString, transport);
        QFETCH(QString, reason);
        LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
        const int port = listeningPort(peer);
        QVERIFY(port > 0);
        Rig rig;
        rig.controller.setTransportMode(transport);
        rig.activePhone(port);
        QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
        rig.controller.startStreamNow();
        QVERIFY(peer.waitForTexts(1, 3));
        QVERIFY(rig.controller.state().previewEnabled);
        QVERIFY(!rig.controller.state().framesArriving);

        rig.clock->advance(std::chrono::milliseconds(3999));
        QCOMPARE(rig.controller.state().previewStatus, QStringLiteral("aguardando quadros..."));
        rig.clock->advance(std::chrono::milliseconds(1));
        QCOMPARE(rig.controller.state().previewStatus, reason);
        QVERIFY(messages(rig.controller).contains(QStringLiteral("nenhum quadro do celular: ") + reason));
        QVERIFY(!rig.controller.state().framesArriving);
        QVERIFY(rig.controller.state().previewEnabled);

        const QString other = transport == QLatin1String("usb") ? QStringLiteral("wifi_tcp") : QStringLiteral("usb");
        const auto startOn = [](const QString &mode) {
            return QStringLiteral(R"("transport":"%1")").arg(mode);
        };
        rig.controller.setTransportMode(other);
        QVERIFY(peer.waitForTexts(1, 4));
        QVERIFY2(peer.texts(1).last().contains(startOn(other)), qPrintable(peer.texts(1).last()));
        if (other != QLatin1String("usb")) return;
        QVERIFY(!runTask(rig.controller.prepareUsbTransport()));
        QCOMPARE(rig.controller.state().usbStatus, QStringLiteral("USB: pronto"));
        QVERIFY(peer.waitForTexts(1, 5));
        QVERIFY2(peer.texts(1).last().contains(startOn(QStringLiteral("usb"))), qPrintable(peer.texts(1).last()));
        QCOMPARE(rig.adb->calls.size(), 2);
    }

    // The phone streaming over USB hangs up (its cable was pulled) and is brought back: adb's forward
    // and reverse are set up again before the start goes out, with the same transport.
    void usbPhoneComesBack()
    {
        LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
        const int port = listeningPort(peer);
        QVERIFY(port > 0);
        Rig rig;
        rig.controller.setTransportMode(QStringLiteral("usb"));
        rig.activePhone(port);
        QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
        rig.controller.startStreamNow();
        QVERIFY(peer.waitForTexts(1, 3));
        QVERIFY(rig.adb->calls.isEmpty()); // the user set adb up before

        peer.command(QStringLiteral("close"));
        const DeviceEntryPtr phone = rig.controller.activeDevice();
        QTRY_VERIFY(phone->resuming);
        const qsizetype logged = rig.controller.logs().size();
        rig.clock->advance(std::chrono::seconds(1)); // the back-off's first attempt
        QVERIFY(peer.waitForTexts(2, 3));
        const QString start = QStringLiteral(
            R"({"type":"startStream","payload":{"port":%1,"transport":"usb","ip":"127.0.0.1"}})").arg(appFramePort());
        const QString frames = QStringLiteral("tcp:%1").arg(appFramePort());
        QCOMPARE(peer.texts(2), kCameraSettings + QStringList{start});
        QCOMPARE(rig.adb->calls, (QList<QStringList>{{"adb", "forward", "tcp:8855", "tcp:8855"},
                                                     {"adb", "reverse", frames, frames}}));
        const QStringList after = messages(rig.controller).mid(logged);
        QVERIFY(after.indexOf(QStringLiteral("usb: pronto")) >= 0);
        QVERIFY(after.indexOf(QStringLiteral("usb: pronto")) <
                after.indexOf(QStringLiteral("startPreview payload={port: %1, transport: usb, ip: 127.0.0.1}").arg(appFramePort())));
        QVERIFY(!phone->resuming);
        QVERIFY(rig.controller.state().previewEnabled);
    }
};

QUENVAR_LAN_TEST_MAIN(StreamControlLanTest)
#include "stream_control_lan_test.moc"
