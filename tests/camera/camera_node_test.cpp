// The virtual camera end to end: the controller with a phone streaming frames of known colours over
// the frame port, a real PipeWire daemon and session manager of the test's own, and GStreamer's
// pipewiresrc as the program that reads the camera, once for each format the node offers. Also: the
// node and its consumer through a stop and start of the stream, the toggle, quitting, and a machine
// without a daemon.
#include "controller/desktop_controller.h"
#include "doubles/held_port.h"
#include "frame_record.h"
#include "media_doubles.h"
#include "private_pipewire.h"

#include <QBuffer>
#include <QImage>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace quenvar;
using quenvar::test::frameRecord;
using quenvar::test::PrivatePipeWire;

namespace {

const QSize kSize(320, 240);

QByteArray jpegOf(QColor colour)
{
    QImage image(kSize, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return jpeg;
}

// The app with the USB transport (the phone streams from loopback, as through adb).
struct App {
    std::shared_ptr<test::MemoryPreferenceStore> prefs = std::make_shared<test::MemoryPreferenceStore>();
    std::unique_ptr<DesktopController> controller;
    std::unique_ptr<QTcpSocket> phone;
    QTimer sender; // the phone's frame clock, 30 fps
    QByteArray frame;
    QStringList statuses; // every camera status the window was told of

    // Picked once: an app started again listens where the phone connects, as on its usual port.
    const quint16 framePort = test::freeTcpPort();

    App()
    {
        prefs->values.insert(QStringLiteral("transportMode"), QStringLiteral("usb"));
        QObject::connect(&sender, &QTimer::timeout, [this] {
            if (phone && phone->state() == QAbstractSocket::ConnectedState) phone->write(frameRecord(frame));
        });
    }
    void start()
    {
        controller = std::make_unique<DesktopController>(
            Platform{prefs, std::make_shared<test::MemorySecretStore>(), std::make_shared<test::ManualClock>(),
                     std::make_shared<test::CountingNetwork>(), std::make_shared<QProcessRunner>()});
        controller->setFramePort(framePort);
        controller->setPreviewHttpPort(test::freeTcpPort());
        controller->addListener([this] {
            const QString status = controller->virtualCameraStatus();
            if (statuses.isEmpty() || statuses.last() != status) statuses.append(status);
        });
        test::runTask(controller->initialize());
    }
    bool stream(QColor colour)
    {
        frame = jpegOf(colour);
        if (!controller->previewEnabled()) {
            controller->startStreamNow();
            if (!QTest::qWaitFor([&] { return controller->previewEnabled(); }, 5000)) return false;
        }
        if (!phone || phone->state() != QAbstractSocket::ConnectedState) {
            phone = std::make_unique<QTcpSocket>();
            phone->connectToHost(QHostAddress::LocalHost, framePort);
            if (!phone->waitForConnected(3000)) return false;
        }
        sender.start(33);
        return true;
    }
    ~App()
    {
        if (controller) controller->dispose();
        QTest::qWait(5); // deferred closes, before the next test binds the same ports
    }
};

// gst-launch-1.0 reading the node: `caps` chosen, `count` buffers, each written to its own file.
struct Consumer {
    QTemporaryDir dir;
    QProcess process;

    void start(const QString &caps, int count)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("gst-launch-1.0"),
                      {QStringLiteral("-q"), QStringLiteral("pipewiresrc"), QStringLiteral("target-object=quenvar-camera"),
                       QStringLiteral("num-buffers=%1").arg(count), QStringLiteral("!"), caps, QStringLiteral("!"),
                       QStringLiteral("multifilesink"), QStringLiteral("location=") + dir.filePath(QStringLiteral("f%03d"))});
    }
    bool finished(int ms = 15000)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QList<QByteArray> buffers() const
    {
        QList<QByteArray> out;
        QDir d(dir.path());
        for (const QString &name : d.entryList(QDir::Files, QDir::Name)) {
            QFile file(d.filePath(name));
            file.open(QIODevice::ReadOnly);
            out.append(file.readAll());
        }
        return out;
    }
};

