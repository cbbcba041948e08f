// Draws the window in chosen states into PNG files: ui_screenshots OUTPUT_DIR [NAME_FILTER]
// It runs the app's controller (discovery, servers) on test doubles, so run it isolated, e.g.
//   scripts/isolated xvfb-run -a -s "-screen 0 1600x1000x24" build/tests/ui/ui_screenshots shots
// docs/screenshots/ keeps a few of these files. Under Xvfb there is no GPU, so the window is drawn in
// software, flat; with QSG_RHI_BACKEND=opengl in front it is drawn as with a GPU, shadows and all.
#include "support/jpeg_frames.h"
#include "ui_phone.h"
#include "ui_window.h"
#include "support/rooms.h"

#include "ui/ui_language.h"

#include <QDir>
#include <QGuiApplication>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

using namespace quenvar;
using namespace quenvar::test;

namespace {

enum class Extra { none, guide, logs, brand, fullscreen, claim, focus, custom };

struct Shot {
    const char *name;
    QSize size;
    const char *theme;
    bool devices;
    bool streaming;
    Extra extra = Extra::none;
    const char *language = "pt_BR"; // the window's language, as a Portuguese system gets it
};

// Streams a picture into the receiver, as the phone does.
void streamPicture(UiWindow &w, QTcpSocket &socket)
{
    w.controller()->startStreamNow();
    (void)QTest::qWaitFor([&] { return w.controller()->state().previewEnabled; }, 3000);
    socket.connectToHost(QHostAddress::LocalHost, w.doubles.framePort);
    socket.waitForConnected(2000);
    const QByteArray jpeg = sceneJpeg(1920, 1080, 11, 2);
    char length[4];
    qToBigEndian(quint32(jpeg.size()), length);
    socket.write(length, 4);
    socket.write(jpeg);
    socket.flush();
    (void)QTest::qWaitFor([&] { return !w.controller()->latestFrame().isEmpty(); }, 3000);
    QTest::qWait(1200); // one statistics tick for the status line
}

// Two phones, the first active and connected, with a latency; the second with a typed token.
void addDevices(UiWindow &w, PhoneControlServer &phone)
{
    DesktopController *c = w.controller();
    DeviceInfo first = phoneInfo(QStringLiteral("pixel-8-5f2a"), QStringLiteral("Pixel 8"), phone.port());
    first.stabilizationSupported = true;
    first.stabilizationEnabled = true;
    DeviceInfo second = phoneInfo(QStringLiteral("galaxy-s23-91c0"), QStringLiteral("Galaxy S23"), 8855);
    second.paired = false;
    second.battery = 41.2;
    second.profile = StreamProfile{1280, 720, 30, 4000};
    c->setPairingToken(second.deviceId, QStringLiteral("4821"));
    test::devicesOf(*c).announce(first, QStringLiteral("127.0.0.1"));
    test::devicesOf(*c).announce(second, QStringLiteral("127.0.0.1"));
    c->selectDevice(first.deviceId);
    c->connectDevice(first.deviceId);
    // Open on our side too: the frame port takes frames only from where the channel is connected.
    (void)QTest::qWaitFor([&] { return c->state().activeChannelOpen; }, 5000);
    test::pongArrives(*c, c->devices().first(), *w.doubles.clock, 23);
}

} // namespace

