#pragma once
// What the preview needs to know of a JPEG before handing it to the decoder: where it ends and what
// its frame header claims. Bytes in, values out; the bytes come from the phone and may be anything.
#include <QByteArray>
#include <QSize>

namespace quenvar {

struct JpegLayout {
    qsizetype length = 0;     // up to and including the end-of-image marker; 0: not one whole JPEG
    QSize size;               // from the first start-of-frame header; empty when there is none
    bool progressive = false; // several scans: the decoder keeps the whole image's coefficients
};

JpegLayout readJpegLayout(const QByteArray &bytes);

} // namespace quenvar
