// The real window on a controller built on doubles: texts, layout at the breakpoints, enabled
// states, what clicks and keystrokes call, the clipboard, the dialogs and the theme switch.
#include "support/jpeg_frames.h"
#include "ui/frame_buffer.h"
#include "ui/frame_view.h"
#include "ui_phone.h"
#include "ui_window.h"
#include "support/rooms.h"

#include "platform/time_slice.h"
#include "ui/platform_services.h"
#include "platform/thread_priority.h"
#include "ui/ui_language.h"
#include "ui/ui_palette.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QMultiMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <thread>

using namespace quenvar;
using namespace quenvar::test;

namespace {

QString storedTheme()
{
    QSettings settings(QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Quenvar Desktop"));
    return settings.value(QStringLiteral("themeMode")).toString();
}

QRectF sceneRect(const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

QString textOf(const QQuickItem *item) { return item ? item->property("text").toString() : QStringLiteral("<none>"); }

void typeText(QWindow *window, const char *text)
{
    for (const char *c = text; *c; ++c) QTest::keyClick(window, *c);
}

// The phone's side of the frame stream: records of a 4-byte big-endian length and one JPEG.
class FrameSender {
public:
    bool connectToReceiver(quint16 port)
    {
        _socket.connectToHost(QHostAddress::LocalHost, port);
        return _socket.waitForConnected(2000);
    }
    void send(const QByteArray &jpeg)
    {
        char length[4];
        qToBigEndian(quint32(jpeg.size()), length);
        _socket.write(length, 4);
        _socket.write(jpeg);
        _socket.flush();
    }

private:
    QTcpSocket _socket;
};

// Announces a phone from loopback, as discovery would.
void announce(UiWindow &w, const DeviceInfo &info) { test::devicesOf(*w.controller()).announce(info, QStringLiteral("127.0.0.1")); }

// Items drawn as a card (Card.qml and the types built on it).
bool isCard(const QQuickItem *item)
{
    for (const QMetaObject *m = item->metaObject(); m; m = m->superClass())
        if (QByteArray(m->className()).startsWith("Card_QMLTYPE")) return true;
    return false;
}

// The settings file of the window's preference store.
QString settingsFilePath()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Quenvar Desktop")).fileName();
}

} // namespace

class UiWindowTest : public QObject {
    Q_OBJECT

private slots:
    // ---- shell and top bar ---------------------------------------------------------------

    void themeFromSettings_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("dark");
        QTest::newRow("nothing stored") << QString() << true;
        QTest::newRow("light") << "light" << false;
    }

    void themeFromSettings()
    {
        QFETCH(QString, stored);
        QFETCH(bool, dark);
        UiWindow w(QSize(1280, 900), stored);
        QVERIFY(w.loaded());
        QCOMPARE(w.window()->title(), QStringLiteral("Quenvar"));
        QCOMPARE(w.homeScreen()->property("themeMode").toString(), dark ? "dark" : "light");
        QCOMPARE(w.item("themeSwitch")->property("checked").toBool(), dark);
    }

    // The switch stores exactly "light" / "dark", then moves; devices and controller stay.
    void themeSwitchStoresTheChoice()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        HomeState *home = w.home();
        QQuickItem *toggle = w.item("themeSwitch");
        QVERIFY(toggle->property("checked").toBool());
        // The change fades: the old look goes through partial opacity, not in one jump.
        QQuickItem *fade = w.item("themeFade");
        QList<qreal> opacities;
        QObject::connect(fade, &QQuickItem::opacityChanged, [&] { opacities << fade->opacity(); });

        w.click(toggle);
        QTRY_COMPARE(storedTheme(), QStringLiteral("light"));
        QTRY_COMPARE(w.homeScreen()->property("themeMode").toString(), QStringLiteral("light"));
        QVERIFY(!toggle->property("checked").toBool());
        QTRY_COMPARE(fade->opacity(), 0.0);
        QVERIFY(std::any_of(opacities.begin(), opacities.end(), [](qreal o) { return o > 0.05 && o < 0.95; }));
        QCOMPARE(w.home(), home);
        QVERIFY(!w.controller()->state().disposed);

