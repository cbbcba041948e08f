// The pairing token and the picture go only where the user confirmed the phone to be, against the
// phone simulator on the private test LAN and a stranger on a host of its own (its own namespace and
// hardware address) that claims the phone's id: while the phone is away, at the app's restart, when
// the phone is added by address, and when the phone really moved.
#include "devices/control_channel.h"
#include "devices/lan_peer.h"
#include "lan_desktop.h"
#include "media/media_path.h"
#include "mjpeg_reader.h"
#include "sent_frames.h"
#include "support/rooms.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;

namespace {

const QString kPhoneId = QStringLiteral("sim-phone-1");
const QString kToken = QStringLiteral("s3cret-77");
const QString kSimulator = QStringLiteral("phone_simulator.py");
const QString kHello = QStringLiteral(R"(RECV {"type":"hello")");

QStringList simulatorAt(const QString &ip)
{
    return QStringList{QStringLiteral("--ip"), ip, QStringLiteral("--width"), QStringLiteral("320"), QStringLiteral("--height"),
                       QStringLiteral("180"), QStringLiteral("--fps"), QStringLiteral("10")} +
           simulatorPorts();
}



struct Stores {
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    Stores() { secrets->values.insert(QStringLiteral("pairingTokens"), QStringLiteral(R"({"sim-phone-1":"s3cret-77"})")); }
};

struct Desktop : LanDesktop {
    explicit Desktop(const Stores &stores) : LanDesktop(stores.prefs, stores.secrets) {}
    DeviceEntryPtr phone() const { return device(kPhoneId); }
    bool identityLine(const QString &text) const
    {
        for (const QString &l : controller.identityEvents())
            if (l.endsWith(QStringLiteral("] ") + text)) return true;
        return false;
    }
    // Finds the phone at its address, connects it, makes it active and starts the stream.
    bool startStreamingFrom(const LanPeer &phone)
    {
        if (!QTest::qWaitFor([this] { return this->phone() && this->phone()->info.ip == lanPeerIp(); }, 8000)) return false;
        controller.connectDevice(kPhoneId);
        controller.selectDevice(kPhoneId);
        controller.startStreamNow();
        if (QTest::qWaitFor([&] { return sentFrameNumber(phone.lines(), controller.latestFrame()) > 0; }, 8000)) return true;
        // What the app and the phone saw, so that a failure names its cause.
        const QStringList said = phone.lines();
        qWarning().noquote() << "no frame from the phone. The app's log:\n" + controller.logs().join(QLatin1Char('\n')) +
                                    "\nThe phone's last lines:\n" + said.mid(qMax(0, said.size() - 30)).join(QLatin1Char('\n'));
        return false;
    }
};

// The stranger, as it claims the phone's id from its own host: a whole phone app (a control server
// that would take the token and stream), or only a discovery answer whose control port refuses
// connections or accepts them and never completes the handshake.
struct Stranger {
    StrangerHost host;
    std::optional<LanPeer> app;     // the simulator with the phone's id
    std::optional<LanPeer> sink;    // accepts, never answers
    std::optional<LanPeer> answers; // the discovery answer

    explicit Stranger(const QString &kind)
    {
        if (!host.ready()) return;
        if (kind == QLatin1String("app")) {
            app.emplace(kSimulator, simulatorAt(lanStrangerHostIp()), host.ns());
            m_ready = app->waitForPrefix(QStringLiteral("EVENT ready")).has_value();
            return;
        }
        quint16 port = 1; // nothing listens there: refused
        if (kind == QLatin1String("silent")) {
            sink.emplace(QStringLiteral("lan_stranger.py"), QStringList{QStringLiteral("sink"), lanStrangerHostIp()}, host.ns());
            const auto listening = sink->waitForPrefix(QStringLiteral("LISTENING "));
            if (!listening) return;
            port = quint16(listening->section(QLatin1Char(' '), 1).toUInt());
        }
        answers.emplace(QStringLiteral("phone_discovery_peer.py"),
                        QStringList{QStringLiteral("--ip"), lanStrangerHostIp(), QStringLiteral("--directed"),
                                    QStringLiteral("192.168.77.255"), QStringLiteral("--port"), QString::number(lanPorts().discovery)},
                        host.ns());
        const QByteArray reply = QStringLiteral(R"({"deviceId":"sim-phone-1","name":"Simulated Phone","platform":"android",)"
                                                R"("ip":"%1","controlPort":%2,"status":"ready",)"
                                                R"("profile":{"width":320,"height":180,"fps":10,"bitrateKbps":4000},"protocol":"1.0"})")
                                     .arg(lanStrangerHostIp())
                                     .arg(port)
                                     .toUtf8();
        m_ready = answers->waitForPrefix(QStringLiteral("READY")) &&
                  answers->commandAndWait(QStringLiteral("reply ") + QString::fromLatin1(reply.toHex()));
    }
    bool ready() const { return m_ready; }
    bool gotHello() const { return app && app->countStartingWith(kHello) > 0; }

private:
    bool m_ready = false;
};

const QString kClaim = QStringLiteral("anuncio de outro endereco ignorado: sim-phone-1 de ") + lanStrangerHostIp();

} // namespace

