// The media path on its own: the receiver on a free port, its news on this thread, the frame sinks,
// the peer rule kept until the receiver exists, and the MJPEG server's port fallback. It runs on the
// system's clock, as in the controller: its timers run on the media thread, and frames come in real
// time.
#include "media/media_path.h"
#include "doubles/frame_sinks.h"
#include "frame_record.h"
#include "media_doubles.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace quenvar;
using quenvar::test::frameRecord;

namespace {

// A phone on loopback (as adb's reverse forwarding makes it) that sends `frames` records.
std::unique_ptr<QTcpSocket> streamFrom(quint16 port, const QList<QByteArray> &frames)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(3000)) return nullptr;
    for (const QByteArray &frame : frames) socket->write(frameRecord(frame));
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(3000)) {
    }
    return socket;
}

// A phone over USB: adb's reversal makes it stream from loopback.
MediaPath::Source overUsb(bool usb, bool streaming = false)
{
    MediaPath::Source source;
    source.usb = usb;
    source.streaming = streaming;
    return source;
}

} // namespace

class MediaPathTest : public QObject {
    Q_OBJECT

private slots:
    // A start on port 0 listens on a free port; frames come back as news on this thread with the
    // newest frame, every frame reaches the sinks, and a stop drops the frame.
    void receiverOnFreePort_framesComeBackAsNews_stopDropsThem()
    {
        SystemClock clock;
        test::RecordingSink sink; // outlives the path it was added to
        MediaPath media(clock, 0);
        QStringList logs;
        int frameNews = 0;
        QObject::connect(&media, &MediaPath::logLine, [&](const QString &t) { logs.append(t); });
        QObject::connect(&media, &MediaPath::news, [&](const MediaPath::News &news) { frameNews += news.frame; });
        media.addSink(&sink);
        media.follow(overUsb(true, true));

        QCOMPARE(media.startReceiver(), std::nullopt);
        QVERIFY(media.framePort() != 0);
        // Said while starting, so written before the start returned.
        QCOMPARE(logs, QStringList{QStringLiteral("frame server listening TCP %1").arg(media.framePort())});

        auto phone = streamFrom(media.framePort(), {QByteArray("first"), QByteArray("second")});
        QVERIFY(phone);
        QTRY_COMPARE(media.latestFrame(), QByteArray("second"));
        QCOMPARE(media.frameSeq(), 2);
        QVERIFY(frameNews >= 1);
        QTRY_COMPARE(sink.calls(), (QStringList{"open", "1 first", "2 second"}));

        media.stopReceiver();
        const int newsAtStop = frameNews;
        QTRY_VERIFY(media.latestFrame().isNull());
        QCOMPARE(frameNews, newsAtStop); // the reset reaches the copy without news
    }

    // A sink added before the start is opened by it, gets every frame in order and is closed by the
    // stop; the next run opens it again and numbers from 1. One added while frames flow is opened at
    // once with the newest frame. A removed sink is closed and gets nothing more: the sinks still
    // there show that the frames went on, and it may go the moment the removal returns.
    void sinks_openedPushedClosed_removedOneGetsNothingMore()
    {
        SystemClock clock;
        MediaPath media(clock, 0);
        media.follow(overUsb(true, true));
        auto early = std::make_unique<test::RecordingSink>();
        media.addSink(early.get());
        media.addSink(early.get()); // once only
        QCOMPARE(early->calls(), QStringList{});

        QCOMPARE(media.startReceiver(), std::nullopt);
        QCOMPARE(early->calls(), QStringList{"open"});
        auto phone = streamFrom(media.framePort(), {QByteArray("a"), QByteArray("b"), QByteArray("c")});
        QVERIFY(phone);
        QTRY_COMPARE(early->calls(), (QStringList{"open", "1 a", "2 b", "3 c"}));

        test::RecordingSink late;
        media.addSink(&late);
        QCOMPARE(late.calls(), (QStringList{"open", "3 c"}));

        media.stopReceiver();
        QCOMPARE(early->calls().last(), QStringLiteral("close"));
        QCOMPARE(late.calls().last(), QStringLiteral("close"));

        QCOMPARE(media.startReceiver(), std::nullopt);
        phone = streamFrom(media.framePort(), {QByteArray("d")});
        QVERIFY(phone);
        QTRY_COMPARE(late.calls(), (QStringList{"open", "3 c", "close", "open", "1 d"}));
        QCOMPARE(early->calls(), (QStringList{"open", "1 a", "2 b", "3 c", "close", "open", "1 d"}));

        media.removeSink(early.get());
        const QStringList atRemoval = early->calls();
        QCOMPARE(atRemoval.last(), QStringLiteral("close"));
        phone->write(test::frameRecord("e"));
        QTRY_COMPARE(late.calls().last(), QStringLiteral("2 e"));
        QCOMPARE(early->calls(), atRemoval);
        early.reset(); // the media thread let go of it when the removal returned
        phone->write(test::frameRecord("f"));
        QTRY_COMPARE(late.calls().last(), QStringLiteral("3 f"));
        media.removeSink(&late);
    }

