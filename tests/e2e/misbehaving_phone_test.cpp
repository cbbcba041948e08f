// A phone that misbehaves on the wire (the simulator's --misbehave), against the real controller on
// the private test LAN: the desktop keeps what is good, drops what is not, and stays usable.
#include "devices/lan_peer.h"
#include "lan_desktop.h"
#include "sent_frames.h"
#include "support/rooms.h"

#include <QTest>

using namespace quenvar;
using namespace quenvar::test;

namespace {

const QString kPhoneId = QStringLiteral("sim-phone-1");

// The simulator in the peer namespace, misbehaving as asked, with small frames at 10 fps.
LanPeer simulator(const QString &misbehaviour)
{
    return LanPeer(QStringLiteral("phone_simulator.py"),
                   QStringList{QStringLiteral("--ip"), lanPeerIp(), QStringLiteral("--width"), QStringLiteral("320"),
                    QStringLiteral("--height"), QStringLiteral("180"), QStringLiteral("--fps"), QStringLiteral("10"),
                    QStringLiteral("--misbehave"), misbehaviour} +
                       simulatorPorts());
}

// The real controller on this namespace's network, with settings and tokens in memory.
struct Desktop : LanDesktop {
    DeviceEntryPtr phone() const { return device(kPhoneId); }
    // Waits for the phone's card, then connects it and makes it the active phone.
    bool connectFoundPhone()
    {
        if (!QTest::qWaitFor([this] { return phone() != nullptr; }, 8000)) return false;
        controller.connectDevice(kPhoneId);
        controller.selectDevice(kPhoneId);
        return true;
    }
    bool logged(const QString &text) const
    {
        for (const QString &line : controller.logs())
            if (line.endsWith(QStringLiteral("] ") + text)) return true;
        return false;
    }
};

int countPrefix(const LanPeer &peer, const QString &prefix)
{
    int n = 0;
    for (const QString &l : peer.lines()) n += l.startsWith(prefix);
    return n;
}

} // namespace

class MisbehavingPhoneTest : public QObject {
    Q_OBJECT

private slots:
    // Garbage on the control channel (text that is not a message, binary frames) is dropped and the
    // channel goes on; a phone that never answers pings stays connected without a latency.
    void controlChannel_data()
    {
        QTest::addColumn<QString>("misbehaviour");
        QTest::addColumn<bool>("latencyShown");
        QTest::newRow("garbage JSON (also a garbage probe reply)") << "garbage-json" << true;
        QTest::newRow("binary messages") << "binary" << true;
        QTest::newRow("pings never answered") << "stall" << false;
    }
    void controlChannel()
    {
        QFETCH(QString, misbehaviour);
        QFETCH(bool, latencyShown);
        LanPeer phone = simulator(misbehaviour);
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        Desktop desktop;
        QVERIFY(desktop.connectFoundPhone());
        QVERIFY(phone.waitFor([](const QString &l) { return l.contains(QStringLiteral(R"("type":"ping")")); }, 8000));
        if (latencyShown) {
            QTRY_VERIFY_WITH_TIMEOUT(desktop.phone()->latencyMs.has_value(), 8000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(countPrefix(phone, QStringLiteral(R"(RECV {"type":"ping")")) >= 2, 8000);
            QVERIFY(!desktop.phone()->latencyMs.has_value());
        }
        QVERIFY(desktop.phone()->connected);

        desktop.controller.switchLens();
        QVERIFY(phone.waitFor([](const QString &l) { return l == QStringLiteral(R"(RECV {"type":"switchLens","payload":{}})"); }));
    }

    // Records written 7 bytes at a time arrive whole; a record with an impossible length is dropped
    // with a log line, and frames sent after it are shown again on the same connection.
    void frameStream_data()
    {
        QTest::addColumn<QString>("misbehaviour");
        QTest::addColumn<bool>("framesLost");
        QTest::newRow("records split in 7-byte pieces") << "split-records" << false;
        QTest::newRow("length FF FF FF FF on frames 5 and 15") << "bogus-length" << true;
    }
    void frameStream()
    {
        QFETCH(QString, misbehaviour);
        QFETCH(bool, framesLost);
        LanPeer phone = simulator(misbehaviour);
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        Desktop desktop;
        QVERIFY(desktop.connectFoundPhone());
        desktop.controller.startStreamNow();
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT streaming"), 8000));

        // A frame sent after the second bad record is the one shown.
        QTRY_VERIFY_WITH_TIMEOUT(sentFrameNumber(phone.lines(), desktop.controller.latestFrame()) > 16, 10000);
        QVERIFY(desktop.controller.state().previewEnabled);
        QVERIFY(!desktop.logged(QStringLiteral("frame client desconectado")));
        QCOMPARE(desktop.logged(QStringLiteral("frame invalido: 4294967295")), framesLost);
        // Read once: a newer frame may replace it, whose line may still be on its way.
        const QByteArray shownFrame = desktop.controller.latestFrame();
        const qint64 shownSeq = test::mediaOf(desktop.controller).frameSeq();
        int shown = 0;
        QTRY_VERIFY_WITH_TIMEOUT((shown = sentFrameNumber(phone.lines(), shownFrame)) > 0, 5000);
        if (framesLost)
            QVERIFY(shownSeq < shown);
        else
            QCOMPARE(shownSeq, qint64(shown)); // every frame, in order
    }

    // The phone closes its control channel after "startStream": the active phone is brought back by
    // itself and asked to stream again; "Desconectar" ends that, and connecting by hand still works.
    // A phone that hangs up after each start is thus brought back again and again.
    void phoneClosesTheControlChannel()
    {
        LanPeer phone = simulator(QStringLiteral("disconnect"));
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        Desktop desktop;
        QVERIFY(desktop.connectFoundPhone());
        desktop.controller.startStreamNow();
        QVERIFY(phone.waitForPrefix(QStringLiteral(R"(RECV {"type":"startStream")"), 8000));
        // It hangs up half a second later; the app connects again and asks again.
        QTRY_VERIFY_WITH_TIMEOUT(countPrefix(phone, QStringLiteral(R"(RECV {"type":"startStream")")) >= 2, 8000);
        QVERIFY(countPrefix(phone, QStringLiteral("EVENT control-connected")) >= 2);

        desktop.controller.disconnectDevice(kPhoneId);
        QVERIFY(!desktop.phone()->connected);
        QVERIFY(!desktop.phone()->resuming);
        desktop.controller.stopStreamNow(); // else the next channel gets the start, and this phone hangs up
        const int connections = countPrefix(phone, QStringLiteral("EVENT control-connected"));
        QTest::qWait(1500); // past the back-off's first step: nothing connects by itself now
        QCOMPARE(countPrefix(phone, QStringLiteral("EVENT control-connected")), connections);
        desktop.controller.connectDevice(kPhoneId);
        QTRY_COMPARE(countPrefix(phone, QStringLiteral("EVENT control-connected")), connections + 1);
        QTRY_VERIFY_WITH_TIMEOUT(desktop.phone()->latencyMs.has_value(), 8000);
        QVERIFY(desktop.phone()->connected);
    }
};

QUENVAR_LAN_TEST_MAIN(MisbehavingPhoneTest)

#include "misbehaving_phone_test.moc"
