// The media path on its own: the receiver on a free port, its news on this thread, the peer rule
// kept until the receiver exists, and the MJPEG server's port fallback.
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

FrameReceiver::PeerRule loopbackRule(bool allowed)
{
    FrameReceiver::PeerRule rule;
    rule.loopbackAllowed = allowed;
    return rule;
}

} // namespace

class MediaPathTest : public QObject {
    Q_OBJECT

private slots:
    // A start on port 0 listens on a free port; frames come back as news on this thread with the
    // newest frame, every frame is published on the media thread, and a stop drops the frame.
    void receiverOnFreePort_framesComeBackAsNews_stopDropsThem()
    {
        test::ManualClock clock;
        MediaPath media(clock, 0);
        QStringList logs;
        int frameNews = 0;
        QList<qint64> published;
        QObject::connect(&media, &MediaPath::logLine, [&](const QString &t) { logs.append(t); });
        QObject::connect(&media, &MediaPath::news, [&](const MediaPath::News &news) { frameNews += news.frame; });
        QObject::connect(&media, &MediaPath::framePublished, &media,
                         [&](const QByteArray &, qint64 seq) { published.append(seq); });
        media.setPeerRule(loopbackRule(true));
        media.setStreaming(true);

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
        test::ManualClock clock;
        MediaPath media(clock, 0);
        media.setPeerRule(loopbackRule(false));
        QCOMPARE(media.startReceiver(), std::nullopt);

        auto refused = streamFrom(media.framePort(), {QByteArray("stranger")});
        QVERIFY(refused);
        QTest::qWait(100);
        QVERIFY(media.latestFrame().isNull());

        media.setPeerRule(loopbackRule(true));
        auto phone = streamFrom(media.framePort(), {QByteArray("phone")});
        QVERIFY(phone);
        QTRY_COMPARE(media.latestFrame(), QByteArray("phone"));
    }

    // A frame port another program holds: the start says why, and nothing listens.
    void framePortHeld_startFails()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
        test::ManualClock clock;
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
        test::ManualClock clock;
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
