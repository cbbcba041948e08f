#pragma once
// JPEG frames made on the spot, like the phone's: a solid colour or a busy picture. The one maker of
// test frames for every area (media, camera, window) and the benchmarks.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

namespace quenvar::test {

inline QByteArray encodeJpeg(const QImage &image, int quality = 85)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

inline QByteArray solidJpeg(int width, int height, QColor color, int quality = 85)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encodeJpeg(image, quality);
}

// Gradients, shapes and sensor noise of +-`noise` levels: roughly what a camera frame costs to decode.
inline QByteArray sceneJpeg(int width, int height, quint32 seed = 7, int noise = 8)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(230, 180, 120));
    p.fillRect(image.rect(), sky);
    QRandomGenerator rng(seed);
    for (int i = 0; i < 60; ++i) {
        p.setBrush(QColor::fromHsv(rng.bounded(360), 120 + rng.bounded(120), 100 + rng.bounded(150)));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(rng.bounded(width), rng.bounded(height)), 20 + rng.bounded(width / 8),
                      20 + rng.bounded(height / 8));
    }
    p.end();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = noise > 0 ? int(rng.bounded(2 * noise + 1)) - noise : 0;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    return encodeJpeg(image);
}

inline QByteArray progressiveJpeg(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true); // several scans, each with its own header
    writer.write(image);
    return bytes;
}

// The same JPEG with a frame header that claims another size, as a broken phone may send: the
// height and width of its first start-of-frame segment (FF C0 baseline, FF C2 progressive) replaced.
inline QByteArray claimingSize(QByteArray jpeg, QSize claimed)
{
    for (qsizetype at = 2; at + 9 < jpeg.size(); ++at) {
        if (uchar(jpeg[at]) != 0xff || (uchar(jpeg[at + 1]) != 0xc0 && uchar(jpeg[at + 1]) != 0xc2)) continue;
        jpeg[at + 5] = char(claimed.height() >> 8);
        jpeg[at + 6] = char(claimed.height());
        jpeg[at + 7] = char(claimed.width() >> 8);
        jpeg[at + 8] = char(claimed.width());
        break;
    }
    return jpeg;
}

} // namespace quenvar::test
