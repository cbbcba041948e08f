// The media path on its own: the receiver on a free port, its news on this thread, the peer rule
// kept until the receiver exists, and the MJPEG server's port fallback. It runs on the system's
// clock, as in the controller: its timers run on the media thread, and frames come in real time.
#include "media/media_path.h"
#include "frame_record.h"
#include "media_doubles.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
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
    // newest frame, every frame is published on the media thread, and a stop drops the frame.
    void receiverOnFreePort_framesComeBackAsNews_stopDropsThem()
    {
        SystemClock clock;
        MediaPath media(clock, 0);
        QStringList logs;
        int frameNews = 0;
        QList<qint64> published;
        QObject::connect(&media, &MediaPath::logLine, [&](const QString &t) { logs.append(t); });
        QObject::connect(&media, &MediaPath::news, [&](const MediaPath::News &news) { frameNews += news.frame; });
        QObject::connect(&media, &MediaPath::framePublished, &media,
                         [&](const QByteArray &, qint64 seq) { published.append(seq); });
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
        QTRY_COMPARE(published, (QList<qint64>{1, 2}));

        media.stopReceiver();
        const int newsAtStop = frameNews;
        QTRY_VERIFY(media.latestFrame().isNull());
        QCOMPARE(frameNews, newsAtStop); // the reset reaches the copy without news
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
