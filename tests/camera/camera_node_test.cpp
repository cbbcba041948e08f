// The virtual camera end to end: the controller with a phone streaming frames of known colours over
// the frame port, a real PipeWire daemon and session manager of the test's own, and the programs
// that read cameras: GStreamer's pipewiresrc (with and without caps, through jpegdec) and a strict
// reader that takes only plain format values. Also: a reader that asks for nothing in particular,
// requests the node cannot meet, a V4L2 program through PipeWire's V4L2 layer, several readers at
// once, readers killed, a size change under readers, the daemon restarted and started after the
// app, the stream's stop and start, the toggle and quitting.
#include "controller/desktop_controller.h"
#include "support/jpeg_frames.h"
#include "doubles/held_port.h"
#include "frame_record.h"
#include "media_doubles.h"
#include "private_pipewire.h"

#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace quenvar;
using quenvar::test::frameRecord;
using quenvar::test::PrivatePipeWire;

namespace {

const QSize kSize(320, 240);
const QString kRawNode = QStringLiteral("quenvar-camera");
const QString kMjpegNode = QStringLiteral("quenvar-camera-mjpeg");

// ffmpeg's names of the raw node's formats.
const QHash<QString, QString> kLayouts{{QStringLiteral("yuyv422"), QStringLiteral("YUY2")},
                                       {QStringLiteral("nv12"), QStringLiteral("NV12")},
                                       {QStringLiteral("yuv420p"), QStringLiteral("I420")},
                                       {QStringLiteral("bgr0"), QStringLiteral("BGRx")}};

QByteArray jpegOf(QColor colour, QSize size = kSize) { return quenvar::test::solidJpeg(size.width(), size.height(), colour, 95); }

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
    ControllerOptions options() const
    {
        ControllerOptions o;
        o.framePort = framePort;
        o.previewHttpPort = test::freeTcpPort();
        return o;
    }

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
                     std::make_shared<test::CountingNetwork>(), std::make_shared<QProcessRunner>()},
            options());
        QObject::connect(controller.get(), &DesktopController::changed, [this] {
            const QString status = controller->state().virtualCameraStatus;
            if (statuses.isEmpty() || statuses.last() != status) statuses.append(status);
        });
        test::runTask(controller->initialize());
    }
    bool stream(QColor colour, QSize size = kSize)
    {
        frame = jpegOf(colour, size);
        if (!controller->state().previewEnabled) {
            controller->startStreamNow();
            if (!QTest::qWaitFor([&] { return controller->state().previewEnabled; }, 5000)) return false;
        }
        if (!phone || phone->state() != QAbstractSocket::ConnectedState) {
            phone = std::make_unique<QTcpSocket>();
            phone->connectToHost(QHostAddress::LocalHost, framePort);
            if (!phone->waitForConnected(3000)) return false;
        }
        sender.start(33);
        return true;
    }
    QString status() const { return controller->state().virtualCameraStatus; }
    ~App()
    {
        if (controller) controller->dispose();
        QTest::qWait(5); // deferred closes, before the next test binds the same ports
    }
};

// gst-launch-1.0 reading `node`: `caps` (none: whatever the node gives first), `count` buffers,
// each written to its own file.
struct Consumer {
    QTemporaryDir dir;
    QProcess process;

    QByteArray output; // what gst-launch printed so far (see printed())

    void start(const QString &node, const QString &caps, int count, const QStringList &sourceProperties = {})
    {
        QStringList args{QStringLiteral("-q"), QStringLiteral("pipewiresrc"), QStringLiteral("target-object=") + node,
                         QStringLiteral("num-buffers=%1").arg(count)};
        args << sourceProperties;
        if (!caps.isEmpty()) args << QStringLiteral("!") << caps.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        args << QStringLiteral("!") << QStringLiteral("multifilesink")
             << QStringLiteral("location=") + dir.filePath(QStringLiteral("f%04d"));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("gst-launch-1.0"), args);
    }
    bool finished(int ms = 15000)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QByteArray printed()
    {
        output += process.readAll();
        return output;
    }
    int count() const { return int(QDir(dir.path()).entryList(QDir::Files).size()); }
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

