// Draws the window in chosen states into PNG files: ui_screenshots OUTPUT_DIR
#include "ui_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QTest>

using namespace quenvar::test;

int main(int argc, char *argv[])
{
    prepareUiTestProcess();
    QGuiApplication app(argc, argv);
    prepareUiTestApplication();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    struct Shot {
        const char *name;
        QSize size;
        const char *theme;
    };
    const Shot shots[] = {
        {"wide-dark-empty", QSize(1440, 900), "dark"},
        {"wide-light-empty", QSize(1440, 900), "light"},
        {"narrow-dark-empty", QSize(999, 900), "dark"},
        {"narrow-light-empty", QSize(999, 900), "light"},
        {"1000-dark-empty", QSize(1000, 900), "dark"},
    };
    for (const Shot &shot : shots) {
        UiWindow w(shot.size, QString::fromLatin1(shot.theme), [](ControllerDoubles &d) {
            d.network->addresses = {QStringLiteral("192.168.0.12")};
        });
        if (!w.loaded()) return 1;
        QTest::qWait(300);
        w.grab().save(out + QLatin1Char('/') + QString::fromLatin1(shot.name) + QStringLiteral(".png"));
    }
    return 0;
}
