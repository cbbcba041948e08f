#include "ui/frame_decoder.h"

#include <QBuffer>
#include <QImageReader>

namespace quenvar {

QSize fittedFrameSize(QSize natural, QSize box)
{
    if (natural.isEmpty() || box.isEmpty()) return {};
    if (natural.width() <= box.width() && natural.height() <= box.height()) return natural;
    return natural.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

std::optional<DecodedFrame> decodeFrame(const QByteArray &bytes, QSize box, qreal devicePixelRatio)
{
    // A whole JPEG runs from its start-of-image to its end-of-image marker. libjpeg would "decode"
    // a cut-off one too, filling the missing part with grey: that is not shown.
    if (box.isEmpty() || !bytes.startsWith("\xff\xd8") || !bytes.endsWith("\xff\xd9")) return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes); // shares the bytes
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false); // a frame is a JPEG or nothing
    const QSize natural = reader.size();    // from the header alone
    const QSize painted = fittedFrameSize(natural, box);
    if (painted.isEmpty()) return std::nullopt;

    const QSize target = (QSizeF(painted) * devicePixelRatio).toSize().boundedTo(natural);
    if (target != natural) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return DecodedFrame{std::move(image), natural, painted};
}

} // namespace quenvar