        w.click(toggle);
        QTRY_COMPARE(storedTheme(), QStringLiteral("dark"));
        QTRY_VERIFY(toggle->property("checked").toBool());
        QCOMPARE(w.homeScreen()->property("themeMode").toString(), QStringLiteral("dark"));
    }

    void topBar()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        QVERIFY(w.itemWithText("Quenvar Desktop"));
        QVERIFY(w.itemWithText("Claro"));
        QVERIFY(w.itemWithText("Escuro"));
        const QStringList tips{"Redescobrir", "Logs", "Site Quenvar"};
        const QStringList names{"rediscoverButton", "logsButton", "siteButton"};
        qreal lastX = -1;
        for (int i = 0; i < names.size(); ++i) {
            QQuickItem *button = w.item(names[i]);
            QVERIFY(button);
            QCOMPARE(button->property("tip").toString(), tips[i]);
            QVERIFY(button->isEnabled());
            QVERIFY(sceneRect(button).x() > lastX); // left to right
            lastX = sceneRect(button).x();
        }
    }

    // ---- layout ----------------------------------------------------------------------------

    void breakpoints_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("listWidth");
        QTest::addColumn<bool>("divider");
        QTest::addColumn<QSize>("minimumBox");
        QTest::newRow("1000 is wide") << 1000 << 360 << true << QSize(520, 292);
        QTest::newRow("999 is narrow") << 999 << 320 << false << QSize(360, 202);
        QTest::newRow("1600 wide") << 1600 << 360 << true << QSize(520, 292);
        QTest::newRow("760 narrow") << 760 << 320 << false << QSize(360, 202);
    }

    // The list's width and the divider follow the breakpoint; the preview box keeps at least the
    // size of its breakpoint and is 16:9.
    void breakpoints()
    {
        QFETCH(int, width);
        QFETCH(int, listWidth);
        QFETCH(bool, divider);
        QFETCH(QSize, minimumBox);
        UiWindow w(QSize(width, 900));
        QVERIFY(w.loaded());
        QCOMPARE(w.window()->width(), width);

        QQuickItem *list = w.item("deviceList");
        QCOMPARE(list->width(), qreal(listWidth));
        QCOMPARE(sceneRect(list).x(), 0.0);
        QCOMPARE(UiWindow::reallyVisible(w.item("divider")), divider);
        if (divider) QCOMPARE(w.item("divider")->width(), 1.0);

        QQuickItem *preview = w.item("previewBox");
        QVERIFY(preview->width() >= minimumBox.width() && preview->height() >= minimumBox.height());
        QCOMPARE(preview->height(), std::floor(preview->width() * 9 / 16));
        QVERIFY(sceneRect(preview).x() >= listWidth + (divider ? 1 : 0));
        QVERIFY(sceneRect(w.item("controlPane")).y() > sceneRect(w.item("previewArrangement")).bottom());
    }

    // A phone's whole day on one screen: two phones connected, streaming, the OBS guide open. Without
    // scrolling, every main control lies whole inside the window, nothing on the right side reaches
    // past its right edge, the box grows with the window at 16:9 (never below 520 x 292), and the
    // stream button stands by the box: beside it, or right under it where the width is short. So in
    // each language: the texts as written, English and Brazilian Portuguese.
    void mainControlsInView_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("buttonBeside");
        for (const QString &language : {QString(), QStringLiteral("en"), QStringLiteral("pt_BR")}) {
            const QString name = language.isEmpty() ? QStringLiteral("as written") : language;
            QTest::addRow("1000x700 %s", qPrintable(name)) << language << QSize(1000, 700) << false;
            QTest::addRow("1280x800 %s", qPrintable(name)) << language << QSize(1280, 800) << true;
            QTest::addRow("1920x1080 %s", qPrintable(name)) << language << QSize(1920, 1080) << true;
        }
    }
    void mainControlsInView()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(bool, buttonBeside);
        QVERIFY(installUiTranslation(language));
        auto reset = qScopeGuard([] { installUiTranslation(QString()); });
        PhoneControlServer phone;
        PhoneControlServer other;
        UiWindow w(size, QString(), [](ControllerDoubles &d) {
            d.network->addresses = {QStringLiteral("192.168.0.12"), QStringLiteral("10.0.0.7")};
        });
        QVERIFY(w.loaded());
        QCOMPARE(w.window()->size(), size);
        DeviceInfo first = phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port());
        first.stabilizationSupported = true;
        announce(w, first);
        announce(w, phoneInfo(QStringLiteral("b"), QStringLiteral("Galaxy S23"), other.port()));
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("b"));
        QTRY_COMPARE(phone.openConnections(), 1);
        QTRY_COMPARE(other.openConnections(), 1);
        w.controller()->startStreamNow();
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        w.item("obsGuideCard")->setProperty("expanded", true);
        QTRY_VERIFY(UiWindow::reallyVisible(w.item("obsGuideBody")));
        w.settle();

        QQuickItem *rightSide = w.item("rightSide");
        QCOMPARE(rightSide->property("contentY").toReal(), 0.0);
        QCOMPARE(rightSide->property("contentWidth").toReal(), rightSide->width());
        const QRectF view = sceneRect(rightSide);
        for (const char *name : {"streamButton", "fullscreenButton", "zoomOutButton", "zoomSlider", "zoomInButton",
                                 "switchLensButton", "stabilizationChip", "qualityList", "transportList", "usbButton"}) {
            QQuickItem *control = w.item(name);
            QVERIFY2(UiWindow::reallyVisible(control), name);
            const QRectF r = sceneRect(control);
            QVERIFY2(view.contains(r), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside %6x%7")
                                                     .arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                                     .arg(view.right()).arg(view.bottom())));
            QVERIFY2(control->isEnabled(), name);
        }

        // Nothing reaches past the right edge (a card's shadow is drawn by an effect item that
        // reaches past the card: not content).
        const auto inShadow = [&](QQuickItem *i) {
            for (QQuickItem *p = i; p && p != rightSide; p = p->parentItem())
                if (QByteArray(p->metaObject()->className()).startsWith("ElevationEffect")) return true;
            return false;
        };
        for (QQuickItem *i : UiWindow::itemsBelow(rightSide)) {
            if (!UiWindow::reallyVisible(i) || i->width() <= 0 || i->height() <= 0 || inShadow(i)) continue;
            const QRectF r = sceneRect(i);
            QVERIFY2(r.right() <= size.width() + 0.5,
                     qPrintable(QStringLiteral("%1 %2 ends at %3").arg(QString::fromLatin1(i->metaObject()->className()),
                                                                      textOf(i)).arg(r.right())));
        }
        // The cards of the list too, and each card's buttons on one row inside it.
        for (const char *id : {"a", "b"}) {
            QQuickItem *card = w.card(id);
            QVERIFY(sceneRect(card).right() <= w.item("deviceList")->width());
            const char *select = QByteArray(id) == "a" ? "activeBadge" : "selectButton";
            const qreal rowY = sceneRect(UiWindow::itemIn(card, "connectionButton")).y();
            for (const char *name : {select, "connectionButton", "reconnectButton"}) {
                const QRectF r = sceneRect(UiWindow::itemIn(card, name));
                QVERIFY2(qAbs(r.center().y() - (rowY + UiWindow::itemIn(card, "connectionButton")->height() / 2)) < 1, name);
                QVERIFY2(r.right() <= sceneRect(card).right(), name);
            }
        }

        const QRectF box = sceneRect(w.item("previewBox"));
        QVERIFY(box.width() >= 520 && box.height() >= 292);
        QCOMPARE(box.height(), std::floor(box.width() * 9 / 16));
        if (size.width() >= 1280) QVERIFY2(box.width() > 520, "the box grows with a larger window");
        const QRectF button = sceneRect(w.item("streamButton"));
        if (buttonBeside) {
            QVERIFY(button.left() >= box.right());
            QVERIFY(button.top() >= box.top() && button.top() < box.bottom());
        } else {
            QVERIFY(button.top() >= box.bottom() && button.top() - box.bottom() <= 24);
        }

        // "Ativo: " once, above the preview.
        int headers = 0;
        for (QQuickItem *i : w.allItems())
            if (UiWindow::reallyVisible(i) && textOf(i) == HomeState::tr("Ativo: ") + "Pixel 8") ++headers;
        QCOMPARE(headers, 1);
    }

    // The window speaks the language installed before it loads: English in English, Portuguese with
    // its accents; the log keeps its own words in every language.
    void languages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("shown"); // texts of visible items
        QTest::addColumn<QString>("previewOff");  // the preview line once streaming has stopped
        QTest::newRow("en") << QStringLiteral("en")
                            << QStringList{QStringLiteral("Start stream"), QStringLiteral("Stabilization"),
                                           QStringLiteral("Latency: n/a"), QStringLiteral("Devices"),
                                           QStringLiteral("Stream: idle"), QStringLiteral("USB: not set up")}
                            << QStringLiteral("Preview: preview off");
        QTest::newRow("pt_BR") << QStringLiteral("pt_BR")
                               << QStringList{QStringLiteral("Iniciar stream"), QStringLiteral("Estabiliza\u00e7\u00e3o"),
                                              QStringLiteral("Lat\u00eancia: n/d"), QStringLiteral("Dispositivos"),
                                              QStringLiteral("Stream: inativo"), QStringLiteral("USB: n\u00e3o configurado")}
                               << QStringLiteral("Pr\u00e9via: pr\u00e9via desligada");
    }
    void languages()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, shown);
        QFETCH(QString, previewOff);
        QVERIFY(installUiTranslation(language));
        auto reset = qScopeGuard([] { installUiTranslation(QString()); });
        UiWindow w(QSize(1280, 800));
        QVERIFY(w.loaded());
        for (const QString &text : shown) QVERIFY2(w.itemWithText(text), qPrintable(text));

        // "preview desligado" is both a log line and the preview's status: only the status is translated.
        w.controller()->startStreamNow();
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        w.controller()->stopStreamNow();
        QTRY_COMPARE(textOf(w.item("previewStatus")), previewOff);
        QVERIFY(w.home()->logText().contains(QStringLiteral("] preview desligado")));
    }

    // ---- device list and control pane without devices ------------------------------------

    // An empty list says what usually stands in the way (same Wi-Fi, the firewall's ports, USB, the
    // address); without any network it says that first. The help goes once a phone is listed.
    void emptyListExplains_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("on a network") << true;
        QTest::newRow("no network") << false;
    }
    void emptyListExplains()
    {
        QFETCH(bool, network);
        UiWindow w(QSize(1280, 900), QString(), [&](ControllerDoubles &d) {
            d.network->addresses = network ? QStringList{QStringLiteral("192.168.0.12")} : QStringList{};
        });
        QVERIFY(w.loaded());
        QQuickItem *list = w.item("deviceList");
        QCOMPARE(list->property("count").toInt(), 0);
        QQuickItem *heading = w.item("deviceListHeading");
        QVERIFY(UiWindow::reallyVisible(heading));
        QCOMPARE(heading->property("text").toString(), QStringLiteral("Dispositivos"));
        QVERIFY(w.items("selectButton").isEmpty());
        QQuickItem *help = w.item("emptyListHelp");
        QTRY_VERIFY(w.controller()->state().startupDone);
        QTRY_COMPARE(textOf(help).startsWith(QStringLiteral("Este computador nao esta em nenhuma rede")), !network);
        QVERIFY(UiWindow::reallyVisible(help));
        for (const char *part : {"mesma rede Wi-Fi", "UDP 8854", "UDP 5353", "TCP 54567", "Configurar USB", "endereco IP"})
            QVERIFY2(textOf(help).contains(QString::fromLatin1(part)), part);
        QVERIFY(sceneRect(help).right() <= list->width());

        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A")));
        QTRY_VERIFY(!UiWindow::reallyVisible(help));
    }

    void noActiveDevice()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        // The header, once.
        int headers = 0;
        for (QQuickItem *i : w.allItems())
            if (UiWindow::reallyVisible(i) && i->property("text").toString() == "Nenhum dispositivo ativo") ++headers;
        QCOMPARE(headers, 1);

        for (const char *name : {"streamButton", "zoomOutButton", "zoomSlider", "zoomInButton", "switchLensButton",
                                 "stabilizationChip", "qualityList"})
            QVERIFY2(!w.item(name)->isEnabled(), name);
        for (const char *name : {"transportList", "usbButton", "rediscoverButton", "logsButton", "siteButton"})
            QVERIFY2(w.item(name)->isEnabled(), name);
        QCOMPARE(w.item("streamButton")->property("text").toString(), QStringLiteral("Iniciar stream"));
        QVERIFY(!w.item("stabilizationChip")->property("checked").toBool());
        QVERIFY(!UiWindow::reallyVisible(w.item("stabilizationNote")));
        for (const char *name : {"latencyChip", "statusChip", "resolutionChip", "fpsChip"})
            QVERIFY2(w.item(name)->property("text").toString().endsWith(": n/a"), name);
        QCOMPARE(w.item("latencyChip")->property("text").toString(), QStringLiteral("Latencia: n/a"));
        QCOMPARE(w.item("resolutionChip")->property("text").toString(), QStringLiteral("Resolucao: n/a"));

        // Transport list, quality list and USB status as the controller has them.
        QCOMPARE(w.item("transportList")->property("displayText").toString(), QStringLiteral("Wi-Fi (TCP)"));
        QCOMPARE(w.item("qualityList")->property("displayText").toString(), QStringLiteral("medium"));
        QCOMPARE(w.item("usbStatus")->property("text").toString(), QStringLiteral("USB: nao configurado"));
        QVERIFY(!UiWindow::reallyVisible(w.item("localIps")));

        // Clicking the disabled stream button does nothing.
        w.click(w.item("streamButton"));
        QCOMPARE(w.controller()->state().streamStatus, QStringLiteral("idle"));
    }

    void localAddressesLine()
    {
        UiWindow w(QSize(1280, 900), QString(), [](ControllerDoubles &d) {
            d.network->addresses = {QStringLiteral("192.168.77.1"), QStringLiteral("10.1.2.3")};
        });
        QVERIFY(w.loaded());
        QQuickItem *line = w.item("localIps");
        QTRY_VERIFY(UiWindow::reallyVisible(line));
        QCOMPARE(line->property("text").toString(), QStringLiteral("IPs locais: 192.168.77.1, 10.1.2.3"));
    }

    void virtualCameraSwitch()
    {
        // No PipeWire daemon here, whatever the machine runs.
        QTemporaryDir noDaemon;
        const std::optional<QByteArray> daemonDir =
            qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR") ? std::optional(qgetenv("PIPEWIRE_RUNTIME_DIR")) : std::nullopt;
        qputenv("PIPEWIRE_RUNTIME_DIR", noDaemon.path().toUtf8());
        const auto restore = qScopeGuard([&] {
            if (daemonDir) qputenv("PIPEWIRE_RUNTIME_DIR", *daemonDir);
            else qunsetenv("PIPEWIRE_RUNTIME_DIR");
        });
        UiWindow w(QSize(1280, 900));
        QVERIFY(w.loaded());
        QTRY_VERIFY(w.controller()->state().virtualCameraEnabled);
        QQuickItem *toggle = w.item("virtualCameraSwitch");
        QQuickItem *status = w.item("virtualCameraStatus");
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("Camera virtual"));
        QVERIFY(toggle->property("checked").toBool());
        QTRY_COMPARE(status->property("text").toString(), QStringLiteral("PipeWire nao encontrado"));

        w.click(toggle);
        QTRY_COMPARE(status->property("text").toString(), QStringLiteral("desligada"));
        QVERIFY(!toggle->property("checked").toBool());
        QCOMPARE(w.doubles.prefs->values.value(QStringLiteral("virtualCamera")), QVariant(QStringLiteral("false")));
        w.click(toggle);
        QTRY_COMPARE(status->property("text").toString(), QStringLiteral("PipeWire nao encontrado"));
        QVERIFY(toggle->property("checked").toBool());
    }

    // ---- device cards ------------------------------------------------------------------------

    void deviceCards()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        DeviceInfo first = phoneInfo(QStringLiteral("pixel-8"), QStringLiteral("Pixel 8"), 8855);
        DeviceInfo second = phoneInfo(QStringLiteral("galaxy"), QStringLiteral("Galaxy S23"), 9000);
        second.battery.reset();
        second.paired = false;
        second.profile = StreamProfile{1280, 720, 30, 4000};
        announce(w, first);
        announce(w, second);
        w.controller()->selectDevice(QStringLiteral("pixel-8"));
        test::pongArrives(*w.controller(), w.controller()->devices().first(), *w.doubles.clock, 42);
        QTRY_VERIFY(w.card("galaxy"));
        w.settle();

        // Registry order, heading first.
        QQuickItem *a = w.card("pixel-8");
        QQuickItem *b = w.card("galaxy");
        QVERIFY(sceneRect(w.item("deviceListHeading")).bottom() <= sceneRect(a).top());
        QVERIFY(sceneRect(a).bottom() < sceneRect(b).top());

        const QStringList expectedA{"Pixel 8", "ID: pixel-8", "IP: 127.0.0.1:8855", "Status: ready",
                                    "Resolucao: 1920x1080", "FPS: 60", "Latencia: 42 ms", "Bateria: 88%",
                                    // It announces itself paired; no token was tried yet.
                                    "Pareado: nao", "Token de pareamento"};
        const QStringList expectedB{"Galaxy S23", "ID: galaxy", "IP: 127.0.0.1:9000", "Status: ready",
                                    "Resolucao: 1280x720", "FPS: 30", "Latencia: - ms", "Bateria: -%",
                                    "Pareado: nao", "Token de pareamento"};
        for (const auto &[card, expected] : {std::pair{a, expectedA}, std::pair{b, expectedB}}) {
            qreal lastY = -1;
            for (const QString &text : expected) {
                QQuickItem *line = UiWindow::itemWithTextIn(card, text);
                QVERIFY2(line, qPrintable(text));
                QVERIFY2(sceneRect(line).y() > lastY, qPrintable(text)); // top to bottom
                lastY = sceneRect(line).y();
            }
        }
        QCOMPARE(UiWindow::itemWithTextIn(a, "Pixel 8")->property("font").value<QFont>().weight(), 700);

        // The active card says "Ativo" in words and wears a frame; the other offers "Tornar ativo".
        QVERIFY(UiWindow::reallyVisible(UiWindow::itemIn(a, "activeBadge")));
        QCOMPARE(textOf(UiWindow::itemIn(a, "activeBadge")), QStringLiteral("Ativo"));
        QVERIFY(!UiWindow::reallyVisible(UiWindow::itemIn(a, "selectButton")));
        QVERIFY(UiWindow::reallyVisible(UiWindow::itemIn(a, "activeFrame")));
        QVERIFY(!UiWindow::reallyVisible(UiWindow::itemIn(b, "activeFrame")));
        QVERIFY(!UiWindow::reallyVisible(UiWindow::itemIn(b, "activeBadge")));
        QCOMPARE(textOf(UiWindow::itemIn(b, "selectButton")), QStringLiteral("Tornar ativo"));
        QVERIFY(UiWindow::itemIn(b, "selectButton")->isEnabled());
        for (QQuickItem *card : {a, b}) {
            QCOMPARE(textOf(UiWindow::itemIn(card, "connectionMark")), QStringLiteral("Desconectado"));
            QCOMPARE(textOf(UiWindow::itemIn(card, "connectionButton")), QStringLiteral("Conectar"));
            QVERIFY(UiWindow::itemIn(card, "reconnectButton")->isEnabled());
            QCOMPARE(UiWindow::itemIn(card, "tokenField")->property("echoMode").toInt(), 2); // masked
            // Buttons left to right.
            QVERIFY(sceneRect(UiWindow::itemIn(card, card == a ? "activeBadge" : "selectButton")).x() <
                    sceneRect(UiWindow::itemIn(card, "connectionButton")).x());
            QVERIFY(sceneRect(UiWindow::itemIn(card, "connectionButton")).x() <
                    sceneRect(UiWindow::itemIn(card, "reconnectButton")).x());
        }

        // The device leaves: its card goes; it comes back: a card again.
        DeviceInfo gone = second;
        gone.status = DeviceStatus::offline;
        announce(w, gone);
        QTRY_VERIFY(!w.card("galaxy"));
        QCOMPARE(w.item("deviceList")->property("count").toInt(), 1);
    }

    // Typing a token into a connected phone's card greets it once, when typing pauses; Enter greets at
    // once. "mostrar" unmasks the field. Without a secret store the card says the token is not kept.
    void typingATokenGreetsOnce()
    {
        PhoneControlServer phone;
        UiWindow w(QSize(1280, 900), QString(),
                   [](ControllerDoubles &d) { d.extraOptions.greetingDelay = std::chrono::milliseconds(300); });
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A"), phone.port()));
        QTRY_VERIFY(w.card("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        w.settle();
        const auto hellos = [&] {
            QStringList out;
            for (const QString &m : std::as_const(phone.messages))
                if (m.contains(QStringLiteral("\"hello\""))) out << m;
            return out;
        };

        QQuickItem *field = UiWindow::itemIn(w.card("a"), "tokenField");
        w.click(field);
        typeText(w.window(), "123456");
        // The pause is counted on the controller's clock, from the last key.
        w.doubles.clock->advance(std::chrono::milliseconds(299));
        QTest::qWait(100);
        QCOMPARE(hellos().size(), 0);
        w.doubles.clock->advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(hellos().size(), 1);
        QVERIFY(hellos().first().contains(QStringLiteral("\"token\":\"123456\"")));
        w.doubles.clock->advance(std::chrono::milliseconds(400));
        QTest::qWait(100);
        QCOMPARE(hellos().size(), 1);

        typeText(w.window(), "7");
        QTest::keyClick(w.window(), Qt::Key_Return);
        QTRY_COMPARE(hellos().size(), 2); // at once: the clock has not moved
        QVERIFY(hellos().last().contains(QStringLiteral("\"token\":\"1234567\"")));
        w.doubles.clock->advance(std::chrono::milliseconds(400)); // the pause's timer was stopped by Enter
        QTest::qWait(100);
        QCOMPARE(hellos().size(), 2);

        QCOMPARE(field->property("echoMode").toInt(), 2); // masked
        QVERIFY(!UiWindow::reallyVisible(UiWindow::itemIn(w.card("a"), "tokensNotKept")));
        w.click(UiWindow::itemIn(w.card("a"), "showTokenButton"));
        QTRY_COMPARE(field->property("echoMode").toInt(), 0);
        QCOMPARE(textOf(UiWindow::itemIn(w.card("a"), "showTokenButton")), QStringLiteral("ocultar"));
    }

    void tokensNotKeptSaySo()
    {
        UiWindow w(QSize(1280, 900), QString(), [](ControllerDoubles &d) { d.secrets->unavailable = true; });
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A")));
        QTRY_VERIFY(w.card("a"));
        QTRY_VERIFY(UiWindow::reallyVisible(UiWindow::itemIn(w.card("a"), "tokensNotKept")));
    }

    // The marks and what can act follow the connection: nothing active, active but not connected,
    // connected, streaming on with no frame yet (still "Conectado"), frames arriving, disconnected;
    // switching the active phone while streaming moves the stream to the new one.
    void stateAtAGlance()
    {
        PhoneControlServer phoneA;
        PhoneControlServer phoneB;
        UiWindow w(QSize(1440, 1000));
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A"), phoneA.port()));
        announce(w, phoneInfo(QStringLiteral("b"), QStringLiteral("Phone B"), phoneB.port()));
        QTRY_VERIFY(w.card("b"));
        w.settle();
        const auto mark = [&](const char *id) { return textOf(UiWindow::itemIn(w.card(id), "connectionMark")); };
        const char *controls[] = {"streamButton", "zoomOutButton", "zoomSlider", "zoomInButton", "switchLensButton",
                                  "qualityList"};
        const auto controlsEnabled = [&](bool enabled) {
            for (const char *name : controls)
                if (w.item(name)->isEnabled() != enabled) return false;
            return true;
        };

        QVERIFY(controlsEnabled(false));
        QVERIFY(textOf(w.item("blockedReason")).startsWith(QStringLiteral("Nenhum dispositivo ativo")));
        w.controller()->selectDevice(QStringLiteral("a"));
        QTRY_VERIFY(textOf(w.item("blockedReason")).startsWith(QStringLiteral("O dispositivo ativo nao esta conectado")));
        QVERIFY(controlsEnabled(false));

        w.controller()->connectDevice(QStringLiteral("a"));
        // Until the handshake is done the channel is not open yet.
        QCOMPARE(DeviceListModel::connectionKind(*w.controller()->devices().first(), false), QStringLiteral("connecting"));
        QTRY_COMPARE(mark("a"), QStringLiteral("Conectado"));
        QTRY_VERIFY(controlsEnabled(true));
        QVERIFY(!UiWindow::reallyVisible(w.item("blockedReason")));
        QCOMPARE(mark("b"), QStringLiteral("Desconectado"));

        w.click(w.item("streamButton"));
        QTRY_VERIFY(phoneA.messages.join(' ').contains(QStringLiteral("\"startStream\"")));
        // Streaming is on, but until a frame comes the phone is only connected; a few seconds on,
        // the preview line says why none came.
        w.settle();
        QCOMPARE(mark("a"), QStringLiteral("Conectado"));
        QCOMPARE(textOf(w.item("statusChip")), QStringLiteral("Status: Conectado"));
        w.doubles.clock->advance(std::chrono::seconds(4));
        QTRY_VERIFY(textOf(w.item("previewStatus")).startsWith(QStringLiteral("Preview: nenhum quadro: ")));
        FrameSender senderA;
        QVERIFY(senderA.connectToReceiver(w.doubles.framePort));
        senderA.send(solidJpeg(64, 36, QColor(220, 30, 30)));
        QTRY_COMPARE(mark("a"), QStringLiteral("Transmitindo"));
        QCOMPARE(textOf(w.item("statusChip")), QStringLiteral("Status: Transmitindo"));
        QCOMPARE(textOf(w.item("previewStatus")), QStringLiteral("Preview: preview ativo"));

        // The other phone becomes active while streaming: A is told to stop, B to start.
        w.controller()->connectDevice(QStringLiteral("b"));
        QTRY_COMPARE(mark("b"), QStringLiteral("Conectado"));
        w.click(UiWindow::itemIn(w.card("b"), "selectButton"));
        QTRY_VERIFY(phoneA.messages.join(' ').contains(QStringLiteral("\"stopStream\"")));
        QTRY_VERIFY(phoneB.messages.join(' ').contains(QStringLiteral("\"startStream\"")));
        FrameSender senderB;
        QVERIFY(senderB.connectToReceiver(w.doubles.framePort));
        senderB.send(solidJpeg(64, 36, QColor(30, 30, 220)));
        QTRY_COMPARE(mark("b"), QStringLiteral("Transmitindo"));
        QCOMPARE(mark("a"), QStringLiteral("Conectado"));
        QVERIFY(w.controller()->state().previewEnabled);

        // Disconnecting the active phone: latency gone, controls off with the reason.
        test::pongArrives(*w.controller(), w.controller()->devices().at(1), *w.doubles.clock, 42);
        QTRY_COMPARE(textOf(w.item("latencyChip")), QStringLiteral("Latencia: 42 ms"));
        w.click(UiWindow::itemIn(w.card("b"), "connectionButton"));
        QTRY_COMPARE(mark("b"), QStringLiteral("Desconectado"));
        QTRY_COMPARE(textOf(w.item("latencyChip")), QStringLiteral("Latencia: n/a"));
        QVERIFY(UiWindow::itemWithTextIn(w.card("b"), QStringLiteral("Latencia: - ms")));
        for (const char *name : {"zoomSlider", "switchLensButton", "qualityList"}) QVERIFY2(!w.item(name)->isEnabled(), name);
        QVERIFY(w.item("streamButton")->isEnabled()); // "Parar stream" still works
        w.click(w.item("streamButton"));
        QTRY_VERIFY(!w.controller()->state().previewEnabled);
        QTRY_VERIFY(!w.item("streamButton")->isEnabled());
    }

    // Each button calls its operation for its own device.
    void cardButtons()
    {
        PhoneControlServer phone;
        QVERIFY(phone.listening());
        UiWindow w;
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A"), phone.port()));
        announce(w, phoneInfo(QStringLiteral("b"), QStringLiteral("Phone B"), 1));
        QTRY_VERIFY(w.card("b"));
        w.settle();

        w.click(UiWindow::itemIn(w.card("a"), "selectButton"));
        QCOMPARE(w.controller()->state().activeDeviceId, std::optional<QString>(QStringLiteral("a")));
        QTRY_VERIFY(UiWindow::reallyVisible(UiWindow::itemIn(w.card("a"), "activeBadge")));
        QCOMPARE(textOf(UiWindow::itemIn(w.card("b"), "selectButton")), QStringLiteral("Tornar ativo"));

        w.click(UiWindow::itemIn(w.card("a"), "connectionButton"));
        QTRY_COMPARE(phone.openConnections(), 1);
        QTRY_COMPARE(textOf(UiWindow::itemIn(w.card("a"), "connectionButton")), QStringLiteral("Desconectar"));
        QVERIFY(!w.controller()->devices().at(1)->connected); // only its own device

        w.click(UiWindow::itemIn(w.card("a"), "reconnectButton"));
        QTRY_COMPARE(phone.connections, 2);
        QTRY_COMPARE(phone.openConnections(), 1);

        w.click(UiWindow::itemIn(w.card("a"), "connectionButton"));
        QTRY_COMPARE(phone.openConnections(), 0);
        QTRY_COMPARE(textOf(UiWindow::itemIn(w.card("a"), "connectionButton")), QStringLiteral("Conectar"));

        // "Reconectar" on a device that is not connected connects it.
        w.click(UiWindow::itemIn(w.card("a"), "reconnectButton"));
        QTRY_COMPARE(phone.openConnections(), 1);

        // "Esquecer" asks first; confirmed, the phone's token and its place as the active phone go,
        // its channel closes and its token field empties. Its card stays: it still announces itself.
        QQuickItem *token = UiWindow::itemIn(w.card("a"), "tokenField");
        w.click(token);
        for (const char c : QByteArrayLiteral("k3y")) QTest::keyClick(w.window(), c);
        QCOMPARE(w.controller()->pairingToken(QStringLiteral("a")), QStringLiteral("k3y"));
        QObject *dialog = w.object("forgetDeviceDialog");
        w.click(UiWindow::itemIn(w.card("a"), "forgetButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        w.click(w.item("forgetCancelButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(w.controller()->pairingToken(QStringLiteral("a")), QStringLiteral("k3y"));
        w.click(UiWindow::itemIn(w.card("a"), "forgetButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        w.click(w.item("forgetConfirmButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(w.controller()->pairingToken(QStringLiteral("a")).isEmpty());
        QCOMPARE(w.controller()->state().activeDeviceId, std::nullopt);
        QTRY_COMPARE(phone.openConnections(), 0);
        QTRY_COMPARE(token->property("text").toString(), QString());
        QVERIFY(w.card("a"));
    }

    // "Usar este celular": one press connects, makes the phone active and starts its stream. A phone
    // that asks for a token and has none gets it asked for (the field takes the keys), and the stream
    // starts once the phone was greeted with the token typed.
    void usePhoneInOnePress_data()
    {
        QTest::addColumn<bool>("asksToken");
        QTest::newRow("no token asked") << false;
        QTest::newRow("token asked first") << true;
    }
    void usePhoneInOnePress()
    {
        QFETCH(bool, asksToken);
        PhoneControlServer phone;
        QVERIFY(phone.listening());
        UiWindow w;
        QVERIFY(w.loaded());
        DeviceInfo info = phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A"), phone.port());
        info.requiresPairing = asksToken;
        announce(w, info);
        QTRY_VERIFY(w.card("a"));
        w.settle();
        const auto sent = [&](const char *type) {
            return phone.messages.indexOf(QRegularExpression(QStringLiteral(R"(\{"type":"%1".*)").arg(QLatin1String(type))));
        };

        w.click(UiWindow::itemIn(w.card("a"), "useButton"));
        QTRY_COMPARE(phone.openConnections(), 1);
        QCOMPARE(w.controller()->state().activeDeviceId, std::optional<QString>(QStringLiteral("a")));
        if (asksToken) {
            QQuickItem *asked = UiWindow::itemIn(w.card("a"), "tokenAsked");
            QTRY_VERIFY(UiWindow::reallyVisible(asked));
            QTRY_VERIFY(w.controller()->state().activeChannelOpen);
            w.settle();
            QCOMPARE(sent("startStream"), -1);
            QVERIFY(!w.controller()->state().previewEnabled);
            QVERIFY(UiWindow::itemIn(w.card("a"), "tokenField")->hasActiveFocus());
            for (const char c : QByteArrayLiteral("k3y")) QTest::keyClick(w.window(), c);
            QTRY_VERIFY(!UiWindow::reallyVisible(asked));
            w.doubles.clock->advance(std::chrono::milliseconds(800)); // typing paused: the greeting
            QTRY_VERIFY(sent("hello") >= 0);
        }
        QTRY_VERIFY(sent("startStream") >= 0);
        if (asksToken) QVERIFY(sent("hello") < sent("startStream"));
        QVERIFY(w.controller()->state().previewEnabled);
    }

    // While the app brings the active phone back, its card and the stream status say
    // "reconectando..."; the card's "Cancelar" ends it. The switch "Reconectar automaticamente" is
    // on by default and saved.
    void resumeOnCardAndSwitch()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A"), 1)); // port 1: refused
        QTRY_VERIFY(w.card("a"));
        w.settle();
        QQuickItem *row = UiWindow::itemIn(w.card("a"), "reconnectingRow");
        QVERIFY(!UiWindow::reallyVisible(row));
        w.click(UiWindow::itemIn(w.card("a"), "selectButton"));
        w.click(UiWindow::itemIn(w.card("a"), "connectionButton"));
        QTRY_VERIFY(UiWindow::reallyVisible(row));
        QVERIFY(UiWindow::itemWithTextIn(w.card("a"), QStringLiteral("reconectando...")));
        QTRY_COMPARE(textOf(w.item("streamStatus")), QStringLiteral("Stream: reconectando..."));

        w.click(UiWindow::itemIn(w.card("a"), "cancelResumeButton"));
        QTRY_VERIFY(!UiWindow::reallyVisible(row));
        QVERIFY(!w.controller()->devices().at(0)->resuming);
        QTRY_VERIFY(textOf(w.item("streamStatus")) != QStringLiteral("Stream: reconectando..."));

        QQuickItem *toggle = w.item("autoReconnectSwitch");
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("Reconectar automaticamente"));
        QVERIFY(toggle->property("checked").toBool());
        w.click(toggle);
        QTRY_VERIFY(!w.controller()->state().autoReconnectEnabled);
        QVERIFY(!toggle->property("checked").toBool());
        QCOMPARE(w.doubles.prefs->values.value(QStringLiteral("autoReconnect")), QVariant(QStringLiteral("false")));
    }

    // Every keystroke stores the whole text; refreshes keep the card, its text, focus and cursor.
    void tokenEntry()
    {
        UiWindow w(QSize(1280, 900), QString(), [](ControllerDoubles &d) {
            d.secrets->values.insert(QStringLiteral("pairingTokens"), QStringLiteral(R"({"b":"saved"})"));
        });
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A")));
        announce(w, phoneInfo(QStringLiteral("b"), QStringLiteral("Phone B")));
        QTRY_VERIFY(w.card("b"));
        w.settle();
        QCOMPARE(textOf(UiWindow::itemIn(w.card("b"), "tokenField")), QStringLiteral("saved"));
        QQuickItem *card = w.card("a");
        QQuickItem *field = UiWindow::itemIn(card, "tokenField");
        QCOMPARE(textOf(field), QString());

        w.click(field);
        QVERIFY(field->hasActiveFocus());
        w.doubles.secrets->writes.clear();
        typeText(w.window(), "abc");
        QStringList stored;
        for (const auto &write : w.doubles.secrets->writes) stored << write.second;
        QCOMPARE(stored, (QStringList{R"({"b":"saved","a":"a"})", R"({"b":"saved","a":"ab"})",
                                      R"({"b":"saved","a":"abc"})"}));

        // Refreshes several times a second, with changing device data.
        for (int i = 0; i < 6; ++i) {
            DeviceInfo update = phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A"));
            update.battery = 50 + i;
            announce(w, update);
            test::entriesChanged(*w.controller());
            QTest::qWait(40);
        }
        QTRY_COMPARE(textOf(UiWindow::itemWithTextIn(card, "Bateria: 55%")), QStringLiteral("Bateria: 55%"));
        QCOMPARE(w.card("a"), card);
        QCOMPARE(UiWindow::itemIn(card, "tokenField"), field);
        QCOMPARE(textOf(field), QStringLiteral("abc"));
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("cursorPosition").toInt(), 3);
        QTest::keyClick(w.window(), Qt::Key_Left);
        typeText(w.window(), "X");
        QCOMPARE(textOf(field), QStringLiteral("abXc"));
        QCOMPARE(w.controller()->pairingToken(QStringLiteral("a")), QStringLiteral("abXc"));

        // Gone and back: a new card, filled with the stored (trimmed) token.
        QTest::keyClick(w.window(), Qt::Key_End);
        typeText(w.window(), "  ");
        DeviceInfo gone = phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A"));
        gone.status = DeviceStatus::idle;
        announce(w, gone);
        QTRY_VERIFY(!w.card("a"));
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A")));
        QTRY_VERIFY(w.card("a"));
        QTRY_COMPARE(textOf(UiWindow::itemIn(w.card("a"), "tokenField")), QStringLiteral("abXc"));
    }

    void rediscoverSendsAProbe()
    {
        QUdpSocket listener;
        QVERIFY(listener.bind(QHostAddress::LocalHost, 0));
        UiWindow w(QSize(1280, 900), QString(), [&](ControllerDoubles &d) {
            d.network->broadcasts = {QHostAddress::LocalHost};
            d.discoveryPort = listener.localPort();
        });
        QVERIFY(w.loaded());
        QElapsedTimer clicked;
        w.click(w.item("rediscoverButton"));
        clicked.start();
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingDatagrams(), 1000);
        QVERIFY(clicked.elapsed() < 1000); // not the 2 s timer
        QByteArray datagram(int(listener.pendingDatagramSize()), 0);
        listener.readDatagram(datagram.data(), datagram.size());
        QCOMPARE(datagram, QByteArray("QUENVAR_DISCOVER"));
    }

    // ---- control pane with an active device ----------------------------------------------------

    void activeDeviceControls_data()
    {
        QTest::addColumn<bool>("stabilizationSupported");
        QTest::newRow("no stabilisation") << false;
        QTest::newRow("stabilisation") << true;
    }

    void activeDeviceControls()
    {
        QFETCH(bool, stabilizationSupported);
        PhoneControlServer phone;
        UiWindow w(QSize(1500, 1000));
        QVERIFY(w.loaded());
        DeviceInfo info = phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port());
        info.stabilizationSupported = stabilizationSupported;
        announce(w, info);
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        w.settle();

        for (const char *name : {"streamButton", "zoomOutButton", "zoomSlider", "zoomInButton", "switchLensButton",
                                 "qualityList"})
            QVERIFY2(w.item(name)->isEnabled(), name);
        QCOMPARE(w.item("stabilizationChip")->isEnabled(), stabilizationSupported);
        QCOMPARE(UiWindow::reallyVisible(w.item("stabilizationNote")), !stabilizationSupported);
        QCOMPARE(textOf(w.item("stabilizationNote")),
                 QStringLiteral("Estabilizacao indisponivel neste dispositivo/lente."));
        QCOMPARE(textOf(w.item("latencyChip")), QStringLiteral("Latencia: n/a"));
        QCOMPARE(textOf(w.item("statusChip")), QStringLiteral("Status: Conectado"));
        QCOMPARE(textOf(w.item("resolutionChip")), QStringLiteral("Resolucao: 1920x1080"));
        QCOMPARE(textOf(w.item("fpsChip")), QStringLiteral("FPS: 60"));
        test::pongArrives(*w.controller(), w.controller()->devices().first(), *w.doubles.clock, 42);
        QTRY_COMPARE(textOf(w.item("latencyChip")), QStringLiteral("Latencia: 42 ms"));

        // Chips in one row, 16 apart.
        w.settle();
        const QRectF latency = sceneRect(w.item("latencyChip")), status = sceneRect(w.item("statusChip"));
        QCOMPARE(status.y(), latency.y());
        QCOMPARE(status.x() - latency.right(), 16.0);

        // Stabilisation: the chip shows the device's flag and toggles it.
        w.click(w.item("stabilizationChip"));
        QTRY_COMPARE(w.controller()->state().stabilizationEnabled, stabilizationSupported);
        QTRY_COMPARE(w.item("stabilizationChip")->property("checked").toBool(), stabilizationSupported);

        // Zoom: the buttons step by 0.1 and stop at 1; the slider sets the level it is moved to.
        w.click(w.item("zoomInButton"));
        QTRY_COMPARE(w.controller()->state().zoomLevel, 1.1);
        w.click(w.item("zoomOutButton"));
        w.click(w.item("zoomOutButton"));
        QCOMPARE(w.controller()->state().zoomLevel, 1.0);
        QQuickItem *slider = w.item("zoomSlider");
        w.click(slider); // the middle of 1..8
        QTRY_COMPARE(w.controller()->state().zoomLevel, 4.5);
        QTRY_COMPARE(slider->property("value").toDouble(), 4.5);

        // Quality list: choosing "high" sets it for the active device.
        QQuickItem *quality = w.item("qualityList");
        QCOMPARE(quality->property("displayText").toString(), QStringLiteral("medium"));
        w.click(quality);
        QTRY_VERIFY(w.itemWithText("high"));
        QQuickItem *high = nullptr;
        for (QQuickItem *i : w.allItems())
            if (UiWindow::reallyVisible(i) && textOf(i) == "high" && i != quality) high = i;
        QVERIFY(high);
        w.click(high);
        QTRY_COMPARE(presetName(w.controller()->state().qualityPreset), QStringLiteral("high"));
        QTRY_COMPARE(quality->property("displayText").toString(), QStringLiteral("high"));

        // "Trocar lente" goes to the phone.
        w.click(w.item("switchLensButton"));
        QTRY_VERIFY(phone.messages.join(' ').contains(QStringLiteral("\"switchLens\"")));
    }

    // ---- streaming -------------------------------------------------------------------------------

    // The stream button starts and stops; the panel follows: texts, "Tela cheia", OBS line, hint,
    // guide; frames are decoded once each, at the box size.
    void streaming()
    {
        PhoneControlServer phone;
        UiWindow w(QSize(1440, 1000));
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        QTRY_VERIFY(w.item("streamButton")->isEnabled());
        w.settle();

        w.click(w.item("streamButton"));
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        QTRY_VERIFY(phone.messages.join(' ').contains(QStringLiteral("\"startStream\"")));
        w.settle();
        QCOMPARE(textOf(w.item("streamButton")), QStringLiteral("Parar stream"));
        QCOMPARE(textOf(w.item("previewPlaceholder")), QStringLiteral("Aguardando imagem..."));
        QVERIFY(UiWindow::reallyVisible(w.item("fullscreenButton")));
        QCOMPARE(textOf(w.item("obsLine")), QStringLiteral("OBS: http://127.0.0.1:%1/stream.mjpg?advance_headers=1").arg(w.doubles.previewPort));
        QVERIFY(UiWindow::reallyVisible(w.item("obsLine")));
        QCOMPARE(textOf(w.item("previewHint")), QStringLiteral("Clique no preview para tela cheia."));
        QCOMPARE(textOf(w.item("previewStatus")), "Preview: " + w.controller()->state().previewStatus);
        QCOMPARE(textOf(w.item("streamStatus")), "Stream: " + w.controller()->state().streamStatus);
        QVERIFY(UiWindow::reallyVisible(w.item("obsGuideHeading")));
        QVERIFY(!UiWindow::reallyVisible(w.item("obsGuideBody"))); // collapsed

        FrameSender sender;
        QVERIFY(sender.connectToReceiver(w.doubles.framePort));
        sender.send(solidJpeg(1280, 720, QColor(220, 30, 30)));
        QQuickItem *view = w.item("previewFrame");
        QTRY_VERIFY(view->property("hasImage").toBool());
        QVERIFY(!UiWindow::reallyVisible(w.item("previewPlaceholder")));
        // Decoded at the box's size or a little above, never at more than the frame's.
        const QSize boxSize = w.item("previewBox")->size().toSize();
        const QSize decoded = view->property("decodedSize").toSize();
        QVERIFY2(decoded.width() >= boxSize.width() && decoded.width() <= 1280,
                 qPrintable(QStringLiteral("%1 for a box %2 wide").arg(decoded.width()).arg(boxSize.width())));
        QCOMPARE(view->property("decodeCount").toInt(), 1);
        const QImage shot = w.grab();
        const QPointF centre = sceneRect(w.item("previewBox")).center();
        QCOMPARE(shot.pixelColor(centre.toPoint()).red() > 180, true);

        // Other notifications with the same frame decode nothing; a new frame decodes once.
        for (int i = 0; i < 4; ++i) {
            test::entriesChanged(*w.controller());
            w.settle();
        }
        QCOMPARE(view->property("decodeCount").toInt(), 1);
        w.doubles.clock->advance(std::chrono::milliseconds(100));
        sender.send(solidJpeg(1280, 720, QColor(30, 30, 220)));
        QTRY_COMPARE(view->property("decodeCount").toInt(), 2);

        // A frame padded after its end marker (some encoders do) shows all the same.
        w.doubles.clock->advance(std::chrono::milliseconds(100));
        sender.send(solidJpeg(1280, 720, QColor(30, 200, 30)) + QByteArray(512, '\0') + QByteArray("\xff\xd9 pad"));
        QTRY_COMPARE(view->property("decodeCount").toInt(), 3);
        QVERIFY(view->property("hasImage").toBool());
        QTRY_VERIFY(w.grab().pixelColor(centre.toPoint()).green() > 150);

        // Narrow: the same frame, decoded again for the smaller box.
        w.resize(999);
        QTRY_VERIFY(view->property("decodedSize").toSize().width() < decoded.width());
        QVERIFY(view->property("decodedSize").toSize().width() >= w.item("previewBox")->width());

        w.click(w.item("streamButton"));
        QTRY_VERIFY(!w.controller()->state().previewEnabled);
        QTRY_VERIFY(phone.messages.join(' ').contains(QStringLiteral("\"stopStream\"")));
        w.settle();
        QCOMPARE(textOf(w.item("streamButton")), QStringLiteral("Iniciar stream"));
        QCOMPARE(textOf(w.item("previewPlaceholder")), QStringLiteral("Preview desligado"));
        QVERIFY(!UiWindow::reallyVisible(w.item("fullscreenButton")));
        QVERIFY(!UiWindow::reallyVisible(w.item("obsLine")));
        QCOMPARE(textOf(w.item("previewHint")), QString());
    }

    // A window nobody sees decodes and draws nothing: hidden (unmapped) or minimised while frames
    // flow, on the home screen and on the full-screen page, neither preview asks its worker for a
    // decode though each frame reaches the media path and the window; shown again, the newest frame
    // is decoded once and drawn without waiting for the phone's next one. The panel under the open
    // full-screen page decodes nothing either, and shows the newest frame once the page closes.
    void hiddenWindowDecodesNothing()
    {
        PhoneControlServer phone;
        UiWindow w(QSize(1440, 900), QStringLiteral("dark"));
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        QTRY_VERIFY(w.card(QStringLiteral("a")));
        w.controller()->connectDevice(QStringLiteral("a"));
        w.controller()->selectDevice(QStringLiteral("a"));
        QTRY_VERIFY(w.item("streamButton")->isEnabled());
        w.click(w.item("streamButton"));
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        FrameSender sender;
        QVERIFY(sender.connectToReceiver(w.doubles.framePort));
        sender.send(solidJpeg(1280, 720, QColor(220, 30, 30)));
        auto *panel = qobject_cast<FrameView *>(w.item("previewFrame"));
        QVERIFY(panel);
        QTRY_COMPARE(panel->decodeCount(), 1);
        QObject *page = w.object("fullscreenPreview");
        // Each frame is told to the window as it comes, not held back for the next notification.
        const auto send = [&](const QByteArray &frame) {
            const qint64 seq = test::mediaOf(*w.controller()).frameSeq();
            w.doubles.clock->advance(std::chrono::milliseconds(100));
            sender.send(frame);
            return QTest::qWaitFor([&] { return test::mediaOf(*w.controller()).frameSeq() == seq + 1; });
        };
        // Whatever the frames queued on the window's thread (a decode the newest one asked for) has run.
        const auto queueRunDown = [] {
            bool ran = false;
            QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
            return QTest::qWaitFor([&] { return ran; });
        };
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        };

        struct Case {
            const char *what;
            bool fullscreen, minimise;
            QColor newest; // unlike every other frame of the test, so only the newest can match
        };
        // Hidden before minimised: with no window manager, a window once minimised reads as minimised
        // again when it is mapped after being hidden.
        const Case cases[] = {{"hidden", false, false, QColor(30, 30, 220)},
                              {"full screen, hidden", true, false, QColor(220, 200, 30)},
                              {"full screen, minimised", true, true, QColor(200, 30, 200)},
                              {"minimised", false, true, QColor(30, 200, 30)}};
        QColor shown = QColor(220, 30, 30);
        for (const Case &c : cases) {
            const QString what = QString::fromLatin1(c.what);
            if (!c.fullscreen && page->property("opened").toBool()) {
                // The page closes: the panel, covered all along, shows the newest frame at once.
                const quint64 panelAsked = panel->decodesAsked();
                QTest::keyClick(w.window(), Qt::Key_Escape);
                QTRY_VERIFY(!page->property("visible").toBool());
                QTRY_VERIFY_WITH_TIMEOUT(panel->decodesAsked() > panelAsked, 3000);
                const QPointF centre = sceneRect(w.item("previewBox")).center();
                QTRY_VERIFY_WITH_TIMEOUT(near(w.grab().pixelColor(centre.toPoint()), shown), 3000);
            }
            if (c.fullscreen && !page->property("opened").toBool()) {
                w.click(w.item("fullscreenButton"));
                QTRY_VERIFY(page->property("opened").toBool());
                QTRY_COMPARE(w.window()->visibility(), QWindow::FullScreen);
                QTRY_COMPARE(w.window()->geometry(), w.window()->screen()->geometry());
            }
            auto *shownView = c.fullscreen ? qobject_cast<FrameView *>(w.item("fullscreenFrame")) : panel;
            QVERIFY2(shownView, qPrintable(what));
            QTRY_VERIFY2(shownView->hasImage() && !shownView->decoding(), qPrintable(what));
            // Under the page the panel is not shown: it may hold frames it never decodes.
            const QList<FrameView *> views = c.fullscreen ? QList<FrameView *>{panel, shownView} : QList<FrameView *>{panel};
            QList<quint64> asked;
            for (FrameView *view : views) asked << view->decodesAsked();
            const int decoded = shownView->decodeCount();

            if (c.minimise)
                w.window()->showMinimized();
            else
                w.window()->hide();
            QTRY_VERIFY2(!w.window()->isExposed() || w.window()->visibility() == QWindow::Minimized, qPrintable(what));
            for (int i = 0; i < 5; ++i) QVERIFY2(send(solidJpeg(1280, 720, QColor::fromHsv(0, 0, 60 + 30 * i))), qPrintable(what));
            const QByteArray newest = solidJpeg(1280, 720, c.newest);
            QVERIFY2(send(newest), qPrintable(what));
            QVERIFY(queueRunDown());
            for (int v = 0; v < views.size(); ++v) {
                QCOMPARE(views[v]->frame(), newest); // handed to the window all the same
                QCOMPARE(views[v]->decodesAsked(), asked[v]);
            }
            QCOMPARE(shownView->decodeCount(), decoded);

            // Shown again: the newest frame is decoded once and drawn, with no frame after it.
            if (c.fullscreen)
                w.window()->showFullScreen();
            else
                w.window()->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(w.window()));
            QTRY_VERIFY2_WITH_TIMEOUT(shownView->decodeCount() == decoded + 1, qPrintable(what), 3000);
            const QPointF centre = sceneRect(shownView).center();
            QTRY_VERIFY2_WITH_TIMEOUT(near(w.grab().pixelColor(centre.toPoint()), c.newest), qPrintable(what), 3000);
            if (c.fullscreen) QCOMPARE(panel->decodesAsked(), asked.first()); // still under the page
            shown = c.newest;
        }
    }

    // Raised surfaces (top bar, cards, filled buttons, switches, lists, dialogs) show their own
    // colour, in both themes, however the window is drawn: without a GPU the style's shadows draw
    // nothing and once took their surfaces with them.
    void raisedSurfacesDraw_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void raisedSurfacesDraw()
    {
        QFETCH(QString, theme);
        PhoneControlServer phone;
        UiWindow w(QSize(1440, 1000), theme);
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        QTRY_VERIFY(w.card(QStringLiteral("a")));
        QQuickItem *card = w.card(QStringLiteral("a"));
        QQuickItem *selectButton = UiWindow::itemIn(card, "selectButton");
        QVERIFY(selectButton);

        // Each surface, and a point of it (in its own coordinates) that no text or icon covers.
        struct Surface {
            const char *what;
            QQuickItem *item;
            QPointF at;
        };
        const auto background = [](QQuickItem *control) { return control->property("background").value<QQuickItem *>(); };
        const auto handle = [](QQuickItem *sw) {
            return sw->property("indicator").value<QQuickItem *>()->property("handle").value<QQuickItem *>();
        };
        const auto check = [&](const QImage &shot, const Surface &s, const QColor &expected) {
            QVERIFY2(s.item && UiWindow::reallyVisible(s.item), s.what);
            const QColor drawn = shot.pixelColor(s.item->mapToScene(s.at).toPoint());
            const int off = std::max({std::abs(drawn.red() - expected.red()), std::abs(drawn.green() - expected.green()),
                                      std::abs(drawn.blue() - expected.blue())});
            QVERIFY2(off <= 4, qPrintable(QStringLiteral("%1: drawn %2, expected %3")
                                               .arg(QLatin1String(s.what), drawn.name(), expected.name())));
        };
        const auto fill = [](QQuickItem *surface) { return surface->property("color").value<QColor>(); };
        // The list box and the open list have the window's own colour: only their shadow, or where
        // there is none their outline, sets them apart. The outline is drawn on the surface's edge.
        const bool software = w.window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        const auto outlined = [&](const QImage &shot, const char *what, QQuickItem *surface) {
            if (!software) return;
            const QColor outline = surface->property("border").value<QObject *>()->property("color").value<QColor>();
            check(shot, Surface{what, surface, {0.5, surface->height() / 2}}, outline);
        };
        QQuickItem *topBar = background(w.item("topBar"));
        QQuickItem *cardSurface = background(card);
        QQuickItem *button = background(selectButton);
        QQuickItem *themeHandle = handle(w.item("themeSwitch"));
        QQuickItem *transport = background(w.item("transportList"));
        const QImage shot = w.grab();
        for (const Surface &s : {Surface{"top bar", topBar, {4, 4}}, Surface{"card", cardSurface, {cardSurface->width() / 2, 4}},
                                 Surface{"filled button", button, {4, button->height() / 2}},
                                 Surface{"switch handle", themeHandle, {themeHandle->width() / 2, themeHandle->height() / 2}}})
            check(shot, s, fill(s.item));
        outlined(shot, "list box", transport);

        // The open list of a combo box, and a dialog (over the window, dimmed).
        QQuickItem *transportList = w.item("transportList");
        w.click(transportList);
        QObject *popup = transportList->property("popup").value<QObject *>();
        QTRY_VERIFY(popup->property("opened").toBool());
        outlined(w.grab(), "open list", popup->property("background").value<QQuickItem *>());
        QTest::keyClick(w.window(), Qt::Key_Escape);
        QTRY_VERIFY(!popup->property("visible").toBool());
        w.click(w.item("logsButton"));
        QObject *logs = w.object(QStringLiteral("logDialog"));
        QTRY_VERIFY(logs->property("opened").toBool());
        QQuickItem *dialog = logs->property("background").value<QQuickItem *>();
        check(w.grab(), Surface{"dialog", dialog, {dialog->width() - 3, dialog->height() / 2}}, fill(dialog));
    }

    // The window's drawing and the preview's decode give way to the camera path: the scene graph's
    // render thread, the software rasterizer's threads, Qt's image thread pool and the decode worker
    // run lowered, with short
    // time slices; the media thread keeps its priority and asks for the short slice too; the GUI
    // thread (which runs the controller) keeps what it started with, also where it draws the window.
    void threadPriorities()
    {
#ifndef Q_OS_LINUX
        QSKIP("a nice value per thread is Linux's");
#endif
        PhoneControlServer phone;
        UiWindow w(QSize(1440, 1000));
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        // Starting needs the phone's channel open and greeted, a little after its socket opened.
        QTRY_VERIFY(w.item("streamButton")->isEnabled());
        w.click(w.item("streamButton"));
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        FrameSender sender;
        QVERIFY(sender.connectToReceiver(w.doubles.framePort));
        sender.send(solidJpeg(1280, 720, QColor(220, 30, 30)));
        QTRY_VERIFY(w.item("previewFrame")->property("hasImage").toBool());
        w.settle();

        // Whether this kernel takes a thread's own time slice: asked on a thread of the test's own.
        bool slicesTaken = false;
        std::thread([&] { slicesTaken = requestTimeSlice() && requestedTimeSlice(currentSystemThreadId()) == kShortTimeSlice; }).join();
        if (!slicesTaken) qInfo("this kernel takes no time slice of a thread's own: only nice values are checked");

        struct Scheduling {
            int nice = 0;
            std::optional<std::chrono::microseconds> slice;
        };
        QMultiMap<QString, Scheduling> byName; // thread name -> how it is scheduled, one per thread
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            QVERIFY(comm.open(QIODevice::ReadOnly));
            const std::optional<int> nice = threadNiceValue(tid.toLongLong());
            QVERIFY(nice);
            byName.insert(tid.toLongLong() == QCoreApplication::applicationPid() ? QStringLiteral("<GUI>")
                                                                                 : QString::fromUtf8(comm.readAll().trimmed()),
                          {*nice, requestedTimeSlice(tid.toLongLong())});
        }
        // The short slice goes with every lowered thread and with the media thread; the GUI thread
        // keeps the kernel's usual one.
        const auto expect = [&](const QString &name, int nice, bool shortSlice) {
            QVERIFY2(byName.contains(name), qPrintable(name + QStringLiteral(" is not running")));
            for (const Scheduling &s : byName.values(name)) {
                QCOMPARE(s.nice, nice);
                if (slicesTaken)
                    QVERIFY2((s.slice == kShortTimeSlice) == shortSlice,
                             qPrintable(QStringLiteral("%1: slice %2 us").arg(name).arg(s.slice ? s.slice->count() : 0)));
            }
        };
        // Drawn in software (no GPU) the window has no render thread: the GUI thread draws what
        // changed, a small part of what the rasterizer would do.
        const bool guiDraws = w.window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        expect(QStringLiteral("<GUI>"), 0, false);
        expect(QStringLiteral("media"), 0, true);
        expect(QStringLiteral("preview decode"), kLowestThreadNice, true);
        if (guiDraws)
            QVERIFY(!byName.contains(QStringLiteral("QSGRenderThread")));
        else
            expect(QStringLiteral("QSGRenderThread"), kWindowThreadNice, true);
        // Qt's pool that scales and draws the preview's image: every thread of it.
        QCOMPARE(byName.count(QStringLiteral("Thread (pooled)")), QThreadPool::globalInstance()->maxThreadCount());
        expect(QStringLiteral("Thread (pooled)"), kWindowThreadNice, true);
        int rasterizers = 0;
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            if (!it.key().startsWith(QStringLiteral("llvmpipe-"))) continue;
            ++rasterizers;
            expect(it.key(), kWindowThreadNice, true);
        }
        if (rasterizers == 0) qInfo("no software rasterizer threads: drawn with a GPU driver");
    }

    // The guide lists the twelve values and copies the address and the style sheet.
    void obsGuide()
    {
        PhoneControlServer phone;
        UiWindow w(QSize(1440, 1000));
        QVERIFY(w.loaded());
        w.controller()->startStreamNow(); // streaming without an active device: default sizes
        QTRY_VERIFY(w.item("obsGuideHeading"));
        w.settle();
        w.click(w.item("obsGuideHeading"));
        QTRY_VERIFY(UiWindow::reallyVisible(w.item("obsGuideBody")));
        QQuickItem *body = w.item("obsGuideBody");
        const QString css = QStringLiteral(
            "body { background-color: rgba(0, 0, 0, 0); margin: 0px auto; overflow: hidden; }");
        const QStringList labels{"Fonte", "Arquivo local", "URL", "Largura", "Altura", "Controlar audio via OBS",
                                 "Usar taxa de quadros personalizada", "FPS personalizada", "CSS personalizado",
                                 "Desativar fonte quando invisivel",
                                 "Atualizar o navegador quando a cena se tornar ativa", "Permissoes da pagina"};
        const auto values = [&] {
            QStringList out;
            for (QQuickItem *i : UiWindow::itemsBelow(body))
                if (i->objectName() == "fieldValue") out << textOf(i);
            return out;
        };
        qreal lastY = -1;
        for (const QString &label : labels) {
            QQuickItem *item = UiWindow::itemWithTextIn(body, label);
            QVERIFY2(item, qPrintable(label));
            QVERIFY(sceneRect(item).y() > lastY);
            lastY = sceneRect(item).y();
        }
        QCOMPARE(values(), (QStringList{"Navegador", "Desmarcado", QStringLiteral("http://127.0.0.1:%1/stream.mjpg?advance_headers=1").arg(w.doubles.previewPort), "1280", "720",
                                        "Desmarcado", "Marcado", "30", css, "Desmarcado", "Marcado",
                                        "Acesso de leitura as informacoes de status do OBS"}));

        // An active 1920x1080 60 fps phone changes the three sizes at the next refresh.
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        w.controller()->selectDevice(QStringLiteral("a"));
        QTRY_COMPARE(values().mid(3, 2), (QStringList{"1920", "1080"}));
        QCOMPARE(values().at(7), QStringLiteral("60"));

        // Four ways to copy, two texts, each with its message.
        QList<QQuickItem *> rowButtons;
        for (QQuickItem *i : UiWindow::itemsBelow(body))
            if (i->objectName() == "copyButton" && UiWindow::reallyVisible(i)) rowButtons << i;
        QCOMPARE(rowButtons.size(), 2);
        QCOMPARE(rowButtons[0]->property("tip").toString(), QStringLiteral("Copiar"));
        QCOMPARE(rowButtons[0]->property("iconSize").toInt(), 18);
        const QList<std::pair<QQuickItem *, QString>> copies{{w.item("copyUrlButton"), "URL"},
                                                             {rowButtons[0], "URL"},
                                                             {w.item("copyCssButton"), "CSS"},
                                                             {rowButtons[1], "CSS"}};
        for (const auto &[button, label] : copies) {
            w.clipboard->texts.clear();
            w.click(button);
            QTRY_COMPARE(w.clipboard->texts.size(), 1);
            QCOMPARE(w.clipboard->texts.first(),
                     label == "URL" ? QStringLiteral("http://127.0.0.1:%1/stream.mjpg?advance_headers=1").arg(w.doubles.previewPort) : css);
            QTRY_VERIFY(w.itemWithText(label + " copiado"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w.itemWithText("CSS copiado"), 5000);

        // A failed copy says nothing.
        w.clipboard->fail = true;
        w.click(w.item("copyUrlButton"));
        QTest::qWait(200);
        QVERIFY(!w.itemWithText("URL copiado"));

        // The guide stays when streaming stops: OBS can be set up before the first stream.
        w.controller()->stopStreamNow();
        QTRY_VERIFY(!w.controller()->state().previewEnabled);
        w.settle();
        QVERIFY(UiWindow::reallyVisible(w.item("obsGuideHeading")));
    }

    // The full-screen page: opened by the box or "Tela cheia" while streaming, closed by a click
    // on its content; it stays when streaming stops and then says so.
    void fullscreenPage()
    {
        UiWindow w(QSize(1280, 900));
        QVERIFY(w.loaded());
        QObject *page = w.object("fullscreenPreview");
        // No phone is connected: the frames come from loopback, as adb's reverse forwarding does.
        w.controller()->setTransportMode(QStringLiteral("usb"));
        w.controller()->startStreamNow();
        QTRY_VERIFY(UiWindow::reallyVisible(w.item("fullscreenButton")));
        w.settle();
        // No active device, but the preview runs: the stream button still stops it.
        QVERIFY(w.item("streamButton")->isEnabled());
        QCOMPARE(textOf(w.item("streamButton")), QStringLiteral("Parar stream"));

        const QRect windowed = w.window()->geometry();
        w.click(w.item("previewBox"));
        QTRY_VERIFY(page->property("opened").toBool());
        // The page takes the whole screen the window is on, not only the window.
        const QRect screen = w.window()->screen()->geometry();
        QTRY_COMPARE(w.window()->visibility(), QWindow::FullScreen);
        QTRY_COMPARE(w.window()->geometry(), screen);
        QTRY_COMPARE(sceneRect(w.item("fullscreenFrame")).size(), QSizeF(screen.size()));
        QQuickItem *text = w.item("fullscreenPlaceholder");
        QCOMPARE(textOf(text), QStringLiteral("Aguardando imagem..."));
        QVERIFY(qAbs(text->property("color").value<QColor>().alphaF() - 0.7) < 0.01); // white at 70 %
        // How to leave, since the page has no button.
        QTRY_VERIFY(UiWindow::reallyVisible(w.item("fullscreenHint")));
        QVERIFY(textOf(w.item("fullscreenHint")).contains(QStringLiteral("Esc")));

        FrameSender sender;
        QVERIFY(sender.connectToReceiver(w.doubles.framePort));
        sender.send(solidJpeg(1280, 720, QColor(30, 200, 30)));
        QQuickItem *view = w.item("fullscreenFrame");
        QTRY_VERIFY(view->property("hasImage").toBool());
        // 1280x720 is scaled to fit the screen, 16:9, centred.
        const QSizeF fitted = QSizeF(1280, 720).scaled(QSizeF(screen.size()), Qt::KeepAspectRatio);
        QTRY_COMPARE(view->property("paintedWidth").toReal(), std::floor(fitted.width()));
        QCOMPARE(view->property("paintedHeight").toReal(), std::floor(fitted.height()));
        QVERIFY(fitted.width() > 1280);
        QVERIFY(!UiWindow::reallyVisible(text));
        // Drawn so: the middle of the screen and points near the frame's corners are the frame's green.
        const QImage shown = w.grab();
        const qreal top = (screen.height() - fitted.height()) / 2;
        for (const QPoint p : {QPoint(screen.width() / 2, screen.height() / 2), QPoint(8, int(top + 8)),
                               QPoint(screen.width() - 9, int(top + fitted.height() - 9))})
            QVERIFY2(qGreen(shown.pixel(p)) > 150 && qRed(shown.pixel(p)) < 80,
                     qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));

        // A click on the black band above the frame does nothing; one on the frame closes, and the
        // window is as it was.
        w.clickAt(QPointF(640, top / 2));
        QVERIFY(page->property("opened").toBool());
        w.clickAt(QPointF(640, 450));
        QTRY_VERIFY(!page->property("visible").toBool());
        QTRY_COMPARE(w.window()->visibility(), QWindow::Windowed);
        QTRY_COMPARE(w.window()->geometry().size(), windowed.size());

        w.click(w.item("fullscreenButton"));
        QTRY_VERIFY(page->property("opened").toBool());
        w.controller()->stopStreamNow();
        QTRY_COMPARE(textOf(w.item("fullscreenPlaceholder")), QStringLiteral("Preview desligado"));
        QVERIFY(page->property("opened").toBool());
        w.click(w.item("fullscreenPlaceholder"));
        QTRY_VERIFY(!page->property("visible").toBool());

        // Escape closes it too: users expect it of a full-screen view.
        w.controller()->startStreamNow();
        QTRY_VERIFY(UiWindow::reallyVisible(w.item("fullscreenButton")));
        w.click(w.item("fullscreenButton"));
        QTRY_VERIFY(page->property("opened").toBool());
        QTest::keyClick(w.window(), Qt::Key_Escape);
        QTRY_VERIFY(!page->property("visible").toBool());
        w.controller()->stopStreamNow();
        QTRY_VERIFY(!UiWindow::reallyVisible(w.item("fullscreenButton")));

        // Not streaming: neither the box nor anything else opens it.
        w.click(w.item("previewBox"));
        QTest::qWait(100);
        QVERIFY(!page->property("visible").toBool());
    }

    // The transport list sets the mode; "Configurar USB" runs the USB set-up and shows its status.
    void transportAndUsb()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        QQuickItem *list = w.item("transportList");
        w.click(list);
        QTRY_VERIFY(w.itemWithText("USB (TCP/ADB)"));
        QQuickItem *usb = nullptr;
        for (QQuickItem *i : w.allItems())
            if (UiWindow::reallyVisible(i) && textOf(i) == "USB (TCP/ADB)" && i != list) usb = i;
        w.click(usb);
        QTRY_COMPARE(w.controller()->state().transportMode, QStringLiteral("usb"));
        QTRY_COMPARE(list->property("displayText").toString(), QStringLiteral("USB (TCP/ADB)"));
        QVERIFY(w.doubles.processes->calls.isEmpty()); // choosing USB does not set it up

        w.click(w.item("usbButton"));
        QTRY_VERIFY(!w.doubles.processes->calls.isEmpty());
        QCOMPARE(w.doubles.processes->calls.first().first(), QStringLiteral("adb"));
        QTRY_COMPARE(textOf(w.item("usbStatus")), w.controller()->state().usbStatus);
        QVERIFY(textOf(w.item("usbStatus")) != QStringLiteral("USB: nao configurado"));
    }

    // ---- preview panel without streaming --------------------------------------------------

    void previewWhileNotStreaming()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        QQuickItem *placeholder = w.item("previewPlaceholder");
        QCOMPARE(placeholder->property("text").toString(), QStringLiteral("Preview desligado"));
        QVERIFY(UiWindow::reallyVisible(placeholder));
        QCOMPARE(w.item("previewStatus")->property("text").toString(), QStringLiteral("Preview: preview desligado"));
        QCOMPARE(w.item("streamStatus")->property("text").toString(), QStringLiteral("Stream: idle"));
        QVERIFY(!UiWindow::reallyVisible(w.item("fullscreenButton")));
        QVERIFY(!UiWindow::reallyVisible(w.item("obsLine")));
        QCOMPARE(w.item("previewHint")->property("text").toString(), QString());
        // The OBS guide is there before streaming, collapsed.
        QVERIFY(UiWindow::reallyVisible(w.item("obsGuideHeading")));
        QVERIFY(!UiWindow::reallyVisible(w.item("obsGuideBody")));

        // The box is black at 87 %; a click on it opens nothing.
        w.click(w.item("previewBox"));
        QVERIFY(!w.object("fullscreenPreview")->property("visible").toBool());
    }

    // The logo is in the brand dialog, above the QR code, scaled down into 120 x 120.
    void logo()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        QVERIFY(!w.item("logoArea")); // no longer on the home screen
        w.click(w.item("siteButton"));
        QTRY_VERIFY(w.object("brandDialog")->property("opened").toBool());
        QQuickItem *logo = w.item("logo");
        QTRY_COMPARE(logo->property("status").toInt(), 1); // Image.Ready
        QVERIFY(UiWindow::reallyVisible(logo));
        QCOMPARE(logo->size(), QSizeF(120, 120));
        QVERIFY(sceneRect(logo).top() < sceneRect(w.item("qrCode")).top());
    }

    // ---- start-up -------------------------------------------------------------------------

    // A first step that fails at once, before the home screen listens: the screen still says so.
    void startupErrorBeforeTheListener()
    {
        UiWindow w(QSize(1280, 900), QString(), [](ControllerDoubles &d) { d.prefs->failOpen = true; });
        QVERIFY(w.loaded());
        QQuickItem *error = w.item("startupError");
        QTRY_VERIFY(UiWindow::reallyVisible(error));
        QCOMPARE(textOf(error), w.controller()->state().startupError);
        QVERIFY(textOf(error).startsWith(QStringLiteral("Falha ao iniciar: nao foi possivel abrir as configuracoes")));
    }

    // Another program holds the MJPEG server's usual port: the window says which port the server took
    // and why, discovery fills the list, the OBS address and the guide give the real port, and a
    // reader there gets the frames.
    void previewPortTaken()
    {
        const quint16 usual = freeTcpPort();
        QTcpServer otherProgram;
        QVERIFY(otherProgram.listen(QHostAddress::LocalHost, usual));
        QUdpSocket phoneSide;
        QVERIFY(phoneSide.bind(QHostAddress::LocalHost, 0));
        PhoneControlServer phone;
        UiWindow w(QSize(1280, 800), QString(), [&](ControllerDoubles &d) {
            d.network->broadcasts = {QHostAddress::LocalHost};
            d.discoveryPort = phoneSide.localPort();
            d.previewPort = usual;
        });
        QVERIFY(w.loaded());
        QQuickItem *notice = w.item("previewPortNotice");
        QTRY_VERIFY(UiWindow::reallyVisible(notice));
        // The next free port: usual + 1, unless a connection of another test holds that number now.
        const auto next = quint16(w.controller()->state().previewHttpPort);
        QVERIFY2(next > usual && next < usual + 10, qPrintable(QString::number(next)));
        QVERIFY(textOf(notice).contains(QString::number(usual)) && textOf(notice).contains(QString::number(next)));
        QVERIFY(!UiWindow::reallyVisible(w.item("servicesErrorRow")));
        // The banner's choices: the first port again (still held: the server stays and says so),
        // or the port in use for good (the notice goes).
        QCOMPARE(textOf(w.item("keepPreviewPortButton")), QStringLiteral("Usar %1 sempre").arg(next));
        QCOMPARE(textOf(w.item("retryPreviewPortButton")), QStringLiteral("Tentar %1 de novo").arg(usual));
        w.click(w.item("retryPreviewPortButton"));
        QTRY_VERIFY(textOf(notice).contains(QStringLiteral("continua na porta %1").arg(next)));
        QCOMPARE(w.controller()->state().previewHttpPort, next);
        w.click(w.item("keepPreviewPortButton"));
        QTRY_VERIFY(!UiWindow::reallyVisible(notice));
        QCOMPARE(w.controller()->state().previewHttpPort, next);
        QCOMPARE(textOf(w.item("previewPortField")), QString::number(next));

        w.click(w.item("rediscoverButton"));
        QTRY_VERIFY(phoneSide.hasPendingDatagrams());
        QHostAddress from;
        quint16 fromPort = 0;
        QByteArray probe(int(phoneSide.pendingDatagramSize()), 0);
        phoneSide.readDatagram(probe.data(), probe.size(), &from, &fromPort);
        phoneSide.writeDatagram(
            compactText(phoneInfo(QStringLiteral("p"), QStringLiteral("Pixel 8"), phone.port()).toJson()).toUtf8(), from,
            fromPort);
        QTRY_VERIFY(w.card("p"));

        const QString obsUrl = QStringLiteral("http://127.0.0.1:%1/stream.mjpg?advance_headers=1").arg(next);
        QTRY_VERIFY(w.home()->obsValues().contains(obsUrl));
        w.controller()->selectDevice(QStringLiteral("p"));
        w.controller()->connectDevice(QStringLiteral("p"));
        QTRY_COMPARE(phone.openConnections(), 1);
        QTRY_VERIFY(w.item("streamButton")->isEnabled());
        w.click(w.item("streamButton"));
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        QTRY_COMPARE(textOf(w.item("obsLine")), QStringLiteral("OBS: ") + obsUrl);

        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, next);
        QVERIFY(reader.waitForConnected(2000));
        reader.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(next) + "\r\n\r\n");
        QTRY_VERIFY(reader.peek(200).contains("multipart/x-mixed-replace"));
        FrameSender sender;
        QVERIFY(sender.connectToReceiver(w.doubles.framePort));
        const QByteArray jpeg = solidJpeg(320, 240, QColor(20, 200, 20));
        sender.send(jpeg);
        QTRY_VERIFY(reader.peek(1 << 20).contains(jpeg));
    }

    // A settings file with a malformed line: kept aside under a name that says why, the window opens
    // with the defaults, says so, and the app discovers phones and serves MJPEG as always.
    void malformedSettingsFile()
    {
        QUdpSocket phoneSide;
        QVERIFY(phoneSide.bind(QHostAddress::LocalHost, 0));
        const QString path = settingsFilePath();
        const QByteArray malformed = "[General\nthemeMode=light\ntransportMode=usb\n";
        UiWindow w(
            QSize(1280, 900), QStringLiteral("light"),
            [&](ControllerDoubles &d) {
                d.network->broadcasts = {QHostAddress::LocalHost};
                d.discoveryPort = phoneSide.localPort();
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(malformed);
            },
            [](ControllerDoubles &d) {
                Platform platform = d.platform();
                platform.prefs = sharedPreferenceStore(); // the window's own store, as the app has it
                return platform;
            });
        QVERIFY(w.loaded());

        // Kept, byte for byte, beside the new file; the defaults in use.
        const QFileInfo settingsFile(path);
        const QStringList kept = settingsFile.dir().entryList({settingsFile.fileName() + ".formato-invalido-*"});
        QCOMPARE(kept.size(), 1);
        const QString keptPath = settingsFile.dir().filePath(kept.first());
        QFile keptFile(keptPath);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), malformed);
        QCOMPARE(w.homeScreen()->property("themeMode").toString(), QStringLiteral("dark"));
        QCOMPARE(w.controller()->state().transportMode, QStringLiteral("wifi_tcp"));

        QQuickItem *notice = w.item("startupNotice");
        QTRY_VERIFY(UiWindow::reallyVisible(notice));
        QCOMPARE(textOf(notice), QStringLiteral("As configuracoes salvas estavam ilegiveis (formato invalido). O arquivo "
                                                "foi guardado como ") + keptPath +
                                     QStringLiteral(" e o aplicativo iniciou com os valores padrao."));
        QVERIFY(sceneRect(notice).right() <= w.window()->width());
        QVERIFY(!UiWindow::reallyVisible(w.item("startupError")));
        QVERIFY(w.home()->logText().contains(QStringLiteral("] configuracoes ilegiveis (formato invalido), guardadas em ") +
                                             keptPath + QStringLiteral("; usando os valores padrao")));

        // Discovery: the probe goes out, a phone answers, its card appears.
        w.click(w.item("rediscoverButton"));
        QTRY_VERIFY(phoneSide.hasPendingDatagrams());
        QHostAddress from;
        quint16 fromPort = 0;
        QByteArray probe(int(phoneSide.pendingDatagramSize()), 0);
        phoneSide.readDatagram(probe.data(), probe.size(), &from, &fromPort);
        QCOMPARE(probe, QByteArray("QUENVAR_DISCOVER"));
        phoneSide.writeDatagram(compactText(phoneInfo(QStringLiteral("p"), QStringLiteral("Pixel 8")).toJson()).toUtf8(),
                                from, fromPort);
        QTRY_VERIFY(w.card("p"));

        // The MJPEG server answers.
        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, w.doubles.previewPort);
        QVERIFY(reader.waitForConnected(2000));
        reader.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(w.doubles.previewPort) +
                     "\r\n\r\n");
        QTRY_VERIFY(reader.bytesAvailable() > 0 && reader.peek(200).contains("multipart/x-mixed-replace"));
        QVERIFY(reader.peek(200).startsWith("HTTP/1.1 200"));
    }

    // A token typed while start-up waits for the keyring: it stays in the card, wins over the stored
    // one for that device, and the whole map is written once the keyring answers.
    void tokenTypedWhileTheKeyringWaits()
    {
        UiWindow w(QSize(1280, 900), QString(), [](ControllerDoubles &d) {
            d.secrets->values.insert(QStringLiteral("pairingTokens"), QStringLiteral(R"({"a":"old","b":"kept"})"));
            d.secrets->held = true;
        });
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Phone A")));
        QTRY_VERIFY(w.card("a"));
        w.settle();
        QQuickItem *field = UiWindow::itemIn(w.card("a"), "tokenField");
        w.click(field);
        typeText(w.window(), "new");
        QCOMPARE(textOf(field), QStringLiteral("new"));
        QVERIFY(w.doubles.secrets->writes.isEmpty());

        w.doubles.secrets->release();
        QTRY_COMPARE(w.doubles.secrets->writes.size(), 1);
        QCOMPARE(w.doubles.secrets->writes.first().second, QStringLiteral(R"({"a":"new","b":"kept"})"));
        QCOMPARE(w.controller()->pairingToken(QStringLiteral("a")), QStringLiteral("new"));
        test::entriesChanged(*w.controller());
        w.settle();
        QCOMPARE(textOf(field), QStringLiteral("new"));
        announce(w, phoneInfo(QStringLiteral("b"), QStringLiteral("Phone B")));
        QTRY_VERIFY(w.card("b"));
        QTRY_COMPARE(textOf(UiWindow::itemIn(w.card("b"), "tokenField")), QStringLiteral("kept"));
    }

    // ---- dialogs ------------------------------------------------------------------------

    // The log as it was when the dialog opened; "Copiar" copies the joined lines and closes.
    void logDialog()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        w.controller()->log(QStringLiteral("linha de teste"));
        const QStringList lines = w.controller()->logs();
        QVERIFY(lines.size() >= 3);

        w.click(w.item("logsButton"));
        QObject *dialog = w.object("logDialog");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Logs Quenvar"));
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        QCOMPARE(content->size(), QSizeF(700, 400));
        QQuickItem *text = w.item("logText");
        QCOMPARE(text->property("text").toString(), lines.join('\n'));
        QCOMPARE(text->property("lineCount").toInt(), lines.size());

        // Lines written while it is open wait for the next opening.
        w.controller()->log(QStringLiteral("depois"));
        w.settle();
        QCOMPARE(text->property("text").toString(), lines.join('\n'));

        w.click(w.item("logCopyButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_COMPARE(w.clipboard->texts, QStringList{lines.join('\n')});
        QVERIFY(!w.itemWithText("URL copiado")); // copying the log shows no message

        // Opened again it shows the newer line; "Fechar" and a click outside both close it.
        w.click(w.item("logsButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(w.item("logText")->property("text").toString().endsWith(QStringLiteral("] depois")));
        w.click(w.item("logCloseButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        w.click(w.item("logsButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        w.clickAt(QPointF(5, w.window()->height() - 5));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(w.clipboard->texts.size(), 1);
    }

    // An empty log reads "Sem logs", and "Copiar" copies the empty text, not those words.
    void logDialogEmpty()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        QObject *dialog = w.object("logDialog");
        QMetaObject::invokeMethod(dialog, "openWith", Q_ARG(QVariant, QString()));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(w.item("logText")->property("text").toString(), QStringLiteral("Sem logs"));
        w.click(w.item("logCopyButton"));
        QTRY_COMPARE(w.clipboard->texts, QStringList{QString()});
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void brandDialog()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        w.click(w.item("siteButton"));
        QObject *dialog = w.object("brandDialog");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Quenvar"));
        QCOMPARE(dialog->property("contentItem").value<QQuickItem *>()->width(), 360.0);
        QQuickItem *qr = w.item("qrCode");
        QTRY_COMPARE(qr->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(qr->size(), QSizeF(220, 220));
        QVERIFY(qr->property("sourceSize").toSize().width() > 0);
        QQuickItem *link = w.item("siteLink");
        QCOMPARE(link->property("text").toString(), QStringLiteral(QUENVAR_SITE_URL));
        QVERIFY(link->property("font").value<QFont>().underline());

        // The link and "Abrir site" both open the site; the dialog stays.
        w.click(link);
        w.click(w.item("openSiteButton"));
        QTRY_COMPARE(w.opener->opened.size(), 2);
        QCOMPARE(w.opener->opened.last(), QUrl(QStringLiteral(QUENVAR_SITE_URL)));
        QVERIFY(dialog->property("opened").toBool());
        QVERIFY(!w.itemWithText("Nao foi possivel abrir o site"));

        w.click(w.item("brandCloseButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    // No browser: the message stands at the bottom of the window for 4 s, the dialog as it was.
    void siteFailureMessage()
    {
        UiWindow w;
        QVERIFY(w.loaded());
        w.opener->succeed = false;
        w.click(w.item("siteButton"));
        QObject *dialog = w.object("brandDialog");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QElapsedTimer shown;
        w.click(w.item("openSiteButton"));
        shown.start();
        QTRY_VERIFY(w.itemWithText("Nao foi possivel abrir o site"));
        QQuickItem *message = w.itemWithText("Nao foi possivel abrir o site");
        QVERIFY(sceneRect(message).bottom() > w.window()->height() - 80);
        QVERIFY(dialog->property("opened").toBool());

        QTest::qWait(3500 - int(shown.elapsed()));
        QVERIFY(w.itemWithText("Nao foi possivel abrir o site"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.itemWithText("Nao foi possivel abrir o site"), 1500);
        QVERIFY(shown.elapsed() >= 3900);
    }

    // On Linux the site opens through the desktop's launcher, and its exit status counts: a launcher
    // that fails (xdg-open ends with 3 when no browser is available) or is missing says so.
    void siteThroughTheLauncher_data()
    {
        QTest::addColumn<int>("exitCode"); // -1: no launcher installed
        QTest::addColumn<bool>("message");
        QTest::newRow("opened") << 0 << false;
        QTest::newRow("no browser") << 3 << true;
        QTest::newRow("no launcher") << -1 << true;
    }
    void siteThroughTheLauncher()
    {
#ifndef Q_OS_LINUX
        QSKIP("the launcher is Linux's");
#endif
        QFETCH(int, exitCode);
        QFETCH(bool, message);
        auto launcher = std::make_shared<RecordingProcesses>();
        if (exitCode < 0)
            launcher->missing << QStringLiteral("xdg-open");
        else
            launcher->exitCodes.insert(QStringLiteral("xdg-open"), exitCode);
        UiWindow w(QSize(1280, 900), QString(), {}, {}, std::make_shared<DesktopUrlOpener>(launcher));
        QVERIFY(w.loaded());
        w.click(w.item("siteButton"));
        QTRY_VERIFY(w.object("brandDialog")->property("opened").toBool());
        w.click(w.item("openSiteButton"));
        QTRY_COMPARE(launcher->calls.size(), 1);
        QCOMPARE(launcher->calls.first(), (QStringList{"xdg-open", QStringLiteral(QUENVAR_SITE_URL)}));
        if (message) {
            QTRY_VERIFY(w.itemWithText("Nao foi possivel abrir o site"));
        } else {
            QTest::qWait(200);
            QVERIFY(!w.itemWithText("Nao foi possivel abrir o site"));
        }
        QVERIFY(w.object("brandDialog")->property("opened").toBool());
    }

    // ---- keyboard ------------------------------------------------------------------------------

    // Tab walks through every enabled control of the window. At each stop the control is whole in
    // view (the list and the right-hand column scroll to it), and the focus ring is what tells it
    // apart: against the same picture without the ring, the band around the control changes by 3:1
    // or more along at least its perimeter. Run in the renderer the process was started with (the
    // software one by default; ui_window_opengl_test runs it through OpenGL).
    void keyboardFocus_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void keyboardFocus()
    {
        QFETCH(QString, theme);
        PhoneControlServer phone;
        PhoneControlServer other;
        UiWindow w(QSize(1280, 800), theme);
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        announce(w, phoneInfo(QStringLiteral("b"), QStringLiteral("Galaxy S23"), other.port()));
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        w.controller()->startStreamNow();
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        w.item("obsGuideCard")->setProperty("expanded", true);
        QTRY_VERIFY(UiWindow::reallyVisible(w.item("obsGuideBody")));
        // Keys go to the active window.
        w.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(w.window()));
        w.settle();

        QSet<QQuickItem *> expected;
        for (QQuickItem *i : w.allItems())
            if (i->activeFocusOnTab() && i->isEnabled() && UiWindow::reallyVisible(i)) expected.insert(i);
        QVERIFY(expected.size() > 25);

        QQuickItem *ring = w.item("focusRing");
        QVERIFY(ring);
        QQuickItem *rightSide = w.item("rightSide");
        QQuickItem *list = w.item("deviceList");
        const auto describe = [](QQuickItem *i) {
            return QStringLiteral("%1 '%2'").arg(i->objectName().isEmpty() ? QString::fromLatin1(i->metaObject()->className())
                                                                            : i->objectName(),
                                                 textOf(i));
        };
        QSet<QQuickItem *> reached;
        QQuickItem *first = nullptr;
        for (int stop = 0; stop < 200; ++stop) {
            QTest::keyClick(w.window(), Qt::Key_Tab);
            w.settle();
            QQuickItem *focused = w.window()->activeFocusItem();
            QVERIFY(focused);
            if (focused == first) break;
            if (!first) first = focused;
            reached.insert(focused);
            const QString name = describe(focused);

            QVERIFY2(UiWindow::reallyVisible(focused), qPrintable(name));
            QRectF viewport(QPointF(0, 0), QSizeF(w.window()->size()));
            for (QQuickItem *view : {rightSide, list})
                if (view->isAncestorOf(focused)) viewport = sceneRect(view);
            const QRectF r = sceneRect(focused);
            QVERIFY2(viewport.contains(r), qPrintable(name + QStringLiteral(" not in view")));

            QCOMPARE(ring->parentItem(), focused);
            QVERIFY2(UiWindow::reallyVisible(ring), qPrintable(name));
            const QImage with = w.grab();
            ring->setOpacity(0);
            const QImage without = w.grab();
            ring->setOpacity(1);
            const qreal dpr = with.devicePixelRatio();
            const QRect band = QRectF(r.adjusted(-6, -6, 6, 6)).toAlignedRect();
            const QRect inner = QRectF(r.adjusted(2, 2, -2, -2)).toAlignedRect();
            int strong = 0;
            for (int y = std::max(0, band.top()); y <= std::min(band.bottom(), int(with.height() / dpr) - 1); ++y)
                for (int x = std::max(0, band.left()); x <= std::min(band.right(), int(with.width() / dpr) - 1); ++x) {
                    if (inner.contains(x, y)) continue;
                    const QPoint p(int(x * dpr), int(y * dpr));
                    if (UiPalette::contrast(QColor(with.pixel(p)), QColor(without.pixel(p))) >= 3.0) ++strong;
                }
            QVERIFY2(strong >= 2 * (r.width() + r.height()),
                     qPrintable(QStringLiteral("%1: %2 pixels at 3:1").arg(name).arg(strong)));
        }
        QStringList missed;
        for (QQuickItem *i : expected)
            if (!reached.contains(i)) missed << describe(i);
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QStringLiteral(", "))));
    }

    // Enter presses a focused button as Space does: plain, checkable and the guide's heading.
    void enterAndSpacePressButtons()
    {
        PhoneControlServer phone;
        UiWindow w(QSize(1280, 900));
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        QTRY_VERIFY(w.card("a"));
        w.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(w.window()));
        w.settle();
        const auto focus = [&](QQuickItem *item) {
            QVERIFY(item);
            item->forceActiveFocus(Qt::TabFocusReason);
            w.settle();
            QVERIFY(item->property("visualFocus").toBool());
        };

        focus(UiWindow::itemIn(w.card("a"), "selectButton"));
        QTest::keyClick(w.window(), Qt::Key_Return);
        QTRY_COMPARE(w.controller()->state().activeDeviceId, std::optional<QString>(QStringLiteral("a")));
        focus(UiWindow::itemIn(w.card("a"), "connectionButton"));
        QTest::keyClick(w.window(), Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(phone.openConnections(), 1);

        QQuickItem *show = UiWindow::itemIn(w.card("a"), "showTokenButton");
        focus(show);
        QTest::keyClick(w.window(), Qt::Key_Return);
        QTRY_VERIFY(show->property("checked").toBool());
        QTest::keyClick(w.window(), Qt::Key_Space);
        QTRY_VERIFY(!show->property("checked").toBool());

        QQuickItem *guide = w.item("obsGuideCard");
        focus(w.item("obsGuideHeading"));
        QTest::keyClick(w.window(), Qt::Key_Return);
        QTRY_VERIFY(guide->property("expanded").toBool());
        QTest::keyClick(w.window(), Qt::Key_Space);
        QTRY_VERIFY(!guide->property("expanded").toBool());

        focus(w.item("logsButton"));
        QTest::keyClick(w.window(), Qt::Key_Return);
        QTRY_VERIFY(w.object("logDialog")->property("opened").toBool());
    }

    // Screen readers hear a disabled control as disabled, and an enabled one as enabled.
    void disabledStateOnTheAccessibilityBus()
    {
        QAccessible::setActive(true);
        auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        UiWindow w(QSize(1280, 900));
        QVERIFY(w.loaded());
        // No active phone: the camera controls and "Iniciar stream" are disabled.
        for (const char *name : {"zoomOutButton", "zoomSlider", "zoomInButton", "switchLensButton",
                                 "stabilizationChip", "qualityList", "streamButton"}) {
            QQuickItem *item = w.item(name);
            QVERIFY2(item && !item->isEnabled(), name);
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(item);
            QVERIFY2(a && a->state().disabled, name);
        }
        for (const char *name : {"usbButton", "transportList", "rediscoverButton", "themeSwitch", "languageList"}) {
            QQuickItem *item = w.item(name);
            QVERIFY2(item && item->isEnabled(), name);
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(item);
            QVERIFY2(a && !a->state().disabled, name);
        }
    }

    // ---- language ------------------------------------------------------------------------------

    // The system's language picks the window's: Portuguese for Portuguese, English for every other
    // one. Each case is a fresh process (the system's language is read once), this test program
    // again with only systemLanguageWindow, which shows the window and looks for the expected text.
    void systemLanguage_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("shown");
        QTest::newRow("de_DE") << QByteArray("de_DE.UTF-8") << QStringLiteral("Start stream");
        QTest::newRow("es_ES") << QByteArray("es_ES.UTF-8") << QStringLiteral("Start stream");
        QTest::newRow("C") << QByteArray("C") << QStringLiteral("Start stream");
        QTest::newRow("en_GB") << QByteArray("en_GB.UTF-8") << QStringLiteral("Start stream");
        QTest::newRow("pt_BR") << QByteArray("pt_BR.UTF-8") << QStringLiteral("Estabiliza\u00e7\u00e3o");
        QTest::newRow("pt_PT") << QByteArray("pt_PT.UTF-8") << QStringLiteral("Estabiliza\u00e7\u00e3o");
    }
    void systemLanguage()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, shown);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
        env.insert(QStringLiteral("QUENVAR_TEST_EXPECTED_TEXT"), shown);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("systemLanguageWindow")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : UiWindowTest::systemLanguageWindow()")), qPrintable(output));
    }
    // The child's part of systemLanguage: as the app starts, then the window.
    void systemLanguageWindow()
    {
        const QString expected = qEnvironmentVariable("QUENVAR_TEST_EXPECTED_TEXT");
        if (expected.isEmpty()) QSKIP("runs in the child process that systemLanguage starts");
        QVERIFY(installUiTranslation(systemUiLanguage()));
        auto reset = qScopeGuard([] { installUiTranslation(QString()); });
        UiWindow w(QSize(1280, 800));
        QVERIFY(w.loaded());
        QVERIFY2(w.itemWithText(expected), qPrintable(expected));
    }

    // The language list in the top bar: "Sistema", "Portugues", "English". A choice switches the
    // window at once, without losing the phone, is kept in the settings and is the language of the
    // next start; "Sistema" goes back to the system's.
    void languageChoice()
    {
        auto reset = qScopeGuard([] {
            QSettings(QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Quenvar Desktop"))
                .remove(QStringLiteral("uiLanguage"));
            installUiTranslation(QString());
        });
        QVERIFY(installUiTranslation(QStringLiteral("pt_BR")));
        const auto stored = [] {
            return QSettings(QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Quenvar Desktop"))
                .value(QStringLiteral("uiLanguage")).toString();
        };
        PhoneControlServer phone;
        {
            UiWindow w(QSize(1280, 900));
            QVERIFY(w.loaded());
            announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
            w.controller()->selectDevice(QStringLiteral("a"));
            w.controller()->connectDevice(QStringLiteral("a"));
            QTRY_COMPARE(phone.openConnections(), 1);
            QQuickItem *languages = w.item("languageList");
            QVERIFY(languages);
            QCOMPARE(languages->property("currentIndex").toInt(), 0);
            QVERIFY(w.itemWithText(QStringLiteral("Estabiliza\u00e7\u00e3o")));

            QVERIFY(QMetaObject::invokeMethod(languages, "activated", Q_ARG(int, 2)));
            QTRY_COMPARE(stored(), QStringLiteral("en"));
            QTRY_VERIFY(w.itemWithText(QStringLiteral("Stabilization")));
            QTRY_VERIFY(w.itemWithText(QStringLiteral("Start stream")));
            // The texts the window reads from its state and the fixed lists follow too.
            QTRY_COMPARE(textOf(w.item("activeHeader")), QStringLiteral("Active: Pixel 8"));
            QCOMPARE(w.item("qualityList")->property("displayText").toString(), QStringLiteral("medium"));
            QTRY_COMPARE(UiWindow::itemIn(w.card("a"), "connectionButton")->property("text").toString(),
                         QStringLiteral("Disconnect"));
            QCOMPARE(languages->property("currentIndex").toInt(), 2);
            QCOMPARE(phone.openConnections(), 1); // the phone stays connected
            QCOMPARE(phone.connections, 1);

            QVERIFY(QMetaObject::invokeMethod(languages, "activated", Q_ARG(int, 1)));
            QTRY_COMPARE(stored(), QStringLiteral("pt_BR"));
            QTRY_VERIFY(w.itemWithText(QStringLiteral("Estabiliza\u00e7\u00e3o")));
        }
        // The next start speaks the chosen language, whatever the system's.
        QSettings(QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Quenvar Desktop"))
            .setValue(QStringLiteral("uiLanguage"), QStringLiteral("en"));
        installUiTranslation(QStringLiteral("pt_BR"));
        {
            UiWindow w(QSize(1280, 900));
            QVERIFY(w.loaded());
            QVERIFY(w.itemWithText(QStringLiteral("Start stream")));
            QCOMPARE(w.item("languageList")->property("currentIndex").toInt(), 2);
            QVERIFY(QMetaObject::invokeMethod(w.item("languageList"), "activated", Q_ARG(int, 0)));
            QTRY_COMPARE(stored(), QStringLiteral("system"));
            const QString expected = systemUiLanguage() == QStringLiteral("en") ? QStringLiteral("Start stream")
                                                                                : QStringLiteral("Estabiliza\u00e7\u00e3o");
            QTRY_VERIFY(w.itemWithText(expected));
        }
    }

    // ---- drawing -------------------------------------------------------------------------------

    // Hovering the guide's heading and the buttons changes pixels inside their own box only: no
    // ripple spreads over the window (the style's ripple, drawn in software, covered it).
    void hoverStaysInItsBox()
    {
        PhoneControlServer phone;
        UiWindow w(QSize(1280, 900));
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        QTRY_VERIFY(w.card("a"));
        w.controller()->startStreamNow();
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        // The receiver's statistics rewrite the stream's status once a second; without frames the
        // text stays the same from the first of them on, so nothing but the hover changes the picture.
        QTRY_COMPARE(w.controller()->state().streamStatus, QStringLiteral("~0 kbps | 0 fps"));
        w.settle();
        const QPoint away(w.window()->width() - 4, w.window()->height() - 4);
        for (QQuickItem *target : {w.item("obsGuideHeading"), w.item("streamButton"), w.item("usbButton"),
                                   w.item("fullscreenButton"), UiWindow::itemIn(w.card("a"), "connectionButton"),
                                   UiWindow::itemIn(w.card("a"), "selectButton")}) {
            QVERIFY(target);
            w.ensureOnScreen(target);
            QTest::mouseMove(w.window(), away);
            QTRY_VERIFY(!target->property("hovered").toBool());
            // Once every hover look (fading in and out) has come to rest: two pictures alike.
            const auto still = [&] {
                QImage last = w.grab();
                for (int i = 0; i < 50; ++i) {
                    QImage next = w.grab();
                    if (next == last) break;
                    last = next;
                }
                return last;
            };
            const QImage before = still();
            const QRectF box = sceneRect(target);
            QTest::mouseMove(w.window(), box.center().toPoint());
            QTRY_VERIFY(target->property("hovered").toBool());
            const QImage after = still();
            QVERIFY(before.size() == after.size());
            const qreal dpr = after.devicePixelRatio();
            const QRect allowed = QRectF(box.adjusted(-1, -1, 1, 1)).toAlignedRect();
            int outside = 0, inside = 0;
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    if (before.pixel(x, y) != after.pixel(x, y))
                        ++(allowed.contains(int(x / dpr), int(y / dpr)) ? inside : outside);
            QVERIFY2(outside == 0, qPrintable(QStringLiteral("%1: %2 pixels changed outside its box")
                                                  .arg(target->objectName()).arg(outside)));
            if (target->objectName() == QLatin1String("obsGuideHeading"))
                QVERIFY2(inside > 0, "the heading shows the hover inside its box");
        }
    }

    // No control or text lies over another at 760 px wide and up, in both languages: the virtual
    // camera's status, the switches, the top bar with its language list, the cards.
    void nothingOverlaps_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        for (const char *language : {"pt_BR", "en"})
            for (int width : {760, 800, 1280, 1920})
                QTest::addRow("%s %d", language, width) << QString::fromLatin1(language) << width;
    }
    void nothingOverlaps()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QTemporaryDir noDaemon; // no PipeWire here: its status is the long "PipeWire nao encontrado"
        const std::optional<QByteArray> daemonDir =
            qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR") ? std::optional(qgetenv("PIPEWIRE_RUNTIME_DIR")) : std::nullopt;
        qputenv("PIPEWIRE_RUNTIME_DIR", noDaemon.path().toUtf8());
        const auto restore = qScopeGuard([&] {
            if (daemonDir) qputenv("PIPEWIRE_RUNTIME_DIR", *daemonDir);
            else qunsetenv("PIPEWIRE_RUNTIME_DIR");
            installUiTranslation(QString());
        });
        QVERIFY(installUiTranslation(language));
        PhoneControlServer phone;
        UiWindow w(QSize(width, 900), QString(), [](ControllerDoubles &d) {
            d.network->addresses = {QStringLiteral("192.168.0.12")};
        });
        QVERIFY(w.loaded());
        DeviceInfo info = phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port());
        info.stabilizationSupported = true;
        announce(w, info);
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        w.home()->setQualityForActive(3); // the custom quality, with its fields
        w.controller()->startStreamNow();
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        QTRY_VERIFY(!textOf(w.item("virtualCameraStatus")).isEmpty());
        w.item("obsGuideCard")->setProperty("expanded", true);
        w.settle();

        // What is drawn as one thing: controls (with what they hold) and texts outside controls.
        const auto isControl = [](const QQuickItem *i) {
            return i->inherits("QQuickAbstractButton") || i->inherits("QQuickSlider") || i->inherits("QQuickComboBox")
                   || i->inherits("QQuickTextField");
        };
        const auto isText = [](const QQuickItem *i) {
            return (i->inherits("QQuickText") || i->inherits("QQuickTextEdit")) && !textOf(i).isEmpty();
        };
        QQuickItem *preview = w.item("previewBox");
        QList<QPair<QQuickItem *, QRectF>> things;
        for (QQuickItem *i : w.allItems()) {
            if (!UiWindow::reallyVisible(i) || (!isControl(i) && !isText(i)) || preview->isAncestorOf(i)) continue;
            bool inControl = false;
            for (QQuickItem *p = i->parentItem(); p; p = p->parentItem())
                if (isControl(p)) inControl = true;
            if (inControl) continue;
            QRectF r(0, 0, i->width(), i->height());
            // A text drawn wider or taller than its item (no eliding, no room) takes what it draws.
            if (isText(i) && i->property("elide").toInt() == Qt::ElideNone) {
                r.setWidth(std::max(r.width(), i->property("contentWidth").toReal()));
                r.setHeight(std::max(r.height(), i->property("contentHeight").toReal()));
            }
            things.append({i, i->mapRectToScene(r)});
        }
        QVERIFY(things.size() > 40);
        QStringList overlaps;
        for (int a = 0; a < things.size(); ++a)
            for (int b = a + 1; b < things.size(); ++b) {
                const QRectF common = things[a].second.intersected(things[b].second);
                if (common.width() <= 0.5 || common.height() <= 0.5) continue;
                overlaps << QStringLiteral("'%1' over '%2'").arg(textOf(things[a].first), textOf(things[b].first));
            }
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QStringLiteral("; "))));
        // Nothing reaches past the window's right edge.
        for (const auto &[item, r] : things)
            QVERIFY2(r.right() <= width + 0.5, qPrintable(textOf(item)));
    }

    // The custom quality reads whole in its list and shows the phone's own values, which are set on
    // the phone.
    void customQuality()
    {
        QVERIFY(installUiTranslation(QStringLiteral("pt_BR")));
        auto reset = qScopeGuard([] { installUiTranslation(QString()); });
        PhoneControlServer phone;
        UiWindow w(QSize(800, 900));
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        QVERIFY(!UiWindow::reallyVisible(w.item("customQuality")));
        QQuickItem *list = w.item("qualityList");
        QVERIFY(QMetaObject::invokeMethod(list, "activated", Q_ARG(int, 3)));
        QTRY_VERIFY(w.controller()->state().qualityPreset == QualityPreset::custom);
        QTRY_COMPARE(list->property("displayText").toString(), QStringLiteral("personalizada"));
        w.settle();
        // Whole: the shown text fits the list's text area.
        auto *content = list->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QVERIFY2(content->property("contentWidth").toReal() <= content->width() + 0.5,
                 qPrintable(QStringLiteral("%1 > %2").arg(content->property("contentWidth").toReal()).arg(content->width())));
        QVERIFY(UiWindow::reallyVisible(w.item("customQuality")));
        QVERIFY(UiWindow::reallyVisible(w.item("customQualityNote")));
        QQuickItem *fields = w.item("customQuality");
        for (const QString &text : {QStringLiteral("Resolu\u00e7\u00e3o"), QStringLiteral("1920x1080"), QStringLiteral("FPS"),
                                    QStringLiteral("60"), QStringLiteral("Taxa de bits"), QStringLiteral("8000 kbps")})
            QVERIFY2(UiWindow::itemWithTextIn(fields, text), qPrintable(text));
        QVERIFY(phone.messages.last().contains(QStringLiteral("\"custom\"")));
        QVERIFY(QMetaObject::invokeMethod(list, "activated", Q_ARG(int, 1)));
        QTRY_VERIFY(!UiWindow::reallyVisible(w.item("customQuality")));
    }

    // Every text the window shows reads at 4.5:1 or better on what it is drawn on, in both themes:
    // the table of text colour and surface pairs of the live window (its own colours and the style's:
    // top bar, filled and outlined buttons, chips, fields, cards, the guide). A surface is the
    // nearest drawn rectangle below the text, translucent ones laid over what is under them.
    // Disabled controls are left out: they tell by being faint.
    void textContrast_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("dialog"); // opened over the window, or none
        for (const char *theme : {"light", "dark"})
            for (const char *dialog : {"", "logDialog", "brandDialog", "addByAddressDialog"})
                QTest::addRow("%s %s", theme, *dialog ? dialog : "window")
                    << QString::fromLatin1(theme) << QString::fromLatin1(dialog);
    }
    void textContrast()
    {
        QFETCH(QString, theme);
        QFETCH(QString, dialog);
        PhoneControlServer phone;
        PhoneControlServer other;
        UiWindow w(QSize(1440, 1000), theme);
        QVERIFY(w.loaded());
        DeviceInfo info = phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port());
        info.stabilizationSupported = true;
        announce(w, info);
        announce(w, phoneInfo(QStringLiteral("b"), QStringLiteral("Galaxy S23"), other.port()));
        w.controller()->selectDevice(QStringLiteral("a"));
        w.controller()->connectDevice(QStringLiteral("a"));
        QTRY_COMPARE(phone.openConnections(), 1);
        w.home()->setQualityForActive(3);
        w.controller()->startStreamNow();
        QTRY_VERIFY(w.controller()->state().previewEnabled);
        w.item("obsGuideCard")->setProperty("expanded", true);
        if (!dialog.isEmpty()) {
            QObject *popup = w.object(dialog);
            QVERIFY(popup);
            QVERIFY(QMetaObject::invokeMethod(popup, "open"));
            QTRY_VERIFY(popup->property("opened").toBool());
        }
        w.settle();

        const QColor windowColour = w.window()->color();
        const auto over = [](QColor top, qreal alpha, QColor under) {
            return QColor::fromRgbF(top.redF() * alpha + under.redF() * (1 - alpha),
                                    top.greenF() * alpha + under.greenF() * (1 - alpha),
                                    top.blueF() * alpha + under.blueF() * (1 - alpha));
        };
        const auto opacityOf = [](const QQuickItem *i) {
            qreal o = 1;
            for (; i; i = i->parentItem()) o *= i->opacity();
            return o;
        };
        const auto surfaceUnder = [&](QQuickItem *text) {
            QList<QPair<QColor, qreal>> layers; // nearest first
            const QPointF centre = sceneRect(text).center();
            for (QQuickItem *p = text; p; p = p->parentItem()) {
                QList<QQuickItem *> candidates;
                if (auto *background = p->property("background").value<QQuickItem *>()) candidates << background;
                // A dialog's surface is its popup's background.
                if (p->inherits("QQuickPopupItem") && p->parent())
                    if (auto *background = p->parent()->property("background").value<QQuickItem *>()) candidates << background;
                if (p != text) candidates << p;
                bool opaque = false;
                for (QQuickItem *c : candidates) {
                    // A surface lies under the text (a field's underline does not).
                    if (!c->inherits("QQuickRectangle") || !c->isVisible() || !sceneRect(c).contains(centre)) continue;
                    const QColor colour = c->property("color").value<QColor>();
                    const qreal alpha = colour.alphaF() * opacityOf(c);
                    if (alpha <= 0) continue;
                    layers.append({colour, alpha});
                    if (alpha >= 1) opaque = true;
                }
                if (opaque) break;
            }
            QColor surface = windowColour;
            for (auto it = layers.crbegin(); it != layers.crend(); ++it) surface = over(it->first, it->second, surface);
            return surface;
        };

        QStringList table;
        QStringList failures;
        for (QQuickItem *i : w.allItems()) {
            if (!UiWindow::reallyVisible(i) || !i->isEnabled() || textOf(i).isEmpty()) continue;
            if (!i->inherits("QQuickText") && !i->inherits("QQuickTextEdit") && !i->inherits("QQuickTextInput")
                && !QByteArray(i->metaObject()->className()).startsWith("QQuickIconLabel"))
                continue;
            if (i->property("display").isValid() && i->property("display").toInt() == 0) continue; // icon only
            const QVariant colourValue = i->property("color");
            if (!colourValue.canConvert<QColor>()) continue;
            const QColor colour = colourValue.value<QColor>();
            const QColor surface = surfaceUnder(i);
            const QColor drawn = over(colour, colour.alphaF() * opacityOf(i), surface);
            const double ratio = UiPalette::contrast(drawn, surface);
            const QString row = QStringLiteral("%1 on %2: %3:1 '%4'").arg(drawn.name(), surface.name())
                                    .arg(ratio, 0, 'f', 2).arg(textOf(i).left(40));
            table << row;
            if (ratio < 4.5) failures << row;
        }
        QVERIFY(table.size() > 40);
        if (!dialog.isEmpty()) {
            // The dialog's own texts are in the table.
            auto *content = w.object(dialog)->property("contentItem").value<QQuickItem *>();
            QVERIFY(content);
            int inDialog = 0;
            for (QQuickItem *i : UiWindow::itemsBelow(content))
                if (UiWindow::reallyVisible(i) && !textOf(i).isEmpty() && i->property("color").canConvert<QColor>()) ++inDialog;
            QVERIFY(inDialog > 0);
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n"))));
    }

    // ---- accessibility ---------------------------------------------------------------------

    // What a screen reader sees: every control has a name equal to its text or tooltip, and a
    // control can be found and pressed by that name.
    void accessibleNames()
    {
        QAccessible::setActive(true);
        PhoneControlServer phone;
        UiWindow w;
        QVERIFY(w.loaded());
        announce(w, phoneInfo(QStringLiteral("a"), QStringLiteral("Pixel 8"), phone.port()));
        QTRY_VERIFY(w.card("a"));
        w.settle();

        const QSet<QAccessible::Role> controls{QAccessible::Button, QAccessible::CheckBox, QAccessible::Slider,
                                               QAccessible::ComboBox, QAccessible::EditableText,
                                               QAccessible::List};
        // Every visible control by name; a control without a name fails the test.
        const auto controlsByName = [&] {
            QHash<QString, QAccessibleInterface *> byName;
            QStringList unnamed;
            QList<QAccessibleInterface *> todo{QAccessible::queryAccessibleInterface(w.window())};
            while (!todo.isEmpty()) {
                QAccessibleInterface *i = todo.takeFirst();
                for (int c = 0; c < i->childCount(); ++c)
                    if (QAccessibleInterface *child = i->child(c)) todo.append(child);
                if (!controls.contains(i->role()) || i->state().invisible) continue;
                const QString name = i->text(QAccessible::Name);
                if (name.isEmpty()) unnamed << QString::number(int(i->role()));
                byName.insert(name, i);
            }
            if (!unnamed.isEmpty()) qWarning() << "controls without a name, by role:" << unnamed;
            return unnamed.isEmpty() ? byName : QHash<QString, QAccessibleInterface *>();
        };
        const auto press = [](QAccessibleInterface *control) {
            QVERIFY(control && control->actionInterface());
            control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };

        auto byName = controlsByName();
        QVERIFY(!byName.isEmpty());
        for (const char *name : {"Redescobrir", "Logs", "Site Quenvar", "Escuro", "Dispositivos", "Tornar ativo",
                                 "Conectar", "Reconectar", "Token de pareamento", "Iniciar stream", "Configurar USB",
                                 "Diminuir zoom", "Zoom", "Aumentar zoom", "Trocar lente", "Estabilizacao",
                                 "Qualidade do dispositivo ativo", "Wi-Fi (TCP)"})
            QVERIFY2(byName.contains(QString::fromLatin1(name)), name);

        // Press controls by name, as an AT-SPI client would.
        press(byName.value(QStringLiteral("Tornar ativo")));
        QTRY_COMPARE(w.controller()->state().activeDeviceId, std::optional<QString>(QStringLiteral("a")));
        press(byName.value(QStringLiteral("Conectar")));
        QTRY_COMPARE(phone.openConnections(), 1);
        w.settle();
        byName = controlsByName();
        QVERIFY(!byName.contains(QStringLiteral("Tornar ativo"))); // the card says "Ativo" as text now
        QVERIFY(byName.contains(QStringLiteral("Desconectar")));
        press(byName.value(QStringLiteral("Logs")));
        QTRY_VERIFY(w.object("logDialog")->property("opened").toBool());
        QAccessible::setActive(false);
    }
};

int main(int argc, char *argv[])
{
    prepareUiTestProcess();
    QGuiApplication app(argc, argv);
    prepareUiTestApplication();
    UiWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ui_window_test.moc"