// The colour a buffer shows in its middle, as RGB, whatever the format.
QColor middleColour(const QByteArray &buffer, const QString &format)
{
    const int w = kSize.width(), h = kSize.height(), x = w / 2, y = h / 2;
    const auto *p = reinterpret_cast<const unsigned char *>(buffer.constData());
    int Y = 0, U = 0, V = 0;
    if (format == QLatin1String("MJPG")) return QImage::fromData(buffer, "JPEG").pixelColor(x, y);
    if (format == QLatin1String("I420")) {
        if (buffer.size() != w * h * 3 / 2) return {};
        Y = p[y * w + x], U = p[w * h + (y / 2) * (w / 2) + x / 2], V = p[w * h * 5 / 4 + (y / 2) * (w / 2) + x / 2];
    } else {
        if (buffer.size() != w * h * 2) return {};
        const unsigned char *pair = p + y * w * 2 + x * 2;
        Y = pair[0], U = pair[1], V = pair[3];
    }
    auto clamp = [](double v) { return qBound(0, qRound(v), 255); };
    return QColor(clamp(Y + 1.402 * (V - 128)), clamp(Y - 0.344136 * (U - 128) - 0.714136 * (V - 128)),
                  clamp(Y + 1.772 * (U - 128)));
}

bool near(QColor a, QColor b)
{
    return a.isValid() && qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 &&
           qAbs(a.blue() - b.blue()) <= 8;
}

QByteArray describe(QColor c)
{
    return c.isValid() ? c.name().toLatin1() : QByteArray("(wrong size)");
}

} // namespace

class CameraNodeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PrivatePipeWire> _pipewire;

