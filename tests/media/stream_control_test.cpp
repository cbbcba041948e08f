// Stream control through the controller: starting and stopping the receiver, the texts and
// notifications on the way, frames from a phone socket out through the MJPEG server, the choice of
// the address sent to the phone, the transport setting and shut-down.
#include "controller/desktop_controller.h"
#include "frame_record.h"
#include "media_doubles.h"
#include "doubles/held_port.h"
#include "support/rooms.h"
#include "support/test_options.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace quenvar;
using quenvar::test::frameRecord;

namespace {

// Waits up to three seconds and returns the socket whether or not the connection succeeded.
// Callers read state() themselves, so the same helper proves both that a port accepts and that it
// refuses.
std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    socket->waitForConnected(3000);
    return socket;
}

// Cuts each log line after its first "] ", so that tests compare the bare text and not the prefix
// in front of it.
QStringList messages(const DesktopController &c)
{
    QStringList out;
    for (const QString &line : c.logs()) out.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
    return out;
}

// Keeps the preference store and the network as shared pointers next to the controller that uses
// them, so a test can seed them before start-up and change or read them while the controller runs.
struct Fixture {
    std::shared_ptr<test::MemoryPreferenceStore> prefs = std::make_shared<test::MemoryPreferenceStore>();
    std::shared_ptr<test::CountingNetwork> network = std::make_shared<test::CountingNetwork>();
    std::unique_ptr<DesktopController> controller;
    // (previewStatus, streamStatus, previewEnabled, latest frame size) at each notification
    QStringList seen;

    // Builds the controller without initializing it. Tests that call only this see the behaviour
    // before the preference store is open.
    void make()
    {
        controller = std::make_unique<DesktopController>(
            Platform{prefs, std::make_shared<test::MemorySecretStore>(), std::make_shared<test::ManualClock>(), network,
                     std::make_shared<QProcessRunner>()},
            test::appPortOptions());
        // Records a text copy at the moment of each signal, because the state may have moved on by
        // the time the test looks. An entry reads "previewStatus | streamStatus | on" or the same
        // with "off".
        QObject::connect(controller.get(), &DesktopController::changed, [this] {
            seen.append(controller->state().previewStatus + QStringLiteral(" | ") + controller->state().streamStatus +
                        (controller->state().previewEnabled ? QStringLiteral(" | on") : QStringLiteral(" | off")));
        });
    }
    void initialize()
    {
        // Reuses a controller that make() already built, so a test can act before initialization
        // and then go on with the same object. Preferences meant to be read at start-up must be
        // inserted before this call.
        if (!controller) make();
        test::runTask(controller->initialize());
    }
    ~Fixture()
    {
        if (!controller) return;
        controller->dispose();
        // Let deferred closes run before the next test binds the same ports.
        QTest::qWait(5);
    }
};

QString on() { return QStringLiteral("preview ativo / OBS em http://127.0.0.1:%1/stream.mjpg?advance_headers=1").arg(test::appMjpegPort()); }

} // namespace

class StreamControlTest : public QObject {
    Q_OBJECT
private slots:
    // Follows one MJPEG client through two runs of the receiver: start, a frame, stop, start
    // again, and two more frames.
    void startStream_phoneFramesReachMjpegClients_stop_andStartAgain()
    {
        Fixture f;
        // The phone connects from loopback, as adb's reverse forwarding does with the USB transport.
        f.prefs->values.insert(QStringLiteral("transportMode"), QStringLiteral("usb"));
        f.initialize();
        QVERIFY(f.controller->state().startupError.isEmpty());
        auto obs = connectTo(test::appMjpegPort());
        obs->write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(test::appMjpegPort()) + "\r\n\r\n");
        QByteArray seenByObs;
        connect(obs.get(), &QTcpSocket::readyRead, this, [&] { seenByObs += obs->readAll(); });
        // The client's own log line must be in before the counters are reset below, otherwise it
        // could land among the messages compared after the start.
        QTRY_VERIFY(messages(*f.controller).contains(QStringLiteral("preview http client conectado")));
        f.seen.clear();
        const int logsBefore = f.controller->logs().size();