class PinTest : public QObject {
    Q_OBJECT

private slots:
    // The phone hangs up on a wrong token: the card says it was refused, whatever the phone announces
    // of itself. The right token, on the next connect, is answered and the card says so. Neither
    // token shows in the log.
    void pairingSaysWhatHappened()
    {
        LanPeer phone(kSimulator, simulatorAt(lanPeerIp()) + QStringList{QStringLiteral("--token"), kToken});
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        Stores stores;
        Desktop desktop(stores);
        QTRY_VERIFY_WITH_TIMEOUT(desktop.phone(), 8000);
        QCOMPARE(desktop.phone()->pairing, DeviceEntry::Pairing::none);

        desktop.controller.setPairingToken(kPhoneId, QStringLiteral("wrong-1"));
        desktop.controller.connectDevice(kPhoneId);
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT token-refused")));
        QTRY_COMPARE(desktop.phone()->pairing, DeviceEntry::Pairing::refused);
        QVERIFY(!desktop.phone()->connected);
        QVERIFY(!desktop.controller.logs().filter(QStringLiteral("token recusado: sim-phone-1")).isEmpty());

        desktop.controller.setPairingToken(kPhoneId, kToken);
        desktop.controller.connectDevice(kPhoneId);
        QTRY_COMPARE(desktop.phone()->pairing, DeviceEntry::Pairing::accepted);
        QVERIFY(desktop.phone()->connected);
        QCOMPARE(phone.countStartingWith(QStringLiteral("EVENT token-refused")), 1);
        QVERIFY(!desktop.controller.logs().filter(QStringLiteral("token aceito: sim-phone-1")).isEmpty());
        for (const QString &line : desktop.controller.logs()) {
            QVERIFY(!line.contains(QStringLiteral("wrong-1")));
            QVERIFY(!line.contains(kToken));
        }
    }

