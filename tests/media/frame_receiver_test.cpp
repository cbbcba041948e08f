// The frame receiver over real loopback connections: a QTcpSocket plays the phone.
#include "media/frame_receiver.h"
#include "frame_record.h"
#include "media_doubles.h"
#include "doubles/held_port.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace quenvar;
using quenvar::test::frameRecord;
using namespace std::chrono_literals;

namespace {

// Picked once, then listened on again and again, as the receiver does with its usual port.
quint16 framePort()
{
    static const quint16 port = test::freeTcpPort();
    return port;
}

QByteArray payload(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(seed + i * 31);
    return bytes;
}

// The receiver with everything it reports written down. Its phone connects from loopback, as adb's
// reverse forwarding does with the USB transport.
struct Harness {
    test::ManualClock clock;
    bool previewEnabled = true;
    FrameReceiver receiver{clock, {[this] { return previewEnabled; }}, framePort()};
    QStringList logs;
    // What it last said of its connection and its rate, by name: "connected", "receiving", "ended";
    // "<kbps> kbps, <fps> fps".
    QString link = QStringLiteral("(unset)");
    QString rate = QStringLiteral("(unset)");
    int changes = 0;
    QByteArray notifiedFrame; // the newest frame when the last change notification came

    Harness()
    {
        receiver.setPeerRule({QHostAddress(), true});
        QObject::connect(&receiver, &FrameReceiver::logLine, [this](const QString &t) { logs.append(t); });
        QObject::connect(&receiver, &FrameReceiver::linkChanged, [this](FrameReceiver::Link l) {
            link = l == FrameReceiver::Link::connected   ? QStringLiteral("connected")
                   : l == FrameReceiver::Link::receiving ? QStringLiteral("receiving")
                                                         : QStringLiteral("ended");
        });
        QObject::connect(&receiver, &FrameReceiver::rateMeasured,
                         [this](FrameReceiver::Rate r) { rate = QStringLiteral("%1 kbps, %2 fps").arg(r.kbps).arg(r.fps); });
        QObject::connect(&receiver, &FrameReceiver::changed, [this] {
            ++changes;
            notifiedFrame = receiver.latestFrame();
        });
    }
};

std::unique_ptr<QTcpSocket> phone(const QHostAddress &from = QHostAddress::LocalHost)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (from != QHostAddress::LocalHost) socket->bind(from);
    socket->connectToHost(from, framePort());
    socket->waitForConnected(3000);
    return socket;
}

void send(QTcpSocket &socket, const QByteArray &bytes)
{
    socket.write(bytes);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(3000)) {
    }
}

} // namespace

class FrameReceiverTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Harness> h;