    // A sink whose reader is slow (held here until the test lets it go) gets the newest frame only
    // when its reader comes back, while a sink after it has every frame at once.
    void slowSink_doesNotHoldUpTheNext()
    {
        SystemClock clock;
        MediaPath media(clock, 0);
        media.follow(overUsb(true, true));
        test::HeldReaderSink slow;
        test::RecordingSink next;
        media.addSink(&slow);
        media.addSink(&next);
        QCOMPARE(media.startReceiver(), std::nullopt);

        QList<QByteArray> frames;
        QStringList expected{"open"};
        for (int n = 1; n <= 6; ++n) {
            frames.append(QByteArray("frame") + QByteArray::number(n));
            expected.append(QStringLiteral("%1 frame%1").arg(n));
        }
        auto phone = streamFrom(media.framePort(), frames);
        QVERIFY(phone);
        QTRY_COMPARE(next.calls(), expected);

        slow.release();
        QTRY_VERIFY(!slow.taken().isEmpty() && slow.taken().last() == 6);
        const QList<qint64> taken = slow.taken();
        QVERIFY2(taken.size() <= 2, "the frames in between were skipped, not queued");
        QVERIFY(std::is_sorted(taken.begin(), taken.end()));
        media.removeSink(&next);
        media.removeSink(&slow);
    }

    // The rule set before the receiver exists is the one it starts with; a later one applies to the
    // connections accepted after it.
    void peerRule_keptUntilTheReceiverExists()
    {
        SystemClock clock;
        MediaPath media(clock, 0);
        media.follow(overUsb(false));
        QCOMPARE(media.startReceiver(), std::nullopt);

        auto refused = streamFrom(media.framePort(), {QByteArray("stranger")});
        QVERIFY(refused);
        QTest::qWait(100);
        QVERIFY(media.latestFrame().isNull());

        media.follow(overUsb(true));
        auto phone = streamFrom(media.framePort(), {QByteArray("phone")});
        QVERIFY(phone);
        QTRY_COMPARE(media.latestFrame(), QByteArray("phone"));
    }

    // Who may stream follows from the session's facts alone: the channel's peer, the address the
    // phone reports when it is a plain unicast one, and loopback only over USB.
    void peerRule_derivedFromTheSource_data()
    {
        QTest::addColumn<QString>("channelPeer");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("reportedAllowed");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("channel and its second network") << "192.168.1.20" << "10.0.0.7" << false << "192.168.1.20" << "10.0.0.7" << false;
        QTest::newRow("reported loopback") << "192.168.1.20" << "127.0.0.1" << false << "192.168.1.20" << "" << false;
        QTest::newRow("reported this-network") << "192.168.1.20" << "0.0.0.0" << false << "192.168.1.20" << "" << false;
        QTest::newRow("reported broadcast") << "192.168.1.20" << "255.255.255.255" << false << "192.168.1.20" << "" << false;
        QTest::newRow("reported multicast") << "192.168.1.20" << "224.0.0.251" << false << "192.168.1.20" << "" << false;
        QTest::newRow("reported not an address") << "192.168.1.20" << "phone.local" << false << "192.168.1.20" << "" << false;
        QTest::newRow("no open channel: reported ignored") << "" << "10.0.0.7" << false << "" << "" << false;
        QTest::newRow("usb") << "127.0.0.1" << "" << true << "127.0.0.1" << "" << true;
    }
    void peerRule_derivedFromTheSource()
    {
        QFETCH(QString, channelPeer);
        QFETCH(QString, reported);
        QFETCH(bool, usb);
        QFETCH(QString, allowed);
        QFETCH(QString, reportedAllowed);
        QFETCH(bool, loopback);
        MediaPath::Source source;
        if (!channelPeer.isEmpty()) source.channelPeer = QHostAddress(channelPeer);
        source.reportedIp = reported;
        source.usb = usb;
        const FrameReceiver::PeerRule rule = MediaPath::peerRuleFor(source);
        QCOMPARE(rule.allowed, allowed.isEmpty() ? QHostAddress() : QHostAddress(allowed));
        QCOMPARE(rule.reported, reportedAllowed.isEmpty() ? QHostAddress() : QHostAddress(reportedAllowed));
        QCOMPARE(rule.loopbackAllowed, loopback);
    }

    // A frame port another program holds: the start says why, and nothing listens.
    void framePortHeld_startFails()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
        SystemClock clock;
        MediaPath media(clock, other.serverPort());
        const std::optional<QString> error = media.startReceiver();
        QVERIFY(error);
        QVERIFY(!error->isEmpty());
    }

    // The MJPEG server steps past a port another program holds, and binds once.
    void previewServer_stepsPastAHeldPort_bindsOnce()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const quint16 held = other.serverPort();
        SystemClock clock;
        MediaPath media(clock, 0);
        QVERIFY(!media.previewServerBound());

        const auto bound = media.bindPreviewServer(held);
        QVERIFY(std::holds_alternative<quint16>(bound));
        const quint16 port = std::get<quint16>(bound);
        QVERIFY(port > held && port < held + MediaPath::kPreviewPortTries);
        QVERIFY(media.previewServerBound());
        QCOMPARE(std::get<quint16>(media.bindPreviewServer(held)), port);
        QCOMPARE(media.pendingBytesPerClient(), QList<qint64>{});

        media.closePreviewServer();
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, port)); // closed: the port is free again
    }
};

QTEST_GUILESS_MAIN(MediaPathTest)
#include "media_path_test.moc"
