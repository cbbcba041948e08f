// The preview's decode worker: newest frame only, results on the owner's thread, nothing left
// behind when it goes away mid-decode.
#include "support/jpeg_frames.h"

#include "ui/frame_decode_worker.h"

#include <QThread>
#include <QtTest>
#include <memory>

using namespace quenvar;
using namespace quenvar::test;

class UiDecodeWorkerTest : public QObject {
    Q_OBJECT

    QByteArray _busyFrame; // a camera-like 1080p frame: several milliseconds to decode

private slots:
    void initTestCase() { _busyFrame = sceneJpeg(1920, 1080); }

    // Twenty frames handed in while the first decodes: the one decoding finishes, the newest is
    // decoded next, the ones in between never; results arrive on the owner's thread, in order.
    void framesDuringADecodeReplaceEachOther()
    {
        QList<FrameDecodeWorker::Result> results;
        bool onOwnerThread = true;
        FrameDecodeWorker worker([&](FrameDecodeWorker::Result r) {
            onOwnerThread = onOwnerThread && QThread::currentThread() == thread();
            results.append(std::move(r));
        });
        QList<QByteArray> frames;
        for (int i = 0; i < 20; ++i) frames.append(QByteArray(_busyFrame.constData(), _busyFrame.size()));
        for (quint64 i = 0; i < 20; ++i) worker.decode({frames[qsizetype(i)], QSize(520, 292), 1.0, i + 1});
        QVERIFY(worker.busy());
        QTRY_VERIFY(!worker.busy());
        QTest::qWait(20);

        QVERIFY(onOwnerThread);
        QVERIFY2(results.size() >= 1 && results.size() <= 2, qPrintable(QString::number(results.size())));
        QCOMPARE(results.last().job.ticket, 20u);
        QVERIFY(results.last().job.bytes.constData() == frames.last().constData()); // shared, not copied
        QVERIFY(results.first().job.ticket <= results.last().job.ticket);
        for (const auto &r : results) {
            QVERIFY(r.frame);
            QCOMPARE(r.frame->image.size(), QSize(720, 405));
        }
    }

    // Bytes that are not a JPEG come back as no image, and the worker goes on with the next frame.
    void brokenFrame_thenAGoodOne()
    {
        QList<FrameDecodeWorker::Result> results;
        FrameDecodeWorker worker([&](FrameDecodeWorker::Result r) { results.append(std::move(r)); });
        worker.decode({QByteArray("not a jpeg"), QSize(360, 202), 1.0, 1});
        QTRY_COMPARE(results.size(), 1);
        QVERIFY(!results[0].frame);
        worker.decode({solidJpeg(640, 360, Qt::red), QSize(360, 202), 1.0, 2});
        QTRY_COMPARE(results.size(), 2);
        QVERIFY(results[1].frame);
        QCOMPARE(results[1].frame->painted, QSize(359, 202));
    }

    // Workers that go away with a decode under way, a job waiting and a result not yet taken: no
    // result reaches the owner afterwards and nothing is left running.
    void goesAwayMidDecode()
    {
        int delivered = 0;
        for (int i = 0; i < 30; ++i) {
            auto worker = std::make_unique<FrameDecodeWorker>([&](FrameDecodeWorker::Result) { ++delivered; });
            worker->decode({_busyFrame, QSize(520, 292), 1.0, 1});
            if (i % 3 == 1) QThread::usleep(500);
            worker->decode({_busyFrame, QSize(520, 292), 1.0, 2});
            if (i % 3 == 2) QTest::qWait(2);
            worker.reset();
        }
        const int before = delivered;
        QTest::qWait(50);
        QCOMPARE(delivered, before);
    }
};

QTEST_GUILESS_MAIN(UiDecodeWorkerTest)
#include "ui_decode_worker_test.moc"
