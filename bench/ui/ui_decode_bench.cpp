// How much the preview saves by decoding a frame at the size it is drawn.
//
//   ui_decode_bench [ROUNDS]
//
// A 1920x1080 camera-like JPEG (quality 85; once with strong sensor noise, once with little) is
// decoded, round after round, in several ways, taken in turn within each round so that all see the
// same machine state:
//   full        QImageReader, full size (what a plain Image would do)
//   full+scale  full size, then a smooth scale to the box (the naive way to fit the box)
//   box 520     the preview's own path (decodeFrame) for the wide 520x292 box
//   box 360     the same for the narrow 360x202 box
//   dct M/8     QImageReader asked for exactly M/8 of the size: the DCT scaling alone
// It prints the median and 90th percentile of each, the ratio against the full decode, and the
// size of the decoded image (what is uploaded as a texture).
#include "../percentile.h"
#include "support/jpeg_frames.h"

#include "ui/frame_decoder.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QTextStream>
#include <algorithm>
#include <functional>

using namespace quenvar;
using quenvar::bench::percentile;

namespace {

QImage readFull(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

QImage readScaled(const QByteArray &bytes, QSize size)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setScaledSize(size);
    return reader.read();
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    QTextStream out(stdout);

    for (const int noise : {8, 2}) {
        const QByteArray frame = test::sceneJpeg(1920, 1080, 7, noise);
        struct Way {
            const char *name;
            std::function<QImage()> run;
            QList<double> ms;
        };
        QList<Way> ways{
            {"full", [&] { return readFull(frame); }, {}},
            {"full+scale",
             [&] { return readFull(frame).scaled(520, 292, Qt::KeepAspectRatio, Qt::SmoothTransformation); }, {}},
            {"box 520", [&] { return decodeFrame(frame, QSize(520, 292))->image; }, {}},
            {"box 360", [&] { return decodeFrame(frame, QSize(360, 202))->image; }, {}},
            {"dct 3/8", [&] { return readScaled(frame, QSize(720, 405)); }, {}},
            {"dct 1/2", [&] { return readScaled(frame, QSize(960, 540)); }, {}},
            {"dct 1/4", [&] { return readScaled(frame, QSize(480, 270)); }, {}},
            {"1/2+smooth",
             [&] { return readScaled(frame, QSize(960, 540)).scaled(519, 292, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); },
             {}},
        };

        QList<QImage> images;
        for (Way &way : ways) images.append(way.run()); // warm-up, and what each produces
        for (int r = 0; r < rounds; ++r)
            for (Way &way : ways) {
                QElapsedTimer t;
                t.start();
                const QImage image = way.run();
                way.ms.append(double(t.nsecsElapsed()) / 1e6);
                if (image.isNull()) return 1;
            }

        const double fullMedian = percentile(ways[0].ms, 0.5);
        out << "frame: 1920x1080 JPEG with noise +-" << noise << ", " << frame.size() << " bytes; " << rounds
            << " rounds\n";
        out << QStringLiteral("  %1 %2 %3 %4 %5 %6\n")
                   .arg("way", -12).arg("output", -10).arg("median ms", 10).arg("p90 ms", 8).arg("full/way", 9)
                   .arg("image KiB", 10);
        for (int i = 0; i < ways.size(); ++i) {
            const double median = percentile(ways[i].ms, 0.5);
            out << QStringLiteral("  %1 %2 %3 %4 %5 %6\n")
                       .arg(QString::fromLatin1(ways[i].name), -12)
                       .arg(QStringLiteral("%1x%2").arg(images[i].width()).arg(images[i].height()), -10)
                       .arg(median, 10, 'f', 2)
                       .arg(percentile(ways[i].ms, 0.9), 8, 'f', 2)
                       .arg(fullMedian / median, 9, 'f', 2)
                       .arg(images[i].sizeInBytes() / 1024, 10);
        }
    }
    return 0;
}
