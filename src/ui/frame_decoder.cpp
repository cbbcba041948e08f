#include "ui/frame_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <cstring>

namespace quenvar {

namespace {

// The length of the JPEG at the start of `bytes`, up to and including its end-of-image marker, or 0
// when there is no whole one. Some encoders pad a frame after that marker; libjpeg stops there
// anyway. One pass over the marker segments, skipping their payloads:
//   FF D8 | FF xx <length:2, big-endian, counts itself> <payload> ... | FF DA <length> <header>
//   <entropy-coded data: an FF in it is followed by 00 (stuffing) or D0-D7 (restart)> ... | FF D9
// A progressive JPEG repeats the scan part; FF bytes before a marker are fill.
qsizetype jpegLength(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || b[0] != 0xff || b[1] != 0xd8) return 0;
    qsizetype pos = 2;
    while (pos + 1 < n) {
        if (b[pos] != 0xff) return 0;
        const uchar marker = b[pos + 1];
        if (marker == 0xff) { // fill
            ++pos;
            continue;
        }
        if (marker == 0xd9) return pos + 2;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { // no payload
            pos += 2;
            continue;
        }
        if (pos + 4 > n) return 0;
        const qsizetype length = (qsizetype(b[pos + 2]) << 8) | b[pos + 3];
        if (length < 2) return 0;
        pos += 2 + length;
        if (marker != 0xda) continue;
        // Entropy-coded data runs to the next FF that is neither stuffing nor a restart.
        while (pos < n) {
            const auto *ff = static_cast<const uchar *>(std::memchr(b + pos, 0xff, size_t(n - pos)));
            if (!ff || ff + 1 >= b + n) return 0;
            pos = ff - b;
            const uchar next = ff[1];
            if (next != 0x00 && !(next >= 0xd0 && next <= 0xd7)) break;
            pos += 2;
        }
    }
    return 0;
}

// The smallest size libjpeg decodes `natural` to, by M/8 with M from 1 to 8 (it rounds up), that is
// not smaller than `target`. Decoding straight to it leaves nothing to scale on the CPU: a smooth
// scale afterwards would fan out into Qt's global thread pool, beside the camera path and outside
// the decode worker's priority. The scene graph draws it at its box size.
QSize jpegScaleStep(QSize natural, QSize target)
{
    for (int m = 1; m < 8; ++m) {
        const QSize step((natural.width() * m + 7) / 8, (natural.height() * m + 7) / 8);
        if (step.width() >= target.width() && step.height() >= target.height()) return step;
    }
    return natural;
}

} // namespace

QSize fittedFrameSize(QSize natural, QSize box)
{
    if (natural.isEmpty() || box.isEmpty()) return {};
    if (natural.width() <= box.width() && natural.height() <= box.height()) return natural;
    return natural.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

std::optional<DecodedFrame> decodeFrame(const QByteArray &bytes, QSize box, qreal devicePixelRatio)
{
    // A whole JPEG runs from its start-of-image to its end-of-image marker. libjpeg would "decode"
    // a cut-off one too, filling the missing part with grey: that is not shown. Bytes after the
    // end marker (padding) are left out.
    if (box.isEmpty()) return std::nullopt;
    const qsizetype length = jpegLength(bytes);
    if (length == 0) return std::nullopt;
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(bytes.constData(), length)); // no copy; `bytes` outlives it
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false); // a frame is a JPEG or nothing
    const QSize natural = reader.size();    // from the header alone
    const QSize painted = fittedFrameSize(natural, box);
    if (painted.isEmpty()) return std::nullopt;

    const QSize target = (QSizeF(painted) * devicePixelRatio).toSize().boundedTo(natural);
    const QSize decoded = jpegScaleStep(natural, target);
    if (decoded != natural) reader.setScaledSize(decoded);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return DecodedFrame{std::move(image), natural, painted};
}

} // namespace quenvar
