#pragma once
// Decodes one JPEG frame for display in a box: scaled down to fit with its aspect ratio kept, and
// enlarged only where asked (the full-screen page fills the screen). The JPEG decoder scales by M/8 while it decodes; the image is the smallest such step at
// or above the drawn size, and the scene graph scales the rest when it draws, so no full-size image
// and no scaling pass on the CPU.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>

namespace quenvar {

struct DecodedFrame {
    QImage image;   // at the JPEG scale step at or above `painted` in device pixels; null when the
                    // frame is larger than the preview decodes
    QSize natural;  // the frame's own size, as its header claims
    QSize painted;  // the logical size it is drawn at
    bool tooLarge() const { return image.isNull(); }
};

// The logical size a frame of `natural` size is drawn at inside `box`: scaled down to fit, and with
// `enlarge` also scaled up to fit.
QSize fittedFrameSize(QSize natural, QSize box, bool enlarge = false);

// None when the bytes are not one whole JPEG (or a broken one) or the box is empty. A frame whose
// header claims more pixels than the preview decodes comes back undecoded (tooLarge), with its size.
std::optional<DecodedFrame> decodeFrame(const QByteArray &bytes, QSize box, qreal devicePixelRatio = 1.0,
                                       bool enlarge = false);

} // namespace quenvar
