// The camera path on its own thread, driven through the real controller: the window's thread
// blocked does not hold up the parts, and many starts, stops and shut-downs while frames flow and
// readers read leave nothing broken or running. The phone and the readers run on threads of their
// own here, so that they go on while the test's (the window's) thread is blocked.
#include "controller/desktop_controller.h"
#include "frame_record.h"
#include "media_doubles.h"
#include "doubles/held_port.h"
#include "media/media_thread.h"
#include "support/rooms.h"
#include "support/test_options.h"

#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <climits>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace quenvar;
using quenvar::test::frameRecord;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A JPEG-shaped payload of `size` bytes that carries its number.
QByteArray numberedFrame(qsizetype size, quint32 number)
{
    QByteArray bytes(size, '\x5a');
    bytes[0] = '\xff';
    bytes[1] = '\xd8';
    for (int i = 0; i < 4; ++i) bytes[2 + i] = char(number >> (24 - 8 * i));
    bytes[size - 2] = '\xff';
    bytes[size - 1] = '\xd9';
    return bytes;
}

// Sends numbered frames at `fps` from a thread of its own, reconnecting whenever the desktop drops
// the connection (a stop) until it is told to end.
class Phone {
public:
    Phone(double fps, qsizetype frameBytes) : _thread([this, fps, frameBytes] { _run(fps, frameBytes); }) {}
    ~Phone()
    {
        _stop = true;
        _thread.join();
    }
    int sent() const { return _sent; }

private:
    void _run(double fps, qsizetype frameBytes)
    {
        const auto period = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / fps));
        auto next = Steady::now();
        quint32 number = 0;
        while (!_stop) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, test::appFramePort());
            if (!socket.waitForConnected(200)) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            while (!_stop && socket.state() == QAbstractSocket::ConnectedState) {
                socket.write(frameRecord(numberedFrame(frameBytes, ++number)));
                while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(100)) {
                }
                ++_sent;
                next += period;
                std::this_thread::sleep_until(next);
                socket.waitForReadyRead(0); // notices a close by the desktop
            }
            next = Steady::now();
        }
    }

    std::atomic<bool> _stop = false;
    std::atomic<int> _sent = 0;
    std::thread _thread;
};

// Reads /stream.mjpg from a thread of its own and notes when each part's last byte arrived.
class Reader {
public:
    Reader() : _thread([this] { _run(); }) {}
    ~Reader()
    {
        _stop = true;
        _thread.join();
    }
    std::vector<Steady::time_point> arrivals() const
    {
        std::lock_guard guard(_lock);
        return _arrivals;
    }
    int partsBetween(Steady::time_point from, Steady::time_point to) const
    {
        int n = 0;
        for (const auto t : arrivals()) n += t >= from && t <= to;
        return n;
    }

private:
    void _run()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, test::appMjpegPort());
        if (!socket.waitForConnected(3000)) return;
        socket.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(test::appMjpegPort()) + "\r\n\r\n");
        socket.waitForBytesWritten(3000);
        QByteArray pending;
        bool headDone = false;
        qint64 bodyLeft = -1; // bytes of the current part's payload and CRLF still to come
        while (!_stop && socket.state() == QAbstractSocket::ConnectedState) {
            if (!socket.waitForReadyRead(50)) continue;
            pending += socket.readAll();
            const auto now = Steady::now();
            for (;;) {
                if (bodyLeft >= 0) {
                    const qint64 take = std::min<qint64>(bodyLeft, pending.size());
                    pending.remove(0, take);
                    bodyLeft -= take;
                    if (bodyLeft > 0) break;
                    bodyLeft = -1;
                    std::lock_guard guard(_lock);
                    _arrivals.push_back(now);
                    continue;
                }
                const qsizetype end = pending.indexOf("\r\n\r\n");
                if (end < 0) break;
                const QByteArray head = pending.left(end);
                pending.remove(0, end + 4);
                if (!headDone) {
                    headDone = true;
                    continue;
                }
                const qsizetype at = head.indexOf("Content-Length: ");
                if (at < 0) return;
                bodyLeft = head.mid(at + 16).toLongLong() + 2;
            }
        }
    }

    std::atomic<bool> _stop = false;
    mutable std::mutex _lock;
    std::vector<Steady::time_point> _arrivals;
    std::thread _thread;
};