int main(int argc, char *argv[])
{
    prepareUiTestProcess();
    QGuiApplication app(argc, argv);
    prepareUiTestApplication();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(out);

    const Shot shots[] = {
        {"wide-dark-empty", QSize(1440, 900), "dark", false, false},
        {"wide-light-empty", QSize(1440, 900), "light", false, false},
        {"narrow-dark-empty", QSize(999, 900), "dark", false, false},
        {"wide-dark-devices", QSize(1440, 900), "dark", true, false},
        {"wide-light-devices", QSize(1440, 900), "light", true, false},
        {"narrow-dark-devices", QSize(999, 900), "dark", true, false},
        {"narrow-light-devices", QSize(999, 900), "light", true, false},
        {"1000-dark-streaming", QSize(1000, 900), "dark", true, true},
        {"1000-light-streaming", QSize(1000, 900), "light", true, true},
        {"1000x700-dark-streaming", QSize(1000, 700), "dark", true, true},
        {"1000x700-light-empty", QSize(1000, 700), "light", false, false},
        {"1280x800-light-streaming", QSize(1280, 800), "light", true, true},
        {"1920x1080-dark-streaming", QSize(1920, 1080), "dark", true, true},
        {"wide-dark-streaming", QSize(1440, 900), "dark", true, true},
        {"wide-light-streaming", QSize(1440, 900), "light", true, true},
        {"narrow-dark-streaming", QSize(999, 900), "dark", true, true},
        {"narrow-light-streaming", QSize(999, 900), "light", true, true},
        {"wide-dark-guide", QSize(1440, 1000), "dark", true, true, Extra::guide},
        {"wide-light-guide", QSize(1440, 1000), "light", true, true, Extra::guide},
        {"dark-fullscreen", QSize(1280, 800), "dark", true, true, Extra::fullscreen},
        {"dark-logs", QSize(1280, 800), "dark", true, false, Extra::logs},
        {"wide-light-claim", QSize(1440, 900), "light", true, false, Extra::claim},
        {"dark-claim-logs", QSize(1280, 800), "dark", true, false, Extra::claim},
        {"light-brand", QSize(1280, 800), "light", false, false, Extra::brand},
        {"dark-brand", QSize(1280, 800), "dark", false, false, Extra::brand},
        {"wide-dark-streaming-en", QSize(1440, 900), "dark", true, true, Extra::none, "en"},
        {"760-light-streaming", QSize(760, 900), "light", true, true},
        {"800-dark-streaming", QSize(800, 900), "dark", true, true},
        {"light-focus", QSize(1280, 800), "light", true, true, Extra::focus},
        {"dark-focus", QSize(1280, 800), "dark", true, true, Extra::focus},
        {"light-custom-quality", QSize(1280, 900), "light", true, false, Extra::custom},
    };
    for (const Shot &shot : shots) {
        const QString name = QString::fromLatin1(shot.name);
        if (!filter.isEmpty() && !name.contains(filter)) continue;
        if (!installUiTranslation(QString::fromLatin1(shot.language))) return 1;
        PhoneControlServer phone;
        UiWindow w(shot.size, QString::fromLatin1(shot.theme), [](ControllerDoubles &d) {
            d.network->addresses = {QStringLiteral("192.168.0.12")};
        });
        if (!w.loaded()) return 1;
        if (shot.devices) addDevices(w, phone);
        QTcpSocket frames;
        if (shot.streaming) streamPicture(w, frames);
        w.settle();
        switch (shot.extra) {
        case Extra::none: break;
        case Extra::guide:
            w.click(w.item(QStringLiteral("obsGuideHeading")));
            w.ensureOnScreen(w.item(QStringLiteral("obsGuideBody")));
            break;
        case Extra::logs: w.click(w.item(QStringLiteral("logsButton"))); break;
        case Extra::brand: w.click(w.item(QStringLiteral("siteButton"))); break;
        case Extra::fullscreen: w.click(w.item(QStringLiteral("previewBox"))); break;
        case Extra::focus:
            // The keyboard on "Trocar lente": the focus ring around it.
            w.window()->requestActivate();
            (void)QTest::qWaitForWindowActive(w.window());
            w.item(QStringLiteral("switchLensButton"))->forceActiveFocus(Qt::TabFocusReason);
            break;
        case Extra::custom: w.home()->setQualityForActive(3); break;
        case Extra::claim: {
            // Another host claims the second phone, pinned where its card shows it once its token is typed.
            w.controller()->setPairingToken(QStringLiteral("galaxy-s23-91c0"), QStringLiteral("4821"));
            DeviceInfo claim = phoneInfo(QStringLiteral("galaxy-s23-91c0"), QStringLiteral("Galaxy S23"), 8855);
            test::devicesOf(*w.controller()).announce(claim, QStringLiteral("127.0.0.2"));
            w.settle();
            if (name.contains(QLatin1String("logs"))) w.click(w.item(QStringLiteral("logsButton")));
            break;
        }
        }
        QTest::qWait(400);
        w.grab().save(out + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    return 0;
}
