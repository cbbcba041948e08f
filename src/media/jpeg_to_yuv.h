#pragma once
// Decodes the phone's JPEG frames straight to the raw layouts cameras give (libjpeg-turbo; the YUV
// layouts with no RGB step), for consumers of the camera node that asked for a raw format. One
// converter per thread: it keeps its decoder and its scratch planes between frames.
#include <QByteArray>
#include <QSize>
#include <memory>
#include <optional>
#include <vector>

namespace quenvar {

enum class RawFormat {
    i420, // planes Y (w x h), U, V ((w+1)/2 x (h+1)/2), no padding between rows
    yuy2, // one plane, rows of Y0 U Y1 V for each pair of pixels; w rounded up to even
    nv12, // plane Y (w x h), then one plane of U V pairs ((w+1)/2 pairs x (h+1)/2 rows)
    bgrx, // one plane, 4 bytes per pixel: B G R and an unused byte
};

class JpegToYuv {
public:
    JpegToYuv();
    ~JpegToYuv();
    JpegToYuv(const JpegToYuv &) = delete;
    JpegToYuv &operator=(const JpegToYuv &) = delete;

    // The picture size a JPEG declares; none when its header cannot be read.
    std::optional<QSize> imageSize(const QByteArray &jpeg);
    // Bytes of one picture of `size` in `format`, and of the first plane's row.
    static qsizetype frameBytes(RawFormat format, QSize size);
    static int stride(RawFormat format, QSize size);
    // Decodes `jpeg` into `out` (frameBytes long). False, and `out` unspecified, when the JPEG is
    // broken or is not of `size` (the consumer agreed on another one).
    bool decode(const QByteArray &jpeg, RawFormat format, QSize size, unsigned char *out, qsizetype capacity);

private:
    bool _decodePlanes(const QByteArray &jpeg, QSize size, int subsampling);
    void *_handle = nullptr;
    // The JPEG's own planes when they cannot be decoded in place: Y, then Cb and Cr at its sampling.
    std::vector<unsigned char> _planes[3];
    int _planeWidth[3] = {};
    int _chromaShiftX = 0; // chroma sample width in luma pixels, as a shift (4:2:0 and 4:2:2: 1)
    int _chromaShiftY = 0;
    bool _gray = false;
};

} // namespace quenvar