        f.controller->startStreamNow();
        QTRY_VERIFY(f.controller->state().previewEnabled);
        // The exact list fixes both the order and the number of notifications: previewEnabled
        // turns on only in the third, together with the stream address, while the first still
        // carries the old preview status.
        QCOMPARE(f.seen, (QStringList{QStringLiteral("preview desligado | iniciando stream... | off"),
                                      QStringLiteral("aguardando conexao do celular... | iniciando stream... | off"),
                                      QStringLiteral("aguardando quadros... | ") + on() + QStringLiteral(" | on")}));
        QCOMPARE(messages(*f.controller).mid(logsBefore),
                 (QStringList{QStringLiteral("startStreamNow"), QStringLiteral("startPreview"),
                              QStringLiteral("frame server listening TCP %1").arg(test::appFramePort()), QStringLiteral("preview ativo")}));

        auto phone = connectTo(test::appFramePort());
        // These 13 bytes are the length that the Content-Length check below expects: a JPEG start
        // marker, part of a header and the end marker.
        const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600ffd9");
        phone->write(frameRecord(jpeg));
        QTRY_COMPARE(f.controller->latestFrame(), jpeg);
        QCOMPARE(test::mediaOf(*f.controller).frameSeq(), 1);
        QCOMPARE(f.controller->state().previewStatus, QStringLiteral("preview ativo"));
        QTRY_VERIFY(seenByObs.endsWith("Content-Length: 13\r\n\r\n" + jpeg + "\r\n"));

        // Stop: the notification still sees the last frame, the reset follows without one.
        f.seen.clear();
        QByteArray frameAtStopNotification;
        // A second listener on the same signal samples latestFrame() during the notification
        // itself; reading it after the call could not show which came first, the signal or the
        // reset.
        QObject::connect(f.controller.get(), &DesktopController::changed, [&] { frameAtStopNotification = f.controller->latestFrame(); });
        f.controller->stopStreamNow();
        QCOMPARE(f.seen, QStringList{QStringLiteral("preview desligado | stream parado | off")});
        QCOMPARE(frameAtStopNotification, jpeg);
        QCOMPARE(messages(*f.controller).mid(messages(*f.controller).size() - 2),
                 (QStringList{QStringLiteral("stopStreamNow"), QStringLiteral("preview desligado")}));
        QTRY_VERIFY(f.controller->latestFrame().isNull());
        QTRY_COMPARE(phone->state(), QAbstractSocket::UnconnectedState);
        // Still one entry after the frame has become null and the phone's socket has closed, so
        // neither of these raised a further notification.
        QCOMPARE(f.seen.size(), 1);
        QVERIFY(connectTo(test::appFramePort())->state() != QAbstractSocket::ConnectedState);

