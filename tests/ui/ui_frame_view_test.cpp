// The preview item: what size a frame is decoded and drawn at, that only a new buffer is decoded,
// that the previous picture stays until the next has decoded, and that bytes that are not a JPEG
// leave nothing broken on screen.
#include "ui_graphics_driver.h"
#include "support/jpeg_frames.h"

#include "ui/frame_decoder.h"
#include "ui/frame_view.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

using namespace quenvar;
using namespace quenvar::test;

namespace {

// The smallest rectangle of the image whose pixels are not (nearly) black.
QRect litArea(const QImage &image)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 24) continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// A black window with one FrameView of the given size in its top-left corner.
struct Stage {
    QQuickWindow window;
    FrameView *view;

    explicit Stage(QSize box)
    {
        window.setColor(Qt::black);
        window.resize(box + QSize(40, 40));
        view = new FrameView(window.contentItem());
        view->setPosition(QPointF(20, 20));
        view->setSize(box);
        window.show();
    }
    bool exposed()
    {
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        keepGraphicsDriverLoaded();
        return true;
    }
    QImage frameShot()
    {
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        window.update();
        swapped.wait(1000);
        return window.grabWindow().copy(QRect(QPoint(20, 20), view->size().toSize()));
    }
    // The window once the decode of what was handed in has come back (it runs on a worker).
    QImage settledShot()
    {
        window.update();
        if (!QTest::qWaitFor([this] { return !view->decoding(); }, 5000)) qWarning("decode did not come back");
        return frameShot();
    }
};

} // namespace

