#include "ui/frame_decoder.h"

#include "ui/jpeg_layout.h"

#include <QBuffer>
#include <QImageReader>

namespace quenvar {

namespace {

// The largest frame the preview decodes: what the largest phone camera gives (a 64 MP sensor is
// 9248x6936). A header may claim 65535x65535 in a 1 KB frame; decoding that, even at an eighth of
// its size, would allocate a gigabyte.
constexpr qint64 kMaxDecodePixels = qint64(8192) * 8192;
// A progressive JPEG cannot be decoded scan by scan: libjpeg keeps the whole image's coefficients
// (2 bytes each, up to 3 per pixel), whatever the output size. Phones stream baseline frames; a
// progressive one is decoded up to 4K UHD (about 50 MB of coefficients).
constexpr qint64 kMaxProgressivePixels = qint64(3840) * 2160;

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

QSize fittedFrameSize(QSize natural, QSize box, bool enlarge)
{
    if (natural.isEmpty() || box.isEmpty()) return {};
    if (!enlarge && natural.width() <= box.width() && natural.height() <= box.height()) return natural;
    return natural.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

std::optional<DecodedFrame> decodeFrame(const QByteArray &bytes, QSize box, qreal devicePixelRatio, bool enlarge)
{
    // A whole JPEG runs from its start-of-image to its end-of-image marker. libjpeg would "decode"
    // a cut-off one too, filling the missing part with grey: that is not shown. Bytes after the
    // end marker (padding) are left out.
    if (box.isEmpty()) return std::nullopt;
    const JpegLayout layout = readJpegLayout(bytes);
    if (layout.length == 0 || layout.size.isEmpty()) return std::nullopt;
    const qint64 pixels = qint64(layout.size.width()) * layout.size.height();
    if (pixels > (layout.progressive ? kMaxProgressivePixels : kMaxDecodePixels))
        return DecodedFrame{QImage(), layout.size, QSize()};
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(bytes.constData(), layout.length)); // no copy; `bytes` outlives it
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false); // a frame is a JPEG or nothing
    // The decoder reads the header itself; a size other than the one judged above is not decoded.
    const QSize natural = reader.size();
    if (natural != layout.size) return std::nullopt;
    const QSize painted = fittedFrameSize(natural, box, enlarge);
    if (painted.isEmpty()) return std::nullopt;

    const QSize target = (QSizeF(painted) * devicePixelRatio).toSize().boundedTo(natural);
    const QSize decoded = jpegScaleStep(natural, target);
    if (decoded != natural) reader.setScaledSize(decoded);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return DecodedFrame{std::move(image), natural, painted};
}

} // namespace quenvar