        // The OBS client stays connected through the pause and gets the frames of the next run.
        // Frames are told apart by their number only, and numbers start again at 1: the client that
        // last got number 1 skips the new run's first frame.
        QTest::qWait(50);
        const qsizetype obsBytes = seenByObs.size();
        f.controller->startStreamNow();
        QTRY_VERIFY(f.controller->state().previewEnabled);
        auto phone2 = connectTo(test::appFramePort());
        const QByteArray jpeg2 = QByteArray::fromHex("ffd8ffe000104a46494601ffd9");
        const QByteArray jpeg3 = QByteArray::fromHex("ffd8ffe000104a46494602ffd9");
        phone2->write(frameRecord(jpeg2));
        QTRY_COMPARE(test::mediaOf(*f.controller).frameSeq(), 1);
        // Gives a wrongly sent part time to arrive; without the pause, the unchanged size would
        // prove little.
        QTest::qWait(50);
        QCOMPARE(seenByObs.size(), obsBytes);
        phone2->write(frameRecord(jpeg3));
        QTRY_VERIFY(seenByObs.endsWith("Content-Length: 13\r\n\r\n" + jpeg3 + "\r\n"));
        // Exactly one part was added, 72 bytes: 57 up to the end of the headers, the 13 of the
        // JPEG and the 2 of the closing line break. Had jpeg2 been sent as well, the growth would
        // be larger.
        QCOMPARE(seenByObs.size(), obsBytes + 57 + 2 + 13);
        QCOMPARE(obs->state(), QAbstractSocket::ConnectedState);
    }

    // One start at a time; a start while streaming is on only says "iniciando stream...".
    void startsDoNotOverlap()
    {
        Fixture f;
        f.make();
        // The three calls follow each other without a turn of the event loop in between, so the
        // later ones arrive while the first start is still under way.
        f.controller->startStreamNow();
        f.controller->startStreamNow();
        f.controller->startStreamNow();
        QTRY_VERIFY(f.controller->state().previewEnabled);
        // Leaves time for a second start to show itself, as another "startPreview" in the log or
        // as a bind error on the port already in use.
        QTest::qWait(20);
        QCOMPARE(messages(*f.controller).count(QStringLiteral("startPreview")), 1);
        QVERIFY(!f.controller->state().previewStatus.startsWith(QStringLiteral("erro preview")));

        f.seen.clear();
        f.controller->startStreamNow();
        QCOMPARE(f.seen, QStringList{QStringLiteral("aguardando quadros... | iniciando stream... | on")});
        QCOMPARE(messages(*f.controller).last(), QStringLiteral("startStreamNow"));
        QCOMPARE(messages(*f.controller).count(QStringLiteral("startPreview")), 1);
    }

    void bindFailure_isShownAndLogged_andALaterStartWorks()
    {
        Fixture f;
        f.make();
        // Held by pointer so that the port can be given back in the middle of the test.
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::AnyIPv4, test::appFramePort()));
        test::runTask(f.controller->startStreamNow());
        QVERIFY(!f.controller->state().previewEnabled);
        const QString status = f.controller->state().previewStatus;
        // The prefix "erro preview: " is 14 characters long, so a size above 14 means that a
        // reason follows it. The same offset cuts out that reason for the comparison with the log
        // line.
        QVERIFY2(status.startsWith(QStringLiteral("erro preview: ")) && status.size() > 14, qPrintable(status));
        QCOMPARE(messages(*f.controller).last(), QStringLiteral("preview erro: ") + status.mid(14));
        QCOMPARE(f.seen.last(), status + QStringLiteral(" | iniciando stream... | off"));

        holder.reset();
        test::runTask(f.controller->startStreamNow());
        QVERIFY(f.controller->state().previewEnabled);
        QCOMPARE(connectTo(test::appFramePort())->state(), QAbstractSocket::ConnectedState);
    }

    void stopWhileOff_onlySaysStopped()
    {
        Fixture f;
        f.make();
        test::runTask(f.controller->stopStreamNow());
        QCOMPARE(f.seen, QStringList{QStringLiteral("preview desligado | stream parado | off")});
        // No "preview desligado" line here, unlike a stop while streaming: with the receiver off,
        // only the request itself is logged.
        QCOMPARE(messages(*f.controller), QStringList{QStringLiteral("stopStreamNow")});
    }

    void transportMode_storedOnceTheStoreIsOpen()
    {
        Fixture f;
        f.make();
        f.controller->setTransportMode(QStringLiteral("usb"));
        QCOMPARE(f.controller->state().transportMode, QStringLiteral("usb"));
        // Before initialization the new mode is in the state and has been notified once, but
        // nothing has been written to the store.
        QVERIFY(!f.prefs->values.contains(QStringLiteral("transportMode")));
        QCOMPARE(f.seen.size(), 1);

        f.initialize();
        // The mode is kept as given, with no check against the known transports.
        f.controller->setTransportMode(QStringLiteral("anything at all"));
        QCOMPARE(f.prefs->values.value(QStringLiteral("transportMode")).toString(), QStringLiteral("anything at all"));
        QCOMPARE(messages(*f.controller).last(), QStringLiteral("transport=anything at all"));
        QCOMPARE(f.controller->state().previewUrl, QStringLiteral("http://127.0.0.1:%1/stream.mjpg").arg(test::appMjpegPort()));
    }

    // Each row: addresses at start-up, addresses now, stored override, the phone's address, and the
    // address chosen for it.
    void targetAddress_data()
    {
        QTest::addColumn<QStringList>("atStartup");
        QTest::addColumn<QStringList>("now");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("chosen");
        const QStringList office{QStringLiteral("10.0.0.2")};
        QTest::newRow("same /24 in a fresh enumeration, first match")
            << office << QStringList{"10.0.0.2", "192.168.1.7", "192.168.1.8"} << "" << "192.168.1.50" << "192.168.1.7";
        QTest::newRow("third part differs") << office << QStringList{"192.168.2.7"} << "" << "192.168.1.50" << "10.0.0.2";
        // The parts are compared as text, not as numbers.
        QTest::newRow("001 is not 1") << office << QStringList{"192.168.1.7"} << "" << "192.168.001.50" << "10.0.0.2";
        QTest::newRow("IPv6 phone") << office << QStringList{"192.168.1.7"} << "" << "fe80::1" << "10.0.0.2";
        QTest::newRow("host name without dots") << office << QStringList{"192.168.1.7"} << "" << "phone" << "10.0.0.2";
        QTest::newRow("two dotted parts") << office << QStringList{"10.0.7.7"} << "" << "10.0" << "10.0.0.2";
        QTest::newRow("loopback never matches") << office << QStringList{"127.0.0.1"} << "" << "127.0.0.9" << "10.0.0.2";
        QTest::newRow("no address at all") << QStringList{} << QStringList{} << "" << "192.168.1.5" << "0.0.0.0";
        QTest::newRow("a local override wins")
            << QStringList{"10.0.0.2", "192.168.1.7"} << QStringList{"10.0.0.2"} << "192.168.1.7" << "10.0.0.9"
            << "192.168.1.7";
    }
    void targetAddress()
    {
        QFETCH(QStringList, atStartup);
        QFETCH(QStringList, now);
        QFETCH(QString, override);
        QFETCH(QString, phone);
        QFETCH(QString, chosen);
        Fixture f;
        f.network->addresses = atStartup;
        if (!override.isEmpty()) f.prefs->values.insert(QStringLiteral("targetIpOverride"), override);
        f.initialize();
        // Changed only after initialization, so a result from this list can come only from a fresh
        // enumeration and the fallback only from the start-up one.
        f.network->addresses = now;
        const int enumerations = f.network->enumerations;

        QCOMPARE(test::sessionOf(*f.controller).targetAddressFor(phone), chosen);
        // The interfaces are enumerated once per lookup, and not at all when an override is set or
        // the phone's address has fewer than two dots, as with "phone", "fe80::1" or "10.0".
        QCOMPARE(f.network->enumerations - enumerations, override.isEmpty() && phone.count('.') >= 2 ? 1 : 0);
    }

    // Shut-down drops MJPEG clients at once and stops the receiver.
    void disposeClosesEverything()
    {
        Fixture f;
        f.prefs->values.insert(QStringLiteral("transportMode"), QStringLiteral("usb"));
        f.initialize();
        auto obs = connectTo(test::appMjpegPort());
        obs->write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(test::appMjpegPort()) + "\r\n\r\n");
        test::runTask(f.controller->startStreamNow());
        auto phone = connectTo(test::appFramePort());
        phone->write(frameRecord(QByteArray::fromHex("ffd8ffd9")));
        QTRY_COMPARE(test::mediaOf(*f.controller).frameSeq(), 1);
        // Both ends must be carrying data before the shut-down, so that the disconnects below are
        // those of live connections.
        QTRY_VERIFY(obs->bytesAvailable() > 0);

        // The fixture's destructor calls dispose() again, so a second call has to be harmless.
        f.controller->dispose();
        QTRY_COMPARE(obs->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(phone->state(), QAbstractSocket::UnconnectedState);
        QTest::qWait(5);
        QVERIFY(connectTo(test::appMjpegPort())->state() != QAbstractSocket::ConnectedState);
        QVERIFY(connectTo(test::appFramePort())->state() != QAbstractSocket::ConnectedState);
    }
};

QTEST_GUILESS_MAIN(StreamControlTest)
#include "stream_control_test.moc"