private slots:
    void init()
    {
        h = std::make_unique<Harness>();
        QVERIFY(!test::runTask(h->receiver.start()));
    }
    void cleanup()
    {
        h->receiver.stop();
        h.reset();
    }

    void framesArriveWhole_andNotifyAtMostEvery66ms()
    {
        QCOMPARE(h->logs, QStringList{QStringLiteral("frame server listening TCP %1").arg(framePort())});
        auto p = phone();
        QTRY_COMPARE(h->logs.last(), QStringLiteral("frame client conectado: 127.0.0.1"));

        // A record cut inside its length field, delivered in two pieces: the connection becomes
        // the phone's once its length field is whole and valid.
        const QByteArray a = payload(1000, 'a');
        send(*p, frameRecord(a).left(3));
        QTest::qWait(20);
        QVERIFY(!h->receiver.hasClient());
        QCOMPARE(h->changes, 0);
        QCOMPARE(h->link, QStringLiteral("(unset)"));
        send(*p, frameRecord(a).mid(3));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        QVERIFY(h->receiver.hasClient());
        QCOMPARE(h->receiver.latestFrame(), a);
        QCOMPARE(h->link, QStringLiteral("receiving"));
        QCOMPARE(h->changes, 2); // taken as the phone's, then the first frame, which always notifies

        // (A frame held back is told of on the test clock's timer, which moves only when told.)
        h->clock.advance(65'999us);
        send(*p, frameRecord(payload(10, 'b')));
        QVERIFY(QTest::qWaitFor([&] { return h->receiver.frameSeq() == 2; }));
        QCOMPARE(h->changes, 2);

        h->clock.advance(1us); // 66 ms since the last notification
        send(*p, frameRecord(payload(10, 'c')));
        QVERIFY(QTest::qWaitFor([&] { return h->receiver.frameSeq() == 3; }));
        QCOMPARE(h->changes, 3);

        // Three records in one write: all published in order, none notifies within the 66 ms.
        const QByteArray last = payload(77, 'f');
        send(*p, frameRecord(payload(5, 'd')) + frameRecord(payload(6, 'e')) + frameRecord(last));
        QVERIFY(QTest::qWaitFor([&] { return h->receiver.frameSeq() == 6; }));
        QCOMPARE(h->receiver.latestFrame(), last);
        QCOMPARE(h->changes, 3);

        // The largest frame the phone may send.
        const QByteArray big = payload(5'242'880, 'g');
        send(*p, frameRecord(big));
        QTRY_COMPARE(h->receiver.frameSeq(), 7);
        QVERIFY(h->receiver.latestFrame() == big);
        QCOMPARE(h->logs.count(QStringLiteral("preview frame recebido")), 1);
    }

    // The phone pauses right after a frame that came within 66 ms of the last notification: that
    // frame is still told of, once, without waiting for a next frame or the statistics tick.
    void lastFrameBeforeAPause_notifiedOnce()
    {
        h->previewEnabled = false; // no statistics tick: only frames notify
        auto p = phone();
        send(*p, frameRecord(payload(10, 'a')));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        const int afterFirst = h->changes;
        const QByteArray last = payload(20, 'c');
        send(*p, frameRecord(payload(10, 'b')) + frameRecord(last)); // the clock stands: both held back
        QTRY_COMPARE(h->receiver.frameSeq(), 3);
        QCOMPARE(h->changes, afterFirst);
        h->clock.advance(99ms);
        QCOMPARE(h->changes, afterFirst);
        h->clock.advance(1ms); // 100 ms after the last notification
        QCOMPARE(h->changes, afterFirst + 1);
        QCOMPARE(h->notifiedFrame, last);
        h->clock.advance(1s);
        QCOMPARE(h->changes, afterFirst + 1);
    }

    // A frame held back by the 66 ms is not told of on its own as the interval ends: the next frame
    // of a stream of 15 fps or more comes first and notifies at its arrival (a notification just
    // before it would start the window's decode and redraw as that frame comes in). Nothing more
    // follows for the held one.
    void heldFrame_yieldsToTheNextFrame()
    {
        h->previewEnabled = false; // no statistics tick: only frames notify
        auto p = phone();
        send(*p, frameRecord(payload(10, 'a')));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        const int afterFirst = h->changes;

        h->clock.advance(1ms);
        send(*p, frameRecord(payload(10, 'b')));
        QTRY_COMPARE(h->receiver.frameSeq(), 2);
        h->clock.advance(65ms); // the 66 ms have passed: the held frame is still not told of
        QCOMPARE(h->changes, afterFirst);

        const QByteArray third = payload(10, 'c');
        send(*p, frameRecord(third));
        QTRY_COMPARE(h->receiver.frameSeq(), 3);
        QCOMPARE(h->changes, afterFirst + 1);
        QCOMPARE(h->notifiedFrame, third);
        h->clock.advance(1s);
        QCOMPARE(h->changes, afterFirst + 1);
    }

    void invalidLength_dropsTheRestOfTheChunk_connectionStays()
    {
        auto p = phone();
        const QByteArray a = payload(20, 'a');
        send(*p, frameRecord(a) + QByteArray::fromHex("00500001") + frameRecord(payload(20, 'b')));
        QTRY_VERIFY(h->logs.contains(QStringLiteral("frame invalido: 5242881")));
        QCOMPARE(h->receiver.frameSeq(), 1);
        QCOMPARE(h->receiver.latestFrame(), a);
        QVERIFY(h->receiver.hasClient());
        const QByteArray c = payload(30, 'c');
        send(*p, frameRecord(c));
        QTRY_COMPARE(h->receiver.frameSeq(), 2);
        QCOMPARE(h->receiver.latestFrame(), c);
    }

    // A new connection replaces the phone's only once it has sent a valid length field.
    void newConnectionWinsWithItsFirstHeader()
    {
        auto first = phone();
        send(*first, frameRecord(payload(50, 'a')));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        // Half a record is pending when the second phone arrives; it must not leak into its frames.
        send(*first, frameRecord(payload(100, 'x')).left(60));
        QTRY_COMPARE(h->receiver.pendingBytes(), 60);

        auto second = phone();
        QTRY_COMPARE(h->logs.count(QStringLiteral("frame client conectado: 127.0.0.1")), 2);
        const QByteArray b = payload(40, 'b');
        send(*second, frameRecord(b).left(3));
        QTest::qWait(50);
        QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(h->receiver.pendingBytes(), 60);

        send(*second, frameRecord(b).mid(3));
        QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(h->receiver.frameSeq(), 2);
        QCOMPARE(h->receiver.pendingBytes(), 0);
        QCOMPARE(h->receiver.latestFrame(), b);
        // Each connection's first frame says "receiving" again: the phone that came back streams.
        QCOMPARE(h->link, QStringLiteral("receiving"));
        QCOMPARE(h->logs.count(QStringLiteral("preview frame recebido")), 2);
        QVERIFY(!h->logs.contains(QStringLiteral("frame client desconectado")));
    }

    void phoneCloses_data()
    {
        QTest::addColumn<bool>("previewEnabled");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("notifications");
        QTest::newRow("streaming on") << true << QStringLiteral("ended") << 1;
        QTest::newRow("streaming off") << false << QStringLiteral("receiving") << 0;
    }
    void phoneCloses()
    {
        QFETCH(bool, previewEnabled);
        QFETCH(QString, status);
        QFETCH(int, notifications);
        h->previewEnabled = previewEnabled;
        auto p = phone();
        const QByteArray a = payload(300, 'a');
        send(*p, frameRecord(a));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        const int before = h->changes;
        // The next one is written right before the close; it still counts.
        const QByteArray b = payload(300, 'b');
        send(*p, frameRecord(b));
        p->disconnectFromHost();
        QTRY_VERIFY(h->logs.contains(QStringLiteral("frame client desconectado")));
        QCOMPARE(h->receiver.frameSeq(), 2);
        QVERIFY(!h->receiver.hasClient());
        QCOMPARE(h->link, status);
        QCOMPARE(h->receiver.latestFrame(), b); // the preview keeps the last image
        QCOMPARE(h->changes, before + notifications);
        QVERIFY(h->receiver.isListening());
    }

    // Each row: payload sizes of the frames in one window, whether streaming is on, and the
    // rate it measures at the tick, a second after the start (unset: the tick changes nothing).
    void statsTick_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<bool>("previewEnabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("no frames") << QList<int>{} << true << QStringLiteral("0 kbps, 0 fps");
        QTest::newRow("62 bytes round down") << QList<int>{62} << true << QStringLiteral("0 kbps, 1 fps");
        QTest::newRow("63 bytes round up") << QList<int>{63} << true << QStringLiteral("1 kbps, 1 fps");
        QList<int> thirty(30, 250'000 / 30);
        thirty[0] += 250'000 % 30;
        QTest::newRow("250000 bytes in 30 frames") << thirty << true << QStringLiteral("2000 kbps, 30 fps");
        QTest::newRow("streaming off") << QList<int>{63} << false << QStringLiteral("(unset)");
    }
    void statsTick()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(bool, previewEnabled);
        QFETCH(QString, text);
        h->previewEnabled = previewEnabled;
        auto p = phone();
        QByteArray bytes;
        for (int size : sizes) bytes += frameRecord(payload(size, 's'));
        send(*p, bytes);
        QTRY_COMPARE(h->receiver.frameSeq(), sizes.size());
        h->clock.advance(100ms); // a frame held back is told of first
        const int before = h->changes;
        h->clock.advance(899ms);
        QCOMPARE(h->rate, QStringLiteral("(unset)"));
        h->clock.advance(1ms);
        QCOMPARE(h->rate, text);
        QCOMPARE(h->changes, before + (previewEnabled ? 1 : 0));
        if (!previewEnabled) {
            // The window was left alone: it is counted once streaming is on.
            h->previewEnabled = true;
            h->clock.advance(1s);
            QCOMPARE(h->rate, QStringLiteral("1 kbps, 1 fps"));
        }
        h->clock.advance(1s);
        QCOMPARE(h->rate, QStringLiteral("0 kbps, 0 fps"));
    }

    void stop_closesThePhoneAtOnce_resetsAfterwards_andStartBeginsAgain()
    {
        auto p = phone();
        send(*p, frameRecord(payload(10, 'a')) + frameRecord(payload(10, 'b')));
        QTRY_COMPARE(h->receiver.frameSeq(), 2);

        h->receiver.stop();
        QVERIFY(!h->receiver.hasClient());
        QVERIFY(!h->receiver.latestFrame().isNull()); // the reset comes a turn later
        QTRY_VERIFY(h->receiver.latestFrame().isNull());
        QTRY_COMPARE(p->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!h->receiver.isListening());
        QCOMPARE(h->receiver.frameSeq(), 2); // kept until the next start
        QVERIFY(!h->logs.contains(QStringLiteral("frame client desconectado")));
        auto late = phone();
        QVERIFY(late->state() != QAbstractSocket::ConnectedState);

        QVERIFY(!test::runTask(h->receiver.start()));
        QCOMPARE(h->receiver.frameSeq(), 0);
        auto again = phone();
        send(*again, frameRecord(payload(10, 'c')));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        QCOMPARE(h->logs.count(QStringLiteral("preview frame recebido")), 2);
    }

    void startRightAfterStop_theLateResetLeavesTheNewRunAlone()
    {
        h->receiver.stop();
        QVERIFY(!test::runTask(h->receiver.start()));
        QVERIFY(h->receiver.isListening());
        auto p = phone();
        send(*p, frameRecord(payload(10, 'n')));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        QTest::qWait(20); // the first stop's reset has had its turn
        QCOMPARE(h->receiver.latestFrame(), payload(10, 'n'));
        QVERIFY(h->receiver.isListening());
        QVERIFY(h->receiver.hasClient());
    }

    void bindFailure_leavesNothingListening()
    {
        h->receiver.stop();
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, framePort()));
        const std::exception_ptr error = test::runTask(h->receiver.start());
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const std::runtime_error &e) {
            QVERIFY(QString::fromStdString(e.what()).contains(QStringLiteral("in use")));
        }
        QVERIFY(!h->receiver.isListening());
        holder.close();
        QVERIFY(!test::runTask(h->receiver.start()));
        QVERIFY(h->receiver.isListening());
    }

    // Who may connect: the address of the active phone's channel; loopback only with the USB
    // transport, or when that channel itself runs over loopback.
    void peerRule_data()
    {
        QTest::addColumn<bool>("fromLan"); // else from loopback
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("loopback, USB") << false << true << QString() << true;
        QTest::newRow("loopback, Wi-Fi") << false << false << QString() << false;
        QTest::newRow("loopback, Wi-Fi, phone's channel on the LAN") << false << false << "192.168.77.20" << false;
        QTest::newRow("loopback, Wi-Fi, phone's channel on loopback") << false << false << "127.0.0.1" << true;
        // This machine's LAN address plays the phone, or another host.
        const QString lan = qEnvironmentVariable("LAN_SELF_IP");
        if (lan.isEmpty()) return; // without the private LAN only the loopback rows run
        QTest::newRow("the phone's channel address") << true << false << lan << true;
        QTest::newRow("another LAN host, USB") << true << true << QString() << false;
        QTest::newRow("another LAN host, Wi-Fi") << true << false << "192.168.77.21" << false;
    }
    void peerRule()
    {
        QFETCH(bool, fromLan);
        QFETCH(bool, loopbackAllowed);
        QFETCH(QString, allowed);
        QFETCH(bool, accepted);
        const QHostAddress from = fromLan ? QHostAddress(qEnvironmentVariable("LAN_SELF_IP")) : QHostAddress::LocalHost;
        h->receiver.setPeerRule({QHostAddress(allowed), loopbackAllowed});

        auto p = phone(from);
        send(*p, frameRecord(payload(10, 'a')));
        if (accepted) {
            QTRY_COMPARE(h->receiver.frameSeq(), 1);
            QVERIFY(h->logs.contains(QStringLiteral("frame client conectado: ") + from.toString()));
        } else {
            QTRY_VERIFY(h->logs.contains(QStringLiteral("frame client recusado: ") + from.toString()));
            QTRY_COMPARE(p->state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(h->receiver.frameSeq(), 0);
            QCOMPARE(h->changes, 0);
        }
    }

    // Bytes that cannot start a record (a web page's HTTP request, a zero or oversized length)
    // close that connection at once; the phone's stream goes on untouched.
    void strayConnectionNeverCutsThePhone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("log");
        QTest::newRow("HTTP POST") << QByteArray("POST /x HTTP/1.1\r\nHost: 127.0.0.1:54567\r\nContent-Length: 8\r\n\r\n") + frameRecord("\xff\xd8\xff\xd9")
                                   << "frame invalido: 1347375956";
        QTest::newRow("HTTP GET") << QByteArray("GET / HTTP/1.1\r\n\r\n") << "frame invalido: 1195725856";
        QTest::newRow("zero length") << QByteArray::fromHex("00000000") + frameRecord("x") << "frame invalido: 0";
        QTest::newRow("one above 5 MiB") << QByteArray::fromHex("00500001") << "frame invalido: 5242881";
    }
    void strayConnectionNeverCutsThePhone()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, log);
        auto p = phone();
        send(*p, frameRecord(payload(10, 'a')));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        send(*p, frameRecord(payload(30, 'b')).left(20)); // a record under way

        auto stray = phone();
        send(*stray, bytes);
        QTRY_VERIFY(h->logs.contains(log));
        QTRY_COMPARE(stray->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(h->receiver.candidateCount(), 0);
        send(*p, frameRecord(payload(30, 'b')).mid(20));
        QTRY_COMPARE(h->receiver.frameSeq(), 2);
        QCOMPARE(h->receiver.latestFrame(), payload(30, 'b'));
        QCOMPARE(p->state(), QAbstractSocket::ConnectedState);
    }

    // Connections that never send a header cannot pile up: the oldest gives way, and one that
    // closes goes at once.
    void silentConnectionsAreBounded()
    {
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        constexpr qsizetype limit = FrameReceiver::kMaxCandidates;
        for (qsizetype i = 0; i <= limit; ++i) silent.push_back(phone());
        QTRY_COMPARE(h->logs.count(QStringLiteral("frame client conectado: 127.0.0.1")), limit + 1);
        QCOMPARE(h->receiver.candidateCount(), limit);
        QTRY_COMPARE(silent.front()->state(), QAbstractSocket::UnconnectedState);
        silent[1]->disconnectFromHost();
        QTRY_COMPARE(h->receiver.candidateCount(), limit - 1);
        send(*silent.back(), frameRecord(payload(10, 'z')));
        QTRY_COMPARE(h->receiver.frameSeq(), 1);
        QCOMPARE(h->receiver.candidateCount(), limit - 2);
    }
};

QTEST_GUILESS_MAIN(FrameReceiverTest)
#include "frame_receiver_test.moc"