    // The streaming phone goes away (its app killed and started again 4 s later, or hung for 8 s
    // with its connections up) while a stranger claims its id: the stranger never gets a hello nor
    // reaches OBS, and the phone streams again within 10 s of its return.
    void strangerNeverGetsThePhone_data()
    {
        QTest::addColumn<QString>("away");
        QTest::addColumn<QString>("stranger");
        QTest::newRow("killed 4 s, stranger runs the app") << "killed" << "app";
        QTest::newRow("hung 8 s, stranger runs the app") << "hung" << "app";
        QTest::newRow("killed 4 s, stranger refuses connections") << "killed" << "refusing";
        QTest::newRow("killed 4 s, stranger accepts and stays silent") << "killed" << "silent";
    }
    void strangerNeverGetsThePhone()
    {
        QFETCH(QString, away);
        QFETCH(QString, stranger);
        Stores stores;
        Desktop desktop(stores);
        std::optional<LanPeer> phone(std::in_place, kSimulator, simulatorAt(lanPeerIp()));
        QVERIFY(desktop.startStreamingFrom(*phone));
        QVERIFY(phone->waitForPrefix(kHello + QStringLiteral(R"(,"payload":{"token":"s3cret-77"}})")));
        MjpegReader reader(lanPorts().mjpeg);
        QTRY_VERIFY_WITH_TIMEOUT(reader.partsSentBy(phone->lines(), 0) >= 2, 5000);

        Stranger claimer(stranger);
        QVERIFY2(claimer.ready(), "the stranger did not start");
        if (away == QLatin1String("killed")) {
            phone->kill();
        } else {
            phone->pause(true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(desktop.identityLine(kClaim), 6000);
        QTest::qWait(away == QLatin1String("killed") ? 4000 : 8000); // the phone stays away this long
        const qsizetype gapStart = reader.parts().size();
        if (away == QLatin1String("killed"))
            phone.emplace(kSimulator, simulatorAt(lanPeerIp()));
        else
            phone->pause(false);
        QElapsedTimer back;
        back.start();
        QTRY_VERIFY_WITH_TIMEOUT(reader.partsSentBy(phone->lines(), gapStart) >= 3, 10000);
        qInfo("the phone streamed again %lld ms after its return", qint64(back.elapsed()));
        QCOMPARE(desktop.phone()->info.ip, lanPeerIp());
        QVERIFY(!claimer.gotHello());
        if (claimer.app) {
            QCOMPARE(claimer.app->countStartingWith(QStringLiteral("EVENT streaming")), 0);
            for (const MjpegReader::Part &part : reader.parts())
                QCOMPARE(sentFrameNumber(claimer.app->lines(), part.frame), 0);
        }
        QVERIFY(!reader.ended());
    }

    // The app starts again while the stranger announces the saved phone's id (beside the phone): the
    // phone is brought back, the token goes to the phone alone. A flood of the frame port meanwhile
    // leaves who is who in the list of its own.
    void appRestartTokenOnlyToThePhone()
    {
        Stores stores;
        LanPeer phone(kSimulator, simulatorAt(lanPeerIp()));
        {
            Desktop first(stores);
            QVERIFY(first.startStreamingFrom(phone));
        }
        Stranger claimer(QStringLiteral("app"));
        QVERIFY2(claimer.ready(), "the stranger did not start");
        Desktop second(stores);
        QTRY_VERIFY_WITH_TIMEOUT(phone.countStartingWith(kHello) >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(phone.countStartingWith(QStringLiteral("EVENT streaming")) >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(second.identityLine(kClaim), 6000);
        QVERIFY(!claimer.gotHello());
        QCOMPARE(claimer.app->countStartingWith(QStringLiteral("EVENT control-connected")), 0);

        // 600 connections to the frame port from a host that may not stream (this one, by loopback).
        QTRY_VERIFY(test::mediaOf(second.controller).framePort() != 0);
        for (int i = 0; i < 600; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), test::mediaOf(second.controller).framePort());
            socket.waitForConnected(1000);
            socket.waitForDisconnected(1000);
        }
        QVERIFY(second.controller.logs().filter(QStringLiteral("frame client recusado")).size() <= 3);
        QVERIFY(second.identityLine(kClaim));
        // The pin is the one kept from the first run: no new pin was made.
        QCOMPARE(second.controller.identityEvents().filter(QStringLiteral("celular fixado")).size(), 0);
        QCOMPARE(second.phone()->info.ip, lanPeerIp());
    }

    // The stranger holds the card (it announced the id first, and the phone was never connected);
    // "Adicionar por IP" with the phone's address is the user's word: the card moves there, and the
    // token goes to the phone, never to the stranger.
    void addByAddressWhileTheStrangerHoldsTheCard()
    {
        Stores stores;
        Stranger claimer(QStringLiteral("app"));
        QVERIFY2(claimer.ready(), "the stranger did not start");
        Desktop desktop(stores);
        QTRY_VERIFY_WITH_TIMEOUT(desktop.phone() && desktop.phone()->info.ip == lanStrangerHostIp(), 8000);
        LanPeer phone(kSimulator, simulatorAt(lanPeerIp()));
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        QVERIFY(desktop.controller.addDeviceByAddress(lanPeerIp(), lanPorts().phoneControl));
        QVERIFY(phone.waitForPrefix(kHello + QStringLiteral(R"(,"payload":{"token":"s3cret-77"}})"), 8000));
        QCOMPARE(desktop.phone()->info.ip, lanPeerIp());
        QTRY_VERIFY_WITH_TIMEOUT(desktop.identityLine(kClaim), 6000); // the stranger goes on claiming
        QVERIFY(desktop.phone()->connected);
        QVERIFY(!claimer.gotHello());
        QCOMPARE(claimer.app->countStartingWith(QStringLiteral("EVENT control-connected")), 0);
    }

    // The phone gone for good and a stranger (another hardware address) claiming its id: the card
    // asks, and nothing goes there until the user says "Conectar la"; then the pin moves and the
    // token goes there.
    void claimWaitsForTheUser()
    {
        Stores stores;
        Desktop desktop(stores);
        std::optional<LanPeer> phone(std::in_place, kSimulator, simulatorAt(lanPeerIp()));
        QVERIFY(desktop.startStreamingFrom(*phone));
        phone->kill();
        Stranger claimer(QStringLiteral("app"));
        QVERIFY2(claimer.ready(), "the stranger did not start");
        QTRY_VERIFY_WITH_TIMEOUT(desktop.phone()->claim && desktop.phone()->claim->address == lanStrangerHostIp(), 6000);
        // Three more of its answers heard: still nothing went there.
        const int probes = claimer.app->countStartingWith(QStringLiteral("EVENT probe "));
        QTRY_VERIFY_WITH_TIMEOUT(claimer.app->countStartingWith(QStringLiteral("EVENT probe ")) >= probes + 3, 10000);
        QCOMPARE(claimer.app->countStartingWith(QStringLiteral("EVENT control-connected")), 0);
        QCOMPARE(desktop.phone()->info.ip, lanPeerIp());
        QVERIFY(desktop.phone()->resuming);

        QVERIFY(desktop.controller.connectAtClaim(kPhoneId));
        QVERIFY(claimer.app->waitForPrefix(kHello + QStringLiteral(R"(,"payload":{"token":"s3cret-77"}})"), 8000));
        QCOMPARE(desktop.phone()->info.ip, lanStrangerHostIp());
        QCOMPARE(desktop.controller.identityEvents().filter(QStringLiteral("celular fixado em novo endereco: sim-phone-1 em ") +
                                                            lanStrangerHostIp()).size(),
                 1);
    }
};

QUENVAR_LAN_TEST_MAIN(PinTest)

#include "pin_test.moc"