// Started, with the USB transport: the phone here streams over loopback, as adb's reverse
// forwarding does.
std::unique_ptr<DesktopController> makeController()
{
    auto controller = std::make_unique<DesktopController>(
        Platform{std::make_shared<test::MemoryPreferenceStore>(), std::make_shared<test::MemorySecretStore>(),
                 std::make_shared<SystemClock>(), std::make_shared<test::CountingNetwork>(),
                 std::make_shared<QProcessRunner>()},
        test::appPortOptions());
    if (test::runTask(controller->initialize())) return nullptr;
    controller->setTransportMode(QStringLiteral("usb"));
    return controller;
}

} // namespace

class MediaThreadTest : public QObject {
    Q_OBJECT
private slots:
    // The window's thread stops for 500 ms (a long layout, a stuck driver): the phone's frames still
    // reach every reader at the phone's pace meanwhile.
    void blockedWindowThread_doesNotDelayTheParts()
    {
        auto controller = makeController();
        QVERIFY(controller);
        QVERIFY(!test::runTask(controller->startStreamNow()));
        QVERIFY(controller->state().previewEnabled);

        std::vector<std::unique_ptr<Reader>> readers;
        for (int i = 0; i < 2; ++i) readers.push_back(std::make_unique<Reader>());
        Phone phone(30, 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(readers.begin(), readers.end(), [](auto &r) { return r->arrivals().size() >= 10; }), 10'000);

        // A machine busy with other work can hold back the phone's or the readers' threads too: up
        // to three blocks, each must leave the readers short only by such noise. A camera path that
        // waited for the window would deliver nothing during any of them.
        int fewest = 0;
        for (int attempt = 0; attempt < 3 && fewest < 10; ++attempt) {
            const auto blockedFrom = Steady::now();
            QThread::msleep(500);
            const auto blockedTo = Steady::now();
            fewest = INT_MAX;
            for (const auto &reader : readers) fewest = std::min(fewest, reader->partsBetween(blockedFrom, blockedTo));
            if (fewest < 10) qWarning("block %d: the fewest-served reader got %d parts", attempt + 1, fewest);
            QTest::qWait(200);
        }
        QVERIFY2(fewest >= 10, qPrintable(QStringLiteral("%1 parts while the window was blocked").arg(fewest)));
        // The window's copy caught up once the thread was free again.
        QTRY_VERIFY(test::mediaOf(*controller).frameSeq() > 15);
        controller->dispose();
    }

    // The window's thread is held up while 1 MB frames flow at 30 a second: what waits for it is one
    // hand-over with the newest frame, not one per notification, each holding its own frame.
    void blockedWindowThread_oneHandOverWaits()
    {
        auto controller = makeController();
        QVERIFY(controller);
        QVERIFY(!test::runTask(controller->startStreamNow()));
        int notifications = 0;
        QSet<const char *> framesSeen;
        QObject::connect(controller.get(), &DesktopController::frameChanged, [&] {
            ++notifications;
            framesSeen.insert(controller->latestFrame().constData());
        });
        Phone phone(30, 1'000'000);
        QTRY_VERIFY_WITH_TIMEOUT(test::mediaOf(*controller).frameSeq() >= 3, 10'000);

        const int sentBefore = phone.sent();
        QThread::msleep(1000);
        QVERIFY2(phone.sent() - sentBefore >= 10, "the phone kept sending while the window was held up");
        notifications = 0;
        framesSeen.clear();
        QCoreApplication::processEvents(); // everything that waited for the window
        QVERIFY2(notifications >= 1 && notifications <= 2, qPrintable(QStringLiteral("%1 hand-overs waited").arg(notifications)));
        QVERIFY(framesSeen.size() <= 2);
        // What it brought is a frame sent while the window was held up, not one from before.
        QVERIFY(test::mediaOf(*controller).frameSeq() >= sentBefore + 10);
        controller->dispose();
    }

    // Frames reach the window by frameChanged alone. The controller's listeners re-read the whole
    // window, far more work for the window's thread than a frame, and that work would come just as
    // the readers wait for the same frame; the listeners hear of the stream's status line (once a
    // second) instead.
    void frames_doNotReReadTheWindow()
    {
        auto controller = makeController();
        QVERIFY(controller);
        QVERIFY(!test::runTask(controller->startStreamNow()));
        int listened = 0, frames = 0;
        QObject::connect(controller.get(), &DesktopController::changed, [&] { ++listened; });
        QObject::connect(controller.get(), &DesktopController::frameChanged, [&] { ++frames; });
        Phone phone(30, 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(test::mediaOf(*controller).frameSeq() >= 3, 10'000);

        listened = frames = 0;
        QTest::qWait(2000);
        QVERIFY2(frames >= 10, qPrintable(QStringLiteral("%1 frames told in 2 s").arg(frames)));
        QVERIFY2(listened <= 4, qPrintable(QStringLiteral("%1 notifications in 2 s").arg(listened)));
        controller->dispose();
    }

    // A blocking call from the media thread to itself would wait for ever: a release build says so
    // and runs the step in place, with its result; a call from outside still runs on the thread.
    void callFromItsOwnThread_doesNotHang()
    {
#ifndef QT_NO_DEBUG
        QSKIP("a debug build stops at the assertion");
#endif
        MediaThread thread;
        const Qt::HANDLE mediaId = thread.call([] { return QThread::currentThreadId(); });
        QVERIFY(mediaId != QThread::currentThreadId());
        QTest::ignoreMessage(QtCriticalMsg, "MediaThread::call on the media thread itself: the step runs in place");
        std::atomic<int> inner = 0;
        thread.post([&] { inner = thread.call([&] { return QThread::currentThreadId() == mediaId ? 7 : -1; }); });
        QTRY_COMPARE_WITH_TIMEOUT(inner.load(), 7, 5000);
    }

    // Starts and stops of streaming, and whole controllers made and shut down, while a phone sends
    // and readers read: every run shows frames, every stop leaves the port free, nothing is left
    // running when a controller goes (the sanitizer passes watch the hand-overs here).
    void manyStartsStopsAndShutdowns_whileFramesFlow()
    {
        Phone phone(120, 20'000);
        for (int life = 0; life < 4; ++life) {
            auto controller = makeController();
            QVERIFY(controller);
            QVERIFY2(controller->state().startupError.isEmpty(), qPrintable(controller->state().startupError));
            std::vector<std::unique_ptr<Reader>> readers;
            for (int i = 0; i < 2; ++i) readers.push_back(std::make_unique<Reader>());
            for (int run = 0; run < 8; ++run) {
                QVERIFY(!test::runTask(controller->startStreamNow()));
                QVERIFY(controller->state().previewEnabled);
                QTRY_VERIFY_WITH_TIMEOUT(test::mediaOf(*controller).frameSeq() >= 3, 5000);
                QVERIFY(!controller->latestFrame().isEmpty());
                QCOMPARE(controller->state().previewStatus, QStringLiteral("preview ativo"));
                if (run % 2 == 0) QTest::qWait(run * 7); // stop at different points of a frame
                test::runTask(controller->stopStreamNow());
                QVERIFY(!controller->state().previewEnabled);
                QCOMPARE(controller->state().previewStatus, QStringLiteral("preview desligado"));
                // A late word of the stopped run never brings its frame or its texts back.
                QTRY_VERIFY(controller->latestFrame().isNull());
                QTest::qWait(20);
                QVERIFY(controller->latestFrame().isNull());
                QCOMPARE(controller->state().previewStatus, QStringLiteral("preview desligado"));
            }
            for (const auto &reader : readers) QVERIFY(reader->arrivals().size() >= 8);
            // The last life is shut down while streaming, the others when stopped.
            if (life == 3) QVERIFY(!test::runTask(controller->startStreamNow()));
            if (life % 2 == 1) QTest::qWait(30);
            controller->dispose();
            controller.reset();
            readers.clear();
        }
        QVERIFY(phone.sent() > 0);
    }
};

QTEST_GUILESS_MAIN(MediaThreadTest)
#include "media_thread_test.moc"
