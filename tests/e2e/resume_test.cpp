// The stream survives hiccups, against the phone simulator on the private test LAN and the real
// controller: the phone's app killed mid-stream and started again (at its address or a new one) is
// brought back with no click, an MJPEG reader and a Chromium page keep their connection and get the
// new frames; "Desconectar" and the setting turned off stop it; after a restart of the app the
// phone's picture comes back with no input at all.
#include "devices/lan_peer.h"
#include "lan_desktop.h"
#include "media/media_path.h"
#include "mjpeg_reader.h"
#include "sent_frames.h"
#include "support/rooms.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;

namespace {

const QString kPhoneId = QStringLiteral("sim-phone-1");

// The simulator at `ip` with small frames at 10 fps; the same id every time, as one phone.
const QString kSimulator = QStringLiteral("phone_simulator.py");
QStringList simulatorAt(const QString &ip)
{
    return QStringList{QStringLiteral("--ip"), ip, QStringLiteral("--width"), QStringLiteral("320"), QStringLiteral("--height"),
                       QStringLiteral("180"), QStringLiteral("--fps"), QStringLiteral("10")} +
           simulatorPorts();
}

// The real controller on this namespace's network, with settings and tokens in stores that outlive
// it (a restart of the app keeps them).
struct Stores {
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

struct Desktop : LanDesktop {
    explicit Desktop(const Stores &stores) : LanDesktop(stores.prefs, stores.secrets) {}
    DeviceEntryPtr phone() const { return device(kPhoneId); }
    // Finds the phone, connects it, makes it active and starts the stream, as the user does.
    bool startStreamingFrom(const LanPeer &phone)
    {
        if (!QTest::qWaitFor([this] { return this->phone() != nullptr; }, 8000)) return false;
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



} // namespace

class ResumeTest : public QObject {
    Q_OBJECT

private slots:
    // The phone's app is killed mid-stream and started again with the same id: the card says
    // "reconectando...", the reader gets nothing meanwhile and keeps its connection, and the new
    // run's frames reach it, also when the phone came back at another address. The phone, back at
    // its defaults, is given the camera the window shows before it streams, and the window says
    // again that frames arrive.
    void phoneRestartsMidStream_data()
    {
        QTest::addColumn<bool>("newAddress");
        QTest::newRow("same address") << false;
        QTest::newRow("new address") << true;
    }
    void phoneRestartsMidStream()
    {
        QFETCH(bool, newAddress);
        if (newAddress) QVERIFY(addLanStranger());
        Stores stores;
        Desktop desktop(stores);
        std::optional<LanPeer> phone(std::in_place, kSimulator, simulatorAt(lanPeerIp()));
        QVERIFY(desktop.startStreamingFrom(*phone));
        MjpegReader reader(lanPorts().mjpeg);
        QTRY_VERIFY_WITH_TIMEOUT(reader.partsSentBy(phone->lines(), 0) >= 2, 5000);
        desktop.controller.setZoomLevel(8.0);
        desktop.controller.setQualityForActive(QualityPreset::high);
        desktop.controller.setStabilizationEnabled(true);
        QVERIFY(phone->waitForPrefix(QStringLiteral(R"(RECV {"type":"setStabilization")")));
        QTRY_VERIFY(desktop.controller.state().framesArriving);

        phone->kill();
        QTRY_VERIFY_WITH_TIMEOUT(desktop.phone()->resuming, 3000);
        QCOMPARE(desktop.controller.state().streamStatus, QStringLiteral("reconectando..."));
        QVERIFY(desktop.controller.state().previewEnabled);
        QTest::qWait(300); // whatever was on its way has arrived
        const qsizetype gapStart = reader.parts().size();

        const QString address = newAddress ? lanStrangerIp() : lanPeerIp();
        phone.emplace(kSimulator, simulatorAt(address));
        QVERIFY(phone->waitForPrefix(QStringLiteral("EVENT ready")));
        QCOMPARE(reader.parts().size(), gapStart); // nothing new while the phone was away
        QVERIFY(phone->waitForPrefix(QStringLiteral(R"(RECV {"type":"startStream")"), 8000));
        const QStringList heard = phone->lines().filter(QRegularExpression(QStringLiteral("^RECV ")));
        const auto at = [&](const QString &message) { return heard.indexOf(QStringLiteral("RECV ") + message); };
        const qsizetype start = heard.indexOf(QRegularExpression(QStringLiteral(R"(RECV \{"type":"startStream".*)")));
        for (const QString &setting : {QStringLiteral(R"({"type":"setZoom","payload":{"level":8.0}})"),
                                       QStringLiteral(R"({"type":"setStabilization","payload":{"enabled":true}})"),
                                       QStringLiteral(R"({"type":"setQuality","payload":{"preset":"high"}})")}) {
            QVERIFY2(at(setting) >= 0 && at(setting) < start, qPrintable(heard.join(QLatin1Char('\n'))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(reader.partsSentBy(phone->lines(), gapStart) >= 3, 5000);
        QTRY_COMPARE(desktop.controller.state().previewStatus, QStringLiteral("preview ativo"));
        QVERIFY(desktop.controller.state().framesArriving);
        QVERIFY(!reader.ended());
        const DeviceEntryPtr entry = desktop.phone();
        QCOMPARE(entry->info.ip, address);
        QVERIFY(entry->connected);
        QVERIFY(!entry->resuming);
        QCOMPARE(desktop.controller.state().activeDeviceId, std::optional<QString>(kPhoneId));
    }

    // "Desconectar" (the card's "Cancelar") or the setting turned off while the phone is away: the
    // phone comes back and answers the probe, and nothing connects to it.
    void userChoiceEndsTheResume_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("Desconectar") << true;
        QTest::newRow("setting turned off") << false;
    }
    void userChoiceEndsTheResume()
    {
        QFETCH(bool, disconnect);
        Stores stores;
        Desktop desktop(stores);
        std::optional<LanPeer> phone(std::in_place, kSimulator, simulatorAt(lanPeerIp()));
        QVERIFY(desktop.startStreamingFrom(*phone));
        phone->kill();
        QTRY_VERIFY_WITH_TIMEOUT(desktop.phone()->resuming, 3000);
        if (disconnect)
            desktop.controller.disconnectDevice(kPhoneId);
        else
            desktop.controller.setAutoReconnectEnabled(false);
        QVERIFY(!desktop.phone()->resuming);

        phone.emplace(kSimulator, simulatorAt(lanPeerIp()));
        // Two probes answered: the desktop heard the phone at least once since it is back.
        QTRY_VERIFY_WITH_TIMEOUT(phone->countStartingWith(QStringLiteral("EVENT probe ")) >= 2, 6000);
        QTest::qWait(200);
        QCOMPARE(phone->countStartingWith(QStringLiteral("EVENT control-connected")), 0);
        QVERIFY(!desktop.phone()->connected);
    }

    // The app closes while the phone streams and starts again: the phone is found, connected, made
    // active and streams again, and a reader that connected to the new run gets its frames, with
    // no input at all.
    void appRestartBringsThePictureBack()
    {
        Stores stores;
        LanPeer phone(kSimulator, simulatorAt(lanPeerIp()));
        int lastBefore = 0;
        {
            Desktop first(stores);
            QVERIFY(first.startStreamingFrom(phone));
            const QByteArray last = first.controller.latestFrame();
            QTRY_VERIFY_WITH_TIMEOUT((lastBefore = sentFrameNumber(phone.lines(), last)) > 0, 5000);
        }
        Desktop second(stores);
        QTRY_VERIFY_WITH_TIMEOUT(test::mediaOf(second.controller).previewServerBound(), 5000);
        MjpegReader reader(lanPorts().mjpeg);
        QTRY_VERIFY_WITH_TIMEOUT(reader.answered(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.parts().isEmpty(), 10000);
        // The phone's line for that frame may still be on its way: wait for it too.
        QTRY_VERIFY_WITH_TIMEOUT(sentFrameNumber(phone.lines(), reader.parts().constLast().frame) > lastBefore, 5000);
        QCOMPARE(second.controller.state().activeDeviceId, std::optional<QString>(kPhoneId));
        QVERIFY(second.phone()->connected);
        QCOMPARE(phone.countStartingWith(QStringLiteral("EVENT control-connected")), 2);
    }

    // OBS's Browser source is Chromium: a page showing the OBS address keeps the last picture while
    // the phone is away, and shows the new run's frames without being reloaded.
    void chromiumKeepsThePicture()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty()) QSKIP("needs chromium");
        Stores stores;
        Desktop desktop(stores);
        std::optional<LanPeer> phone(std::in_place, kSimulator, simulatorAt(lanPeerIp()));
        QVERIFY(desktop.startStreamingFrom(*phone));

        // The page runs on this side, beside the app (not in the peer namespace), on the OBS address.
        QProcess chromium;
        QStringList lines;
        QObject::connect(&chromium, &QProcess::readyReadStandardOutput, [&] {
            lines += QString::fromUtf8(chromium.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        });
        chromium.start(QStringLiteral(QUENVAR_PEER_PYTHON),
                       {QStringLiteral(QUENVAR_FIXTURES_DIR "/media_chromium.py"), QStringLiteral("--url"),
                        desktop.controller.state().obsUrl});
        auto colours = [&] { return lines.filter(QStringLiteral("COLOUR ")); };
        auto drawn = [&] {
            int n = 0;
            for (const QString &l : colours()) n += l.endsWith(QStringLiteral(" 255"));
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lines.contains(QStringLiteral("NOBROWSER")) || drawn() >= 3, 20000);
        if (lines.contains(QStringLiteral("NOBROWSER"))) QSKIP("chromium did not start");

        phone->kill();
        QTRY_VERIFY_WITH_TIMEOUT(desktop.phone()->resuming, 3000);
        QTest::qWait(500);
        const qsizetype gapStart = colours().size();
        const QString lastPicture = colours().constLast();
        // While the phone is away the page keeps the last picture: no change at all, not even a
        // blank. (Checked before the phone returns: its first frame may reach the page before the
        // phone's own "streaming" line reaches this test.)
        QTest::qWait(1500);
        QCOMPARE(colours().size(), gapStart);
        QCOMPARE(colours().constLast(), lastPicture);
        phone.emplace(kSimulator, simulatorAt(lanPeerIp()));
        QVERIFY(phone->waitForPrefix(QStringLiteral("EVENT streaming"), 8000));
        QTRY_VERIFY_WITH_TIMEOUT(colours().size() >= gapStart + 3, 5000);
        for (const QString &c : colours().mid(gapStart)) QVERIFY2(c.endsWith(QStringLiteral(" 255")), qPrintable(c));
        chromium.closeWriteChannel();
        if (!chromium.waitForFinished(10000)) chromium.kill();
    }
};

QUENVAR_LAN_TEST_MAIN(ResumeTest)

#include "resume_test.moc"
