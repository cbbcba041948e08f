// Draws the window in chosen states into PNG files: ui_screenshots OUTPUT_DIR [NAME_FILTER]
#include "ui_jpeg.h"
#include "ui_phone.h"
#include "ui_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;

namespace {

struct Shot {
    const char *name;
    QSize size;
    const char *theme;
    bool devices;
    bool streaming;
};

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
    c->_upsertDevice(first, QStringLiteral("127.0.0.1"));
    c->_upsertDevice(second, QStringLiteral("127.0.0.1"));
    c->selectDevice(first.deviceId);
    c->connectDevice(first.deviceId);
    QTest::qWaitFor([&] { return phone.openConnections() == 1; }, 2000);
    c->devices().first()->latencyMs = 23;
    c->setPairingToken(second.deviceId, QStringLiteral("4821"));
    c->notifyListeners();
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
        {"1000-dark-devices", QSize(1000, 900), "dark", true, false},
    };
    for (const Shot &shot : shots) {
        const QString name = QString::fromLatin1(shot.name);
        if (!filter.isEmpty() && !name.contains(filter)) continue;
        PhoneControlServer phone;
        UiWindow w(shot.size, QString::fromLatin1(shot.theme), [](ControllerDoubles &d) {
            d.network->addresses = {QStringLiteral("192.168.0.12")};
        });
        if (!w.loaded()) return 1;
        if (shot.devices) addDevices(w, phone);
        QTest::qWait(400);
        w.grab().save(out + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    return 0;
}
