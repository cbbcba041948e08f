// The whole road through the real window, against the simulated phone on the private test LAN: the
// phone appears, is connected with a token, made active, streams, is shown (also full screen) and
// is stopped.
#include "devices/lan_peer.h"
#include "ui_window.h"

#include <QGuiApplication>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;

namespace {

QString textOf(const QQuickItem *item) { return item ? item->property("text").toString() : QStringLiteral("<none>"); }

void typeText(QWindow *window, const char *text)
{
    // Keys go to the window and reach whichever item has focus, so the field must be clicked
    // first.
    for (const char *c = text; *c; ++c) QTest::keyClick(window, *c);
}

} // namespace

// One slot holds the whole sequence, because each step relies on the state the previous one left.
// The first failed check returns from it.
class UiWindowLanTest : public QObject {
    Q_OBJECT

private slots:
    void simulatedPhoneEndToEnd()
    {
        LanPeer phone(QStringLiteral("phone_simulator.py"),
                      {QStringLiteral("--ip"), lanPeerIp(), QStringLiteral("--id"), QStringLiteral("sim-1"),
                       QStringLiteral("--name"), QStringLiteral("Simulated Phone"), QStringLiteral("--width"),
                       QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("720"),
                       QStringLiteral("--fps"), QStringLiteral("15")});
        // The phone must be running before the window probes, or nobody would answer.
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
        // Runs before the controller is built, so discovery works with the test LAN's addresses.
        // The streaming event further down must name this same lanSelfIp().
        UiWindow w(QSize(1440, 1000), QString(), [](ControllerDoubles &d) {
            d.network->addresses = {lanSelfIp()};
            d.network->broadcasts = {QHostAddress(QStringLiteral("192.168.77.255"))};
        });
        QVERIFY(w.loaded());

        // "Redescobrir" probes at once; the phone's reply makes a card.
        w.click(w.item("rediscoverButton"));
        QTRY_VERIFY(w.card("sim-1"));
        w.settle();
        // This pointer is used up to the selection step, so the card's item has to survive the
        // updates in between.
        QQuickItem *card = w.card("sim-1");
        QVERIFY(UiWindow::itemWithTextIn(card, "Simulated Phone"));
        QVERIFY(UiWindow::itemWithTextIn(card, "IP: " + lanPeerIp() + ":8855"));

        // Token, then connect: the greeting carries it.
        w.click(UiWindow::itemIn(card, "tokenField"));
        typeText(w.window(), "1234");
        w.click(UiWindow::itemIn(card, "connectionButton"));
        // Checks what the phone received, not what the window claims. The quotes in the pattern
        // make 1234 match as a whole JSON string.
        QVERIFY(phone.waitFor([](const QString &l) {
            return l.startsWith(QStringLiteral("RECV ")) && l.contains(QStringLiteral("\"hello\"")) &&
                   l.contains(QStringLiteral("\"1234\""));
        }));
        QTRY_COMPARE(textOf(UiWindow::itemIn(card, "connectionButton")), QStringLiteral("Desconectar"));

        w.click(UiWindow::itemIn(card, "selectButton"));
        QTRY_COMPARE(textOf(w.item("streamButton")), QStringLiteral("Iniciar stream"));
        // The label can be right while the button is still disabled, and a click would then be
        // lost without an error.
        QTRY_VERIFY(w.item("streamButton")->isEnabled());
        w.click(w.item("streamButton"));
        QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT streaming ") + lanSelfIp() + QStringLiteral(" 54567")));

        // The live picture, decoded at the box size, replaced as frames come.
        QQuickItem *view = w.item("previewFrame");
        QTRY_VERIFY(view->property("hasImage").toBool());
        // The source size is what --width and --height asked for. The decoded size keeps its 16:9
        // shape (519 * 9 / 16 is about 292) and depends on the layout of a 1440x1000 window, so a
        // layout change alters it.
        QCOMPARE(view->property("sourceSize").toSize(), QSize(1280, 720));
        QCOMPARE(view->property("decodedSize").toSize(), QSize(519, 292));
        const int decodes = view->property("decodeCount").toInt();
        // Counts from a baseline to prove that the picture keeps changing: from 4 decodes it
        // passes at 7. At 15 frames per second that takes about 0.2 s, well within the retry time.
        QTRY_VERIFY(view->property("decodeCount").toInt() >= decodes + 3);
        QCOMPARE(textOf(w.item("streamButton")), QStringLiteral("Parar stream"));

        // Full screen, and back.
        w.click(w.item("previewBox"));
        // Fetched through object(), because the page is still examined after it closes; its frame
        // is looked up as an item only once the page has opened.
        QObject *page = w.object("fullscreenPreview");
        QTRY_VERIFY(page->property("opened").toBool());
        QQuickItem *full = w.item("fullscreenFrame");
        QTRY_VERIFY(full->property("hasImage").toBool());
        QCOMPARE(full->property("paintedWidth").toReal(), 1280.0); // fits 1440x1000: natural size
        // The centre of the 1440x1000 window, which lies on the picture.
        w.clickAt(QPointF(720, 500));
        QTRY_VERIFY(!page->property("visible").toBool());

        w.click(w.item("streamButton"));
        // The stop is confirmed on the phone first, then by the window's placeholder.
        QVERIFY(phone.waitFor([](const QString &l) {
            return l.startsWith(QStringLiteral("RECV ")) && l.contains(QStringLiteral("\"stopStream\""));
        }));
        QTRY_COMPARE(textOf(w.item("previewPlaceholder")), QStringLiteral("Preview desligado"));
    }
};

int main(int argc, char *argv[])
{
    // Tested before QGuiApplication is created, so skipping needs no display.
    if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) {
        std::fprintf(stderr, "skipped: needs the private LAN of scripts/isolated --lan\n");
        return 77;
    }
    prepareUiTestProcess();
    QGuiApplication app(argc, argv);
    prepareUiTestApplication();
    UiWindowLanTest test;
    // Returns the number of failed tests, so 0 means success.
    return QTest::qExec(&test, argc, argv);
}

#include "ui_window_lan_test.moc"
