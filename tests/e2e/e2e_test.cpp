// The whole road, as a user takes it, through the real window: a simulated phone on the private LAN
// is found, connected with a token, made active and asked to stream; its frames reach the preview
// (decoded at the box size, also full screen) and, byte for byte, an MJPEG reader (ffmpeg); a camera
// command reaches the phone; the stream stops; the phone falls silent and its card leaves.
#include "ui_window.h"
#include "support/rooms.h"

#include "devices/lan_peer.h"
#include "lan_desktop.h"
#include "sent_frames.h"

#include "platform/clock.h"
#include "platform/process_runner.h"

#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

using namespace quenvar;
using namespace quenvar::test;

namespace {

const QString kPhoneId = QStringLiteral("sim-phone-1");

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) QSKIP("needs the private LAN (scripts/isolated --lan)");
        prepareUiTestApplication();
    }

    void theRoadOfATypicalUse()
    {
        LanPeer phone(QStringLiteral("phone_simulator.py"),
                      QStringList{"--ip", lanPeerIp(), "--width", "1280", "--height", "720", "--fps", "10"} + simulatorPorts());
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready"), 10000));

        // The real controller on the real network of this namespace, with stores in memory.
        const auto ports = [](ControllerDoubles &d) {
            d.extraOptions = lanOptions();
            d.framePort = d.extraOptions.framePort;
            d.previewPort = d.extraOptions.previewHttpPort;
            d.discoveryPort = d.extraOptions.discoveryPort;
            // Above the phone's 2 s between announcements, well under the usual 8 s.
            d.extraOptions.silenceLimit = std::chrono::seconds(3);
        };
        UiWindow ui(QSize(1280, 900), QString(), ports, [](ControllerDoubles &d) {
            return Platform{d.prefs, d.secrets, std::make_shared<SystemClock>(),
                            std::make_shared<SystemNetworkInterfaces>(), std::make_shared<QProcessRunner>()};
        });
        QVERIFY(ui.loaded());

        // 1. The 2 s probe finds the phone: its card appears.
        QTRY_VERIFY_WITH_TIMEOUT(ui.card(kPhoneId), 8000);
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT probe ") + lanSelfIp()));

        // 2. A token typed into the card, then "Conectar": the phone is greeted with it.
        QQuickItem *token = UiWindow::itemIn(ui.card(kPhoneId), QStringLiteral("tokenField"));
        QVERIFY(token);
        ui.click(token);
        for (const char c : QByteArrayLiteral("s3cr3t")) QTest::keyClick(ui.window(), c);
        ui.click(UiWindow::itemWithTextIn(ui.card(kPhoneId), QStringLiteral("Conectar")));
        QTRY_VERIFY_WITH_TIMEOUT(phone.saw(QStringLiteral(R"(RECV {"type":"hello","payload":{"token":"s3cr3t"}})")),
                                 5000);
        QTRY_VERIFY(UiWindow::itemWithTextIn(ui.card(kPhoneId), QStringLiteral("Desconectar")));
        // Pings are answered: the card shows a measured latency.
        QTRY_VERIFY_WITH_TIMEOUT(!UiWindow::itemWithTextIn(ui.card(kPhoneId), QStringLiteral("Latencia: - ms")), 8000);
        // It answered behind the token: the card says the phone took it.
        QTRY_VERIFY(UiWindow::itemWithTextIn(ui.card(kPhoneId), QStringLiteral("Pareado: sim")));
        for (const QString &l : ui.controller()->logs()) QVERIFY(!l.contains(QStringLiteral("s3cr3t")));

        // 3. "Tornar ativo", then "Iniciar stream": the phone is told where to send its frames.
        ui.click(UiWindow::itemWithTextIn(ui.card(kPhoneId), QStringLiteral("Tornar ativo")));
        QTRY_VERIFY(UiWindow::itemWithTextIn(ui.card(kPhoneId), QStringLiteral("Ativo")));
        ui.click(ui.itemWithText(QStringLiteral("Iniciar stream")));
        QTRY_VERIFY_WITH_TIMEOUT(
            phone.saw(QStringLiteral(
                R"(RECV {"type":"startStream","payload":{"port":%1,"transport":"wifi_tcp","ip":"192.168.77.1"}})")
                    .arg(lanPorts().frame)),
            5000);

        // 4. Frames reach the preview...
        QTRY_VERIFY_WITH_TIMEOUT(ui.item(QStringLiteral("previewFrame")) &&
                                     ui.item(QStringLiteral("previewFrame"))->property("hasImage").toBool(),
                                 8000);
        QTRY_COMPARE(ui.controller()->state().previewStatus, QStringLiteral("preview ativo"));
        QVERIFY(ui.itemWithText(QStringLiteral("Parar stream")));
        // ... decoded at the JPEG scale step for the box, and replaced as new ones come.
        QQuickItem *view = ui.item(QStringLiteral("previewFrame"));
        QCOMPARE(view->property("sourceSize").toSize(), QSize(1280, 720));
        QCOMPARE(view->property("decodedSize").toSize(), QSize(640, 360));
        const int decodes = view->property("decodeCount").toInt();
        QTRY_VERIFY(view->property("decodeCount").toInt() >= decodes + 3);

        // Full screen shows the same stream over the whole screen, scaled to fit it, and a click
        // goes back.
        ui.click(ui.item(QStringLiteral("previewBox")));
        QObject *page = ui.object(QStringLiteral("fullscreenPreview"));
        QTRY_VERIFY(page->property("opened").toBool());
        QQuickItem *full = ui.item(QStringLiteral("fullscreenFrame"));
        QTRY_VERIFY(full->property("hasImage").toBool());
        const QSize screen = ui.window()->screen()->size();
        QTRY_COMPARE(full->property("paintedWidth").toReal(),
                     std::floor(QSizeF(1280, 720).scaled(QSizeF(screen), Qt::KeepAspectRatio).width()));
        ui.clickAt(QPointF(640, 450));
        QTRY_VERIFY(!page->property("visible").toBool());

        // ... and, byte for byte, an MJPEG reader on 127.0.0.1.
        QTemporaryDir dir;
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "fatal", "-f", "mpjpeg", "-i", ui.controller()->state().previewUrl,
                      "-frames:v", "8", "-c", "copy", "-f", "image2", dir.filePath(QStringLiteral("f%03d.jpg"))});
        QVERIFY(ffmpeg.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(ffmpeg.state() == QProcess::NotRunning, 20000);
        QCOMPARE(ffmpeg.exitCode(), 0);
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("f*.jpg")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 8);
        int previous = 0;
        for (const QString &name : files) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray frame = f.readAll();
            // The phone's line for the newest frames may still be on its way: wait for it.
            int sent = 0;
            (void)QTest::qWaitFor([&] { return (sent = sentFrameNumber(phone.lines(), frame)) > 0; }, 5000);
            QVERIFY2(sent > 0, qPrintable(name + QStringLiteral(" is not a frame the phone sent")));
            QVERIFY2(sent > previous, "frames arrive in order, each once");
            previous = sent;
        }

        // 5. A camera command reaches the phone.
        ui.click(ui.item(QStringLiteral("switchLensButton")));
        QTRY_VERIFY(phone.saw(QStringLiteral(R"(RECV {"type":"switchLens","payload":{}})")));

        // 6. "Parar stream": the phone is told to stop and the preview goes off.
        ui.click(ui.itemWithText(QStringLiteral("Parar stream")));
        QTRY_VERIFY(phone.saw(QStringLiteral(R"(RECV {"type":"stopStream","payload":{}})")));
        QTRY_VERIFY(ui.itemWithText(QStringLiteral("Iniciar stream")));
        QTRY_VERIFY(ui.itemWithText(QStringLiteral("Preview desligado")));

        // The phone falls silent: its card leaves at the first prune (every 5 s) past the silence limit.
        phone.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!ui.card(kPhoneId), 11000);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) return 77; // CTest: skipped without the private LAN
    prepareUiTestProcess();
    QGuiApplication app(argc, argv);
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "e2e_test.moc"