// The strict reader (plain format values only), run to its end: what it printed, and its exit code.
struct StrictRead {
    QString output;
    int exitCode = -1;
    int value(const QString &key) const
    {
        const QRegularExpressionMatch m = QRegularExpression(key + QStringLiteral(" (\\d+)")).match(output);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
};
StrictRead strictRead(const QString &node, int count, const QString &format = {})
{
    QProcess reader;
    QStringList args{node, QString::number(count)};
    if (!format.isEmpty()) args << format;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(QStringLiteral(STRICT_FORMAT_READER), args);
    if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 30000)) reader.kill();
    return {QString::fromUtf8(reader.readAll()), reader.exitStatus() == QProcess::NormalExit ? reader.exitCode() : -1};
}

// The colour a buffer shows in its middle, as RGB, whatever the format; invalid when the buffer is
// not a picture of `size` in that format.
QColor middleColour(const QByteArray &buffer, const QString &format, QSize size = kSize)
{
    const int w = size.width(), h = size.height(), x = w / 2, y = h / 2;
    const auto *p = reinterpret_cast<const unsigned char *>(buffer.constData());
    int Y = 0, U = 0, V = 0;
    if (format == QLatin1String("MJPG")) {
        const QImage image = QImage::fromData(buffer, "JPEG");
        return image.size() == size ? image.pixelColor(x, y) : QColor();
    }
    if (format == QLatin1String("BGRx")) {
        if (buffer.size() != w * h * 4) return {};
        const unsigned char *px = p + (y * w + x) * 4;
        return QColor(px[2], px[1], px[0]);
    }
    if (format == QLatin1String("I420")) {
        if (buffer.size() != w * h * 3 / 2) return {};
        Y = p[y * w + x], U = p[w * h + (y / 2) * (w / 2) + x / 2], V = p[w * h * 5 / 4 + (y / 2) * (w / 2) + x / 2];
    } else if (format == QLatin1String("NV12")) {
        if (buffer.size() != w * h * 3 / 2) return {};
        Y = p[y * w + x], U = p[w * h + (y / 2) * w + (x / 2) * 2], V = p[w * h + (y / 2) * w + (x / 2) * 2 + 1];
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

    void readerGetsEachFormat_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("caps");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QColor>("colour");
        const QString raw = QStringLiteral("video/x-raw,format=%1,width=320,height=240");
        QTest::newRow("MJPG") << kMjpegNode << QStringLiteral("image/jpeg,width=320,height=240")
                              << QStringLiteral("MJPG") << QColor(200, 30, 40);
        for (const char *format : {"YUY2", "NV12", "I420", "BGRx"})
            QTest::newRow(format) << kRawNode << raw.arg(QLatin1String(format)) << QString::fromLatin1(format)
                                  << QColor(30, 180, 60);
    }
    void readerGetsEachFormat()
    {
        QFETCH(QString, node);
        QFETCH(QString, caps);
        QFETCH(QString, format);
        QFETCH(QColor, colour);
        App app;
        app.start();
        // The nodes are there before the first frame, with a plain picture.
        QTRY_VERIFY(PrivatePipeWire::hasNode("quenvar-camera") && PrivatePipeWire::hasNode("quenvar-camera-mjpeg"));
        QCOMPARE(app.status(), QStringLiteral("aguardando imagem"));
        QVERIFY(app.stream(colour));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        // A camera, as programs look for one, named for the phone (none is active here).
        const QJsonObject props = PrivatePipeWire::nodeProperties(node);
        QCOMPARE(props[QStringLiteral("media.class")].toString(), QStringLiteral("Video/Source"));
        QCOMPARE(props[QStringLiteral("media.role")].toString(), QStringLiteral("Camera"));
        QCOMPARE(props[QStringLiteral("node.description")].toString(),
                 node == kRawNode ? QStringLiteral("Quenvar: celular") : QStringLiteral("Quenvar: celular (MJPEG)"));

        Consumer consumer;
        consumer.start(node, caps, 20);
        QTRY_COMPARE(app.status(), QStringLiteral("em uso por 1 programa"));
        QVERIFY2(consumer.finished(), consumer.process.readAll());
        const QList<QByteArray> buffers = consumer.buffers();
        QCOMPARE(buffers.size(), 20);
        for (const QByteArray &buffer : buffers) {
            const QColor seen = middleColour(buffer, format);
            QVERIFY2(near(seen, colour), describe(seen) + " instead of " + describe(colour));
        }
        if (format == QLatin1String("MJPG")) QCOMPARE(buffers.last(), app.frame); // the phone's bytes as sent
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
    }

    // A reader that parses each format as plain values (no choice, no range, a rate that is not 0)
    // finds every format of both nodes and reads the first; the buffers are of the format's size
    // and numbered.
    void strictReaderFindsEveryFormat_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QStringList>("offers");
        QTest::newRow("raw") << kRawNode
                             << QStringList{QStringLiteral("YUY2"), QStringLiteral("NV12"), QStringLiteral("I420"),
                                            QStringLiteral("BGRx")};
        QTest::newRow("MJPEG") << kMjpegNode << QStringList{QStringLiteral("MJPG")};
    }
    void strictReaderFindsEveryFormat()
    {
        QFETCH(QString, node);
        QFETCH(QStringList, offers);
        App app;
        app.start();
        QVERIFY(app.stream(Qt::darkCyan));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        const StrictRead read = strictRead(node, 30);
        QVERIFY2(read.exitCode == 0, qPrintable(read.output));
        QVERIFY2(!read.output.contains(QStringLiteral("refused")), qPrintable(read.output));
        const QStringList offered = read.output.split(QLatin1Char('\n')).filter(QStringLiteral("offer "));
        QStringList expected;
        for (const QString &format : offers) expected << QStringLiteral("offer %1 320x240 30/1").arg(format);
        QCOMPARE(offered, expected);
        QVERIFY2(read.output.contains(QStringLiteral("chose ") + offers.first()), qPrintable(read.output));
        QCOMPARE(read.value(QStringLiteral("sizes_ok")), 30);
        QCOMPARE(read.value(QStringLiteral("seq_increasing")), 1);
    }

    // A raw reader and an MJPEG reader read at once; a reader asking for any raw format takes the one
    // in use on the raw node.
    void severalReadersAtOnce()
    {
        App app;
        app.start();
        const QColor colour(220, 120, 20);
        QVERIFY(app.stream(colour));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        Consumer i420, mjpg, anyRaw;
        i420.start(kRawNode, QStringLiteral("video/x-raw,format=I420"), 90);
        QTRY_VERIFY(i420.count() > 0);
        mjpg.start(kMjpegNode, QStringLiteral("image/jpeg"), 60);
        anyRaw.start(kRawNode, QStringLiteral("video/x-raw"), 60);
        QTRY_COMPARE(app.status(), QStringLiteral("em uso por 3 programas"));
        for (auto [consumer, format, count] : {std::tuple{&i420, "I420", 90}, {&mjpg, "MJPG", 60}, {&anyRaw, "I420", 60}}) {
            QVERIFY2(consumer->finished(), consumer->process.readAll());
            const QList<QByteArray> buffers = consumer->buffers();
            QCOMPARE(buffers.size(), count);
            const QColor seen = middleColour(buffers.last(), QString::fromLatin1(format));
            QVERIFY2(near(seen, colour), format + (" " + describe(seen)));
        }
    }

    // Readers killed while reading leave no buffer behind: a reader after five of them gets every
    // frame the node had while it read, whether the node was left without readers each time or
    // another program kept reading.
    void killedReadersLeaveNoBuffersBehind_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("caps");
        QTest::addColumn<bool>("anotherReads");
        QTest::newRow("raw") << kRawNode << QStringLiteral("video/x-raw,format=YUY2") << false;
        QTest::newRow("MJPEG") << kMjpegNode << QStringLiteral("image/jpeg") << false;
        QTest::newRow("raw, while another reads") << kRawNode << QStringLiteral("video/x-raw,format=YUY2") << true;
    }
    void killedReadersLeaveNoBuffersBehind()
    {
        QFETCH(QString, node);
        QFETCH(QString, caps);
        QFETCH(bool, anotherReads);
        App app;
        app.start();
        QVERIFY(app.stream(Qt::magenta));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        Consumer steady;
        if (anotherReads) {
            steady.start(node, caps, 100000);
            QTRY_VERIFY(steady.count() > 0);
        }
        const QString readersLeft = anotherReads ? QStringLiteral("em uso por 1 programa") : QStringLiteral("pronta, sem programas");
        for (int i = 0; i < 5; ++i) {
            Consumer doomed;
            doomed.start(node, caps, 100000);
            QTRY_VERIFY(doomed.count() >= 5);
            doomed.process.kill(); // SIGKILL: it gives nothing back
            QTRY_COMPARE(doomed.process.state(), QProcess::NotRunning);
            QTRY_COMPARE(app.status(), readersLeft);
        }
        const StrictRead read = strictRead(node, 90);
        QVERIFY2(read.exitCode == 0, qPrintable(read.output));
        // The node numbers every frame it has: the span is what this reader could have got.
        const int span = read.value(QStringLiteral("last_seq")) - read.value(QStringLiteral("first_seq")) + 1;
        QVERIFY2(span > 0 && 90 >= span * 9 / 10, qPrintable(read.output));
        if (anotherReads) {
            const int before = steady.count();
            QTRY_VERIFY(steady.count() > before); // and the one that kept reading still does
            steady.process.kill();
            QTRY_COMPARE(steady.process.state(), QProcess::NotRunning);
        }
    }

    // A reader that asks for no format in particular gets the node's first one. GStreamer 1.22's
    // pipewiresrc with no caps after it names its stream "Stream/Input/Unknown", which the session
    // manager (WirePlumber 0.4) links to no camera at all, whatever the camera offers; told that it
    // reads video, as every camera program is, it reads.
    void readerAskingForNothingInParticular_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("format");
        QTest::newRow("raw") << kRawNode << QStringLiteral("YUY2");
        QTest::newRow("MJPEG") << kMjpegNode << QStringLiteral("MJPG");
    }
    void readerAskingForNothingInParticular()
    {
        QFETCH(QString, node);
        QFETCH(QString, format);
        App app;
        app.start();
        const QColor colour(90, 60, 200);
        QVERIFY(app.stream(colour));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        Consumer consumer;
        consumer.start(node, {}, 30, {QStringLiteral("stream-properties=props,media.class=Stream/Input/Video")});
        QVERIFY2(consumer.finished(), consumer.printed());
        const QList<QByteArray> buffers = consumer.buffers();
        QCOMPARE(buffers.size(), 30);
        for (const QByteArray &buffer : buffers) {
            const QColor seen = middleColour(buffer, format);
            QVERIFY2(near(seen, colour), describe(seen) + " instead of " + describe(colour));
        }
    }

    // A request the node cannot meet (a format, size or rate it does not offer) is told why at once,
    // gets no buffer, and never counts as a program reading the camera; the node serves the next
    // reader as usual. On the raw node, a raw format other than the one in use is handed the format
    // in use, which the reader refuses itself at once. (GStreamer 1.22's pipewiresrc prints the
    // error and then waits 30 s of its own before it ends: the test ends it.)
    void unmetRequestIsRefused_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("caps");
        QTest::addColumn<bool>("anotherReads"); // an I420 reader holds the raw node's format
        QTest::newRow("format") << kRawNode << QStringLiteral("video/x-raw,format=RGB16") << false;
        QTest::newRow("size") << kRawNode << QStringLiteral("video/x-raw,format=YUY2,width=640,height=480") << false;
        QTest::newRow("rate") << kRawNode << QStringLiteral("video/x-raw,format=YUY2,framerate=60/1") << false;
        QTest::newRow("MJPG from the raw node") << kRawNode << QStringLiteral("image/jpeg") << false;
        QTest::newRow("MJPG size") << kMjpegNode << QStringLiteral("image/jpeg,width=640,height=480") << false;
        QTest::newRow("raw node's other format") << kRawNode << QStringLiteral("video/x-raw,format=YUY2") << true;
    }
    void unmetRequestIsRefused()
    {
        QFETCH(QString, node);
        QFETCH(QString, caps);
        QFETCH(bool, anotherReads);
        App app;
        app.start();
        QVERIFY(app.stream(Qt::darkYellow));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        Consumer holder;
        if (anotherReads) {
            holder.start(kRawNode, QStringLiteral("video/x-raw,format=I420"), 100000);
            QTRY_VERIFY(holder.count() > 0);
            QTRY_COMPARE(app.status(), QStringLiteral("em uso por 1 programa"));
        }
        const QString before = app.status();
        const qsizetype seen = app.statuses.size();
        auto refused = std::make_unique<Consumer>();
        refused->start(node, caps, 10);
        if (anotherReads) {
            QTRY_VERIFY_WITH_TIMEOUT(refused->process.state() == QProcess::NotRunning, 5000);
            QVERIFY2(refused->printed().contains("not-negotiated"), refused->printed());
        } else {
            // The app tells the reader while the session manager is still setting its link up; on a
            // loaded machine the session manager now and then drops the stream first, and then the
            // reader hears nothing from anyone. That race is the session manager's to win; a second
            // reader shows that the app refuses such a request, and counts neither.
            const QByteArray told = "the camera offers no format that was asked for";
            if (!QTest::qWaitFor([&] { return refused->printed().contains(told); }, 5000)) {
                QCOMPARE(refused->count(), 0);
                refused->process.kill();
                QTRY_COMPARE(refused->process.state(), QProcess::NotRunning);
                qInfo("the session manager dropped the first reader's stream before it was told: a second reader");
                refused = std::make_unique<Consumer>();
                refused->start(node, caps, 10);
                QTRY_VERIFY2_WITH_TIMEOUT(refused->printed().contains(told), refused->printed(), 5000);
            }
        }
        QCOMPARE(refused->count(), 0);
        // No status counted it, from its start on (the one that reads may agree on its buffers
        // again meanwhile, and be counted again once it has).
        const QString counted = anotherReads ? QStringLiteral("em uso por 2 programas") : QStringLiteral("em uso");
        for (const QString &status : app.statuses.mid(seen))
            QVERIFY2(!status.startsWith(counted), qPrintable(app.statuses.mid(seen).join(QLatin1String(", "))));
        QTRY_COMPARE(app.status(), before);
        refused->process.kill();
        QTRY_COMPARE(refused->process.state(), QProcess::NotRunning);
        if (anotherReads) {
            holder.process.kill();
            QTRY_COMPARE(holder.process.state(), QProcess::NotRunning);
        }
        const StrictRead read = strictRead(node, 10);
        QVERIFY2(read.exitCode == 0 && read.value(QStringLiteral("sizes_ok")) == 10, qPrintable(read.output));
    }

    // A program that reads V4L2 devices only, through PipeWire's V4L2 layer: the device lists the
    // raw node's formats, each of them reads, and a read works again and again (each read makes
    // the raw node anew when it leaves; the device stays the raw node).
    void v4l2ProgramReadsAgainAndAgain()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pw-v4l2")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("pw-v4l2 (pipewire-v4l2) or ffmpeg missing");
        App app;
        app.start();
        const QColor colour(40, 160, 220);
        QVERIFY(app.stream(colour));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        QTemporaryDir dir;
        auto ffmpeg = [&](const QStringList &args, QString *printed = nullptr) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QStringLiteral("pw-v4l2"),
                          QStringList{QStringLiteral("ffmpeg"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                      QStringLiteral("-y")} + args);
            if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) process.kill();
            process.waitForFinished(1000);
            if (printed) *printed = QString::fromUtf8(process.readAll());
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        };
        const QStringList device{QStringLiteral("-f"), QStringLiteral("v4l2")};

        QString listed;
        ffmpeg(device + QStringList{QStringLiteral("-list_formats"), QStringLiteral("all"), QStringLiteral("-i"),
                                    QStringLiteral("/dev/video0")},
               &listed);
        QStringList formats;
        QRegularExpression entry(QStringLiteral("(Raw|Compressed)\\s*:\\s*(\\S+)\\s*:.*:\\s*(\\d+x\\d+)"));
        for (auto m = entry.globalMatch(listed); m.hasNext();) {
            const QRegularExpressionMatch e = m.next();
            formats << e.captured(2) + QLatin1Char(' ') + e.captured(3);
        }
        QCOMPARE(formats, (QStringList{QStringLiteral("yuyv422 320x240"), QStringLiteral("nv12 320x240"),
                                       QStringLiteral("yuv420p 320x240"), QStringLiteral("bgr0 320x240")}));

        // Each listed format reads, at its own frame size.
        const QList<std::pair<QString, int>> sizes{{QStringLiteral("yuyv422"), 320 * 240 * 2},
                                                   {QStringLiteral("nv12"), 320 * 240 * 3 / 2},
                                                   {QStringLiteral("yuv420p"), 320 * 240 * 3 / 2},
                                                   {QStringLiteral("bgr0"), 320 * 240 * 4}};
        for (const auto &[format, bytes] : sizes) {
            const QString out = dir.filePath(format);
            QString printed;
            const int code = ffmpeg(device + QStringList{QStringLiteral("-input_format"), format, QStringLiteral("-i"),
                                                         QStringLiteral("/dev/video0"), QStringLiteral("-frames:v"),
                                                         QStringLiteral("3"), QStringLiteral("-f"),
                                                         QStringLiteral("rawvideo"), out},
                                    &printed);
            QVERIFY2(code == 0, qPrintable(printed));
            QVERIFY2(printed.contains(QStringLiteral("rawvideo")), qPrintable(printed)); // not the MJPEG node
            QCOMPARE(QFileInfo(out).size(), qint64(3) * bytes);
        }

        // The same read three times in a row, as a program that is started again does.
        for (int i = 0; i < 3; ++i) {
            const QString out = dir.filePath(QStringLiteral("read%1").arg(i));
            QString printed;
            const int code = ffmpeg(device + QStringList{QStringLiteral("-i"), QStringLiteral("/dev/video0"),
                                                         QStringLiteral("-frames:v"), QStringLiteral("30"),
                                                         QStringLiteral("-f"), QStringLiteral("rawvideo"), out},
                                    &printed);
            QVERIFY2(code == 0, qPrintable(printed));
            // The format the device was left in (the one a program that asks for none gets).
            const QRegularExpressionMatch input =
                QRegularExpression(QStringLiteral("Video: rawvideo \\([^)]*\\), (\\w+), 320x240")).match(printed);
            QVERIFY2(input.hasMatch(), qPrintable(printed));
            const auto layout = std::find_if(sizes.begin(), sizes.end(),
                                             [&](const auto &entry) { return entry.first == input.captured(1); });
            QVERIFY2(layout != sizes.end(), qPrintable(printed));
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray frames = file.readAll();
            QCOMPARE(frames.size(), 30 * layout->second);
            const QColor seen = middleColour(frames.right(layout->second), kLayouts.value(layout->first));
            QVERIFY2(near(seen, colour), describe(seen));
            QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        }
    }

    // The phone changes resolution while readers read: each keeps the size it agreed on and shows
    // the new picture, none breaks; once they are gone, the nodes take the new size.
    void sizeChangeUnderReaders()
    {
        App app;
        app.start();
        const QColor before(200, 40, 40), after(40, 40, 200);
        const QSize smaller(160, 120);
        QVERIFY(app.stream(before));
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        Consumer raw, decoded;
        raw.start(kRawNode, QStringLiteral("video/x-raw,format=YUY2"), 60);
        decoded.start(kMjpegNode, QStringLiteral("image/jpeg ! jpegdec ! video/x-raw,format=I420"), 60);
        QTRY_VERIFY(raw.count() >= 5 && decoded.count() >= 5);
        QVERIFY(app.stream(after, smaller));
        for (auto [consumer, format] : {std::pair{&raw, "YUY2"}, {&decoded, "I420"}}) {
            QVERIFY2(consumer->finished(), consumer->process.readAll());
            const QList<QByteArray> buffers = consumer->buffers();
            QCOMPARE(buffers.size(), 60);
            for (const QByteArray &buffer : buffers)
                QVERIFY2(middleColour(buffer, QString::fromLatin1(format)).isValid(), format); // all 320x240
            const QColor seen = middleColour(buffers.last(), QString::fromLatin1(format));
            QVERIFY2(near(seen, after), format + (" " + describe(seen)));
        }
        QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        for (const QString &node : {kRawNode, kMjpegNode}) {
            const StrictRead read = strictRead(node, 5);
            QVERIFY2(read.exitCode == 0 && read.output.contains(QStringLiteral("chose")) &&
                         read.output.contains(QStringLiteral(" 160x120")),
                     qPrintable(read.output));
        }
    }

    // The nodes follow the daemon: back within 2 s when it restarts, there when it starts after the
    // app; until then the status says it is missing and the rest of the app works.
    void followsTheDaemon_data()
    {
        QTest::addColumn<bool>("appFirst");
        QTest::newRow("daemon restarted") << true;
        QTest::newRow("daemon started after the app") << false;
    }
    void followsTheDaemon()
    {
        QFETCH(bool, appFirst);
        const QString missing = QStringLiteral("PipeWire nao encontrado");
        App app;
        if (appFirst) {
            app.start();
            QVERIFY(app.stream(Qt::red));
            QTRY_COMPARE(app.status(), QStringLiteral("pronta, sem programas"));
        }
        QVERIFY(_pipewire->stopDaemon());
        if (!appFirst) {
            app.start();
            QVERIFY(app.controller->state().startupError.isEmpty());
            QVERIFY(app.controller->state().virtualCameraEnabled);
            QVERIFY(app.stream(Qt::red));
        }
        QTRY_COMPARE(app.status(), missing);
        QTRY_COMPARE(app.controller->latestFrame(), app.frame); // the stream runs all the same

        QVERIFY(_pipewire->startDaemon());
        QTRY_COMPARE_WITH_TIMEOUT(app.status(), QStringLiteral("pronta, sem programas"), 2000);
        QVERIFY(app.statuses.contains(missing));
        Consumer consumer;
        consumer.start(kRawNode, QStringLiteral("video/x-raw,format=YUY2"), 10);
        QVERIFY2(consumer.finished(), consumer.process.readAll());
        QVERIFY(near(middleColour(consumer.buffers().last(), QStringLiteral("YUY2")), Qt::red));
    }

    void nodeAndConsumerOutliveStreamRestart_goWhenTurnedOff_andAtQuit()
    {
        auto app = std::make_unique<App>();
        app->start();
        const QColor before(200, 200, 30), after(30, 200, 200);
        QVERIFY(app->stream(before));
        QTRY_COMPARE(app->status(), QStringLiteral("pronta, sem programas"));
        Consumer consumer;
        consumer.start(kMjpegNode, QStringLiteral("image/jpeg"), 30);
        QTRY_VERIFY(consumer.count() >= 5);

        // The phone pauses: the stream stops, the node and its consumer stay.
        app->sender.stop();
        app->controller->stopStreamNow();
        QTRY_COMPARE(app->phone->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(PrivatePipeWire::hasNode("quenvar-camera-mjpeg"));
        QCOMPARE(consumer.process.state(), QProcess::Running);
        QTRY_COMPARE(app->status(), QStringLiteral("em uso por 1 programa")); // counted once settled

        // The stream starts again: the same consumer gets the new frames.
        QVERIFY(app->stream(after));
        QVERIFY2(consumer.finished(), consumer.process.readAll());
        const QList<QByteArray> buffers = consumer.buffers();
        QCOMPARE(buffers.size(), 30);
        QVERIFY(near(middleColour(buffers.first(), QStringLiteral("MJPG")), before));
        QVERIFY(near(middleColour(buffers.last(), QStringLiteral("MJPG")), after));

        // Turned off: the nodes go, and the choice is saved; on again: they come back.
        app->controller->setVirtualCameraEnabled(false);
        QCOMPARE(app->status(), QStringLiteral("desligada"));
        QCOMPARE(app->prefs->values.value(QStringLiteral("virtualCamera")), QVariant(QStringLiteral("false")));
        QTRY_VERIFY(!PrivatePipeWire::hasNode("quenvar-camera") && !PrivatePipeWire::hasNode("quenvar-camera-mjpeg"));
        app->controller->setVirtualCameraEnabled(true);
        QTRY_VERIFY(PrivatePipeWire::hasNode("quenvar-camera") && PrivatePipeWire::hasNode("quenvar-camera-mjpeg"));
        QTRY_COMPARE(app->status(), QStringLiteral("pronta, sem programas"));

        // Quitting takes them away.
        app.reset();
        QTRY_VERIFY(!PrivatePipeWire::hasNode("quenvar-camera") && !PrivatePipeWire::hasNode("quenvar-camera-mjpeg"));
    }

    void savedOff_startsOff()
    {
        App app;
        app.prefs->values.insert(QStringLiteral("virtualCamera"), QStringLiteral("false"));
        app.start();
        QVERIFY(!app.controller->state().virtualCameraEnabled);
        QCOMPARE(app.status(), QStringLiteral("desligada"));
        QVERIFY(app.stream(Qt::white));
        QTRY_VERIFY(!app.controller->latestFrame().isNull());
        QVERIFY(!PrivatePipeWire::hasNode("quenvar-camera"));
    }
};

QTEST_MAIN(CameraNodeTest)
#include "camera_node_test.moc"