class UiFrameViewTest : public QObject {
    Q_OBJECT

private slots:
    void drawnSize_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("drawn");
        QTest::addColumn<QSize>("decoded"); // the JPEG scale step (M/8, rounded up) at or above `drawn`
        QTest::newRow("720p in the narrow box") << QSize(1280, 720) << QSize(360, 202) << QSize(359, 202) << QSize(480, 270);
        QTest::newRow("4:3 in the narrow box") << QSize(320, 240) << QSize(360, 202) << QSize(269, 202) << QSize(280, 210);
        QTest::newRow("small frame is not enlarged") << QSize(200, 100) << QSize(360, 202) << QSize(200, 100) << QSize(200, 100);
        QTest::newRow("1080p in the wide box") << QSize(1920, 1080) << QSize(520, 292) << QSize(519, 292) << QSize(720, 405);
        QTest::newRow("portrait in the wide box") << QSize(720, 1280) << QSize(520, 292) << QSize(164, 292) << QSize(180, 320);
        QTest::newRow("exactly the box") << QSize(520, 292) << QSize(520, 292) << QSize(520, 292) << QSize(520, 292);
        QTest::newRow("odd size, rounded up") << QSize(1279, 721) << QSize(360, 202) << QSize(358, 202) << QSize(480, 271);
    }

    // The decoder stops at the JPEG scale step at or above the drawn size (no full-size image, no
    // scaling pass after it), and the window shows a centred picture of the drawn size.
    void drawnSize()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, box);
        QFETCH(QSize, drawn);
        QFETCH(QSize, decoded);
        const QByteArray jpeg = solidJpeg(frame.width(), frame.height(), QColor(200, 40, 40));

        const auto result = decodeFrame(jpeg, box);
        QVERIFY(result);
        QCOMPARE(result->natural, frame);
        QCOMPARE(result->painted, drawn);
        QCOMPARE(result->image.size(), decoded);

        Stage stage(box);
        QVERIFY(stage.exposed());
        stage.view->setFrame(jpeg);
        QTRY_VERIFY(stage.view->hasImage());
        QCOMPARE(QSizeF(stage.view->paintedWidth(), stage.view->paintedHeight()), QSizeF(drawn));
        QCOMPARE(stage.view->sourceSize(), frame);
        const QImage shot = stage.frameShot();
        const QRect lit = litArea(shot);
        QVERIFY2(qAbs(lit.width() - drawn.width()) <= 1 && qAbs(lit.height() - drawn.height()) <= 1,
                 qPrintable(QStringLiteral("lit %1x%2").arg(lit.width()).arg(lit.height())));
        QVERIFY(qAbs(lit.center().x() - box.width() / 2) <= 1);
        QVERIFY(qAbs(lit.center().y() - box.height() / 2) <= 1);
        QVERIFY(near(shot.pixelColor(shot.rect().center()), QColor(200, 40, 40)));
    }

    void onlyNewBuffersAreDecoded()
    {
        Stage stage(QSize(360, 202));
        QVERIFY(stage.exposed());
        const QByteArray first = solidJpeg(640, 360, Qt::green);
        stage.view->setFrame(first);
        QTRY_COMPARE(stage.view->decodeCount(), 1);

        // The same buffer again (every refresh hands it in): nothing to do.
        for (int i = 0; i < 5; ++i) {
            stage.view->setFrame(first);
            stage.frameShot();
        }
        QCOMPARE(stage.view->decodeCount(), 1);

        // Equal bytes in a new buffer are a new frame.
        stage.view->setFrame(QByteArray(first.constData(), first.size()));
        QTRY_COMPARE(stage.view->decodeCount(), 2);

        // Several frames before the next drawing: only the newest is decoded.
        stage.view->setFrame(solidJpeg(640, 360, Qt::red));
        stage.view->setFrame(solidJpeg(640, 360, Qt::blue));
        const QImage shot = stage.settledShot();
        QCOMPARE(stage.view->decodeCount(), 3);
        QVERIFY(near(shot.pixelColor(shot.rect().center()), QColor(Qt::blue)));
    }

    // Each new frame costs the window one redraw, the one that shows it: handing a frame in does not
    // make the window draw a picture that has not changed.
    void eachFrameIsDrawnOnce()
    {
        std::atomic<int> drawn{0}; // counted on the render thread; outlives the window
        Stage stage(QSize(360, 202));
        QVERIFY(stage.exposed());
        stage.view->setFrame(solidJpeg(640, 360, Qt::green));
        stage.settledShot();

        QObject::connect(&stage.window, &QQuickWindow::frameSwapped, &stage.window,
                         [&drawn] { ++drawn; }, Qt::DirectConnection);
        const QList<QColor> colours{Qt::red, Qt::blue, Qt::yellow};
        for (int i = 0; i < colours.size(); ++i) {
            stage.view->setFrame(solidJpeg(640, 360, colours[i]));
            QTRY_COMPARE(stage.view->decodeCount(), 2 + i);
            QTRY_COMPARE(drawn.load(), i + 1);
        }
        QTest::qWait(300); // time for a redraw too many to show up
        QCOMPARE(drawn.load(), int(colours.size()));
        QVERIFY(near(stage.frameShot().pixelColor(180, 101), QColor(Qt::yellow)));
    }

    // A new frame replaces the picture once decoded, never through an empty box; bytes that do not
    // decode leave the last picture in place.
    void previousPictureStaysUntilTheNextIsReady()
    {
        Stage stage(QSize(360, 202));
        QVERIFY(stage.exposed());
        const QColor green(30, 200, 30), blue(30, 30, 220);
        stage.view->setFrame(solidJpeg(640, 360, green));
        QVERIFY(near(stage.settledShot().pixelColor(180, 101), green));

        // Drawn while the decode is under way: the old picture or the new one, never black.
        stage.view->setFrame(sceneJpeg(1920, 1080));
        const QColor during = stage.frameShot().pixelColor(180, 101);
        QVERIFY2(qGray(during.rgb()) > 24, qPrintable(during.name()));
        stage.view->setFrame(solidJpeg(640, 360, blue));
        QVERIFY(near(stage.settledShot().pixelColor(180, 101), blue));
        const int decodes = stage.view->decodeCount();

        const QByteArray png = [] {
            QImage image(64, 64, QImage::Format_RGB32);
            image.fill(Qt::white);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        }();
        const QByteArray good = solidJpeg(640, 360, Qt::yellow);
        const QList<QByteArray> notJpeg{QByteArray("hello, not an image"), png, good.left(good.size() / 3),
                                        QByteArray(1, '\xff')};
        for (const QByteArray &bytes : notJpeg) {
            stage.view->setFrame(bytes);
            const QImage shot = stage.settledShot();
            QVERIFY(near(shot.pixelColor(180, 101), blue));
            QCOMPARE(stage.view->paintedWidth(), 359.0);
        }
        QCOMPARE(stage.view->decodeCount(), decodes);
    }

    // Bytes after the end marker (some encoders pad frames) are not part of the picture: the frame
    // shows. A frame cut short stays unshown, whatever follows the cut.
    void trailingBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown");
        const QByteArray baseline = solidJpeg(640, 360, QColor(200, 40, 40));
        const QByteArray progressive = progressiveJpeg(640, 360, QColor(200, 40, 40));
        QTest::newRow("as sent") << baseline << true;
        QTest::newRow("zero padding") << baseline + QByteArray(4096, '\0') << true;
        QTest::newRow("padding that holds markers") << baseline + QByteArray("\xff\xd8\xff\xd9\xff") << true;
        QTest::newRow("progressive, padded") << progressive + QByteArray(100, '\x55') << true;
        QTest::newRow("cut short, then padding") << baseline.left(baseline.size() / 2) + QByteArray(64, '\0') << false;
        QTest::newRow("cut in a segment header") << baseline.left(5) + QByteArray("\xff\xd9") << false;
    }
    void trailingBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        const auto decoded = decodeFrame(bytes, QSize(360, 202));
        QCOMPARE(bool(decoded), shown);
        if (!shown) return;
        QCOMPARE(decoded->natural, QSize(640, 360));
        QVERIFY(near(decoded->image.pixelColor(decoded->image.rect().center()), QColor(200, 40, 40)));
    }

    // A frame header may claim any size in a frame of 1 KB. Beyond what a phone camera gives (and, for
    // a progressive frame, whose decoder keeps every coefficient, beyond 4K UHD) nothing is decoded:
    // the frame comes back with the size it claims and no picture.
    void oversizedHeader_notDecoded_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("claimed");
        QTest::addColumn<bool>("tooLarge");
        const QByteArray baseline = solidJpeg(64, 48, Qt::green);
        const QByteArray progressive = progressiveJpeg(64, 48, Qt::green);
        const auto row = [](const char *name, const QByteArray &jpeg, QSize claimed, bool tooLarge) {
            QTest::newRow(name) << claimingSize(jpeg, claimed) << claimed << tooLarge;
        };
        row("65500x65500", baseline, QSize(65500, 65500), true);
        row("30000x20000", baseline, QSize(30000, 20000), true);
        row("progressive 20000x20000", progressive, QSize(20000, 20000), true);
        row("8193x8192", baseline, QSize(8193, 8192), true);
        row("progressive 3841x2160", progressive, QSize(3841, 2160), true);
        row("8192x8192: decoded", baseline, QSize(8192, 8192), false);
        row("progressive 3840x2160: decoded", progressive, QSize(3840, 2160), false);
    }
    void oversizedHeader_notDecoded()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, claimed);
        QFETCH(bool, tooLarge);
        const auto decoded = decodeFrame(bytes, QSize(360, 202));
        QVERIFY(decoded);
        QCOMPARE(decoded->natural, claimed);
        QCOMPARE(decoded->tooLarge(), tooLarge);
        if (!tooLarge) QCOMPARE(decoded->painted, fittedFrameSize(claimed, QSize(360, 202)));
    }

    // The phone sends frames claiming 65500x65500: the last good picture stays, the status says
    // so once, and the next good frame shows and clears it.
    void oversizedFrames_keepTheLastPicture_sayItOnce()
    {
        Stage stage(QSize(360, 202));
        QVERIFY(stage.exposed());
        QSignalSpy notices(stage.view, &FrameView::noticeChanged);
        stage.view->setFrame(solidJpeg(640, 360, Qt::blue));
        QTRY_VERIFY(stage.view->hasImage());
        const QByteArray huge = claimingSize(solidJpeg(64, 48, Qt::red), QSize(65500, 65500));
        for (int i = 0; i < 10; ++i) {
            stage.view->setFrame(QByteArray(huge.constData(), huge.size())); // a new buffer each time
            QVERIFY(QTest::qWaitFor([&] { return !stage.view->decoding(); }, 5000));
        }
        QCOMPARE(stage.view->notice(), QStringLiteral("quadro grande demais: 65500x65500"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(stage.view->decodeCount(), 1);
        QCOMPARE(stage.view->sourceSize(), QSize(640, 360));
        QVERIFY(near(stage.frameShot().pixelColor(180, 101), Qt::blue));

        stage.view->setFrame(solidJpeg(640, 360, Qt::yellow));
        QTRY_COMPARE(stage.view->decodeCount(), 2);
        QCOMPARE(stage.view->notice(), QString());
        QCOMPARE(notices.size(), 2);
    }

    // Bytes that never decoded: the box stays empty (black), and no image is reported.
    void garbageFirstShowsNothing()
    {
        Stage stage(QSize(360, 202));
        QVERIFY(stage.exposed());
        stage.view->setFrame(QByteArrayLiteral("\xff\xd8\xff\xe0 truncated"));
        QVERIFY(litArea(stage.settledShot()).isNull());
        QVERIFY(!stage.view->hasImage());
        QCOMPARE(stage.view->paintedWidth(), 0.0);
    }

    // The box changes size (wide to narrow): the same frame is decoded again for the new size.
    void newSizeDecodesAgain()
    {
        Stage stage(QSize(520, 292));
        QVERIFY(stage.exposed());
        stage.view->setFrame(solidJpeg(1920, 1080, Qt::cyan));
        QTRY_COMPARE(stage.view->decodedSize(), QSize(720, 405));
        stage.view->setSize(QSizeF(360, 202));
        QTRY_COMPARE(stage.view->decodedSize(), QSize(480, 270));
        QCOMPARE(stage.view->decodeCount(), 2);

        // No frame at all: nothing shown, and the next frame decodes again.
        stage.view->setFrame(QByteArray());
        QVERIFY(!stage.view->hasImage());
        QVERIFY(litArea(stage.frameShot()).isNull());
    }

    // A frame handed in before the item has a size is decoded once it gets one.
    void frameBeforeLayout()
    {
        Stage stage(QSize(0, 0));
        QVERIFY(stage.exposed());
        stage.view->setFrame(solidJpeg(640, 360, Qt::magenta));
        stage.frameShot();
        QVERIFY(!stage.view->hasImage());
        stage.view->setSize(QSizeF(360, 202));
        QTRY_VERIFY(stage.view->hasImage());
        QCOMPARE(stage.view->decodedSize(), QSize(400, 225));
    }
};

QTEST_MAIN(UiFrameViewTest)
#include "ui_frame_view_test.moc"