private slots:
    void initTestCase()
    {
        if (!PrivatePipeWire::installed()) QSKIP("pipewire, wireplumber, dbus-daemon or gst-launch-1.0 missing");
        _pipewire = std::make_unique<PrivatePipeWire>();
        QVERIFY2(_pipewire->start(), "the private PipeWire daemon did not come up");
    }

    void consumerReadsEachFormat_data()
    {
        QTest::addColumn<QString>("caps");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("MJPG") << QStringLiteral("image/jpeg,width=320,height=240") << QStringLiteral("MJPG")
                              << QColor(200, 30, 40);
        QTest::newRow("YUY2") << QStringLiteral("video/x-raw,format=YUY2,width=320,height=240")
                              << QStringLiteral("YUY2") << QColor(30, 180, 60);
        QTest::newRow("I420") << QStringLiteral("video/x-raw,format=I420,width=320,height=240")
                              << QStringLiteral("I420") << QColor(40, 60, 210);
    }
    void consumerReadsEachFormat()
    {
        QFETCH(QString, caps);
        QFETCH(QString, format);
        QFETCH(QColor, colour);
        App app;
        app.start();
        QCOMPARE(app.controller->virtualCameraStatus(), QStringLiteral("aguardando imagem"));
        QVERIFY(app.stream(colour));
        QTRY_VERIFY(PrivatePipeWire::hasNode("quenvar-camera"));
        QTRY_COMPARE(app.controller->virtualCameraStatus(), QStringLiteral("pronta, sem programas"));
        // A camera, as programs look for one, named for the phone (none is active here).
        const QJsonObject props = PrivatePipeWire::nodeProperties(QStringLiteral("quenvar-camera"));
        QCOMPARE(props[QStringLiteral("media.class")].toString(), QStringLiteral("Video/Source"));
        QCOMPARE(props[QStringLiteral("media.role")].toString(), QStringLiteral("Camera"));
        QCOMPARE(props[QStringLiteral("node.description")].toString(), QStringLiteral("Quenvar: celular"));

        Consumer consumer;
        consumer.start(caps, 20);
        QTRY_COMPARE(app.controller->virtualCameraStatus(), QStringLiteral("em uso por 1 programa"));
        QVERIFY2(consumer.finished(), consumer.process.readAll());
        const QList<QByteArray> buffers = consumer.buffers();
        QCOMPARE(buffers.size(), 20);
        for (const QByteArray &buffer : buffers) {
            const QColor seen = middleColour(buffer, format);
            QVERIFY2(near(seen, colour), describe(seen) + " instead of " + describe(colour));
        }
        if (format == QLatin1String("MJPG")) QCOMPARE(buffers.first(), app.frame); // the phone's bytes as sent
        QTRY_COMPARE(app.controller->virtualCameraStatus(), QStringLiteral("pronta, sem programas"));
    }

    void nodeAndConsumerOutliveStreamRestart_goWhenTurnedOff_andAtQuit()
    {
        auto app = std::make_unique<App>();
        app->start();
        const QColor before(200, 200, 30), after(30, 200, 200);
        QVERIFY(app->stream(before));
        QTRY_VERIFY(PrivatePipeWire::hasNode("quenvar-camera"));
        Consumer consumer;
        consumer.start(QStringLiteral("image/jpeg"), 30);
        QTRY_VERIFY(consumer.buffers().size() >= 5);

        // The phone pauses: the stream stops, the node and its consumer stay.
        app->sender.stop();
        app->controller->stopStreamNow();
        QTRY_COMPARE(app->phone->state(), QAbstractSocket::UnconnectedState);
        QTest::qWait(300);
        QVERIFY(PrivatePipeWire::hasNode("quenvar-camera"));
        QCOMPARE(consumer.process.state(), QProcess::Running);
        QCOMPARE(app->controller->virtualCameraStatus(), QStringLiteral("em uso por 1 programa"));

        // The stream starts again: the same consumer gets the new frames.
        QVERIFY(app->stream(after));
        QVERIFY2(consumer.finished(), consumer.process.readAll());
        const QList<QByteArray> buffers = consumer.buffers();
        QCOMPARE(buffers.size(), 30);
        QVERIFY(near(middleColour(buffers.first(), QStringLiteral("MJPG")), before));
        QVERIFY(near(middleColour(buffers.last(), QStringLiteral("MJPG")), after));

        // Turned off: the node goes, and the choice is saved; on again: it comes back with a frame.
        app->controller->setVirtualCameraEnabled(false);
        QCOMPARE(app->controller->virtualCameraStatus(), QStringLiteral("desligada"));
        QCOMPARE(app->prefs->values.value(QStringLiteral("virtualCamera")), QVariant(QStringLiteral("false")));
        QTRY_VERIFY(!PrivatePipeWire::hasNode("quenvar-camera"));
        app->controller->setVirtualCameraEnabled(true);
        QTRY_VERIFY(PrivatePipeWire::hasNode("quenvar-camera"));
        QTRY_COMPARE(app->controller->virtualCameraStatus(), QStringLiteral("pronta, sem programas"));

        // Quitting takes it away.
        app.reset();
        QTRY_VERIFY(!PrivatePipeWire::hasNode("quenvar-camera"));
    }

    void savedOff_startsOff()
    {
        App app;
        app.prefs->values.insert(QStringLiteral("virtualCamera"), QStringLiteral("false"));
        app.start();
        QVERIFY(!app.controller->virtualCameraEnabled());
        QCOMPARE(app.controller->virtualCameraStatus(), QStringLiteral("desligada"));
        QVERIFY(app.stream(Qt::white));
        QTRY_VERIFY(!app.controller->latestFrame().isNull());
        QVERIFY(!PrivatePipeWire::hasNode("quenvar-camera"));
    }

    void noDaemon_saysSo_andTheStreamRuns()
    {
        QTemporaryDir empty;
        const QByteArray daemonDir = qgetenv("PIPEWIRE_RUNTIME_DIR");
        qputenv("PIPEWIRE_RUNTIME_DIR", empty.path().toUtf8());
        App app;
        app.start();
        qputenv("PIPEWIRE_RUNTIME_DIR", daemonDir);
        QVERIFY(app.controller->startupError().isEmpty());
        QVERIFY(app.controller->virtualCameraEnabled());
        QCOMPARE(app.controller->virtualCameraStatus(), QStringLiteral("PipeWire nao encontrado"));
        // The rest works: frames arrive and reach the MJPEG side.
        QVERIFY(app.stream(Qt::red));
        QTRY_COMPARE(app.controller->latestFrame(), app.frame);
        QVERIFY(!PrivatePipeWire::hasNode("quenvar-camera"));
    }
};

QTEST_MAIN(CameraNodeTest)
#include "camera_node_test.moc"
