/*
 * Turns one JPEG into a raw picture in a buffer the caller provides, in one of four layouts. BGRX,
 * and 4:2:0 JPEGs of even size wanted as I420, are decoded straight into that buffer. Everything
 * else goes through _decodePlanes, which fills scratch planes at the JPEG's own sampling, and is
 * then rearranged into I420, NV12 or YUY2. The scratch planes, their widths and the chroma shifts
 * describe the latest decode only, so calls on one object must not overlap.
 */
#include "media/jpeg_to_yuv.h"

#include <turbojpeg.h>

#include <cstring>

namespace quenvar {

namespace {

// Base-2 logarithm of a sampling factor of 1, 2 or 4, so a luma coordinate becomes a chroma one by
// shifting right.
int shiftOf(int factor)
{
    return factor >= 4 ? 2 : factor >= 2 ? 1 : 0;
}

} // namespace

// The handle is null when TurboJPEG cannot start; imageSize and decode test for that and report
// failure.
JpegToYuv::JpegToYuv() : _handle(tjInitDecompress()) {}

JpegToYuv::~JpegToYuv()
{
    if (_handle) tjDestroy(static_cast<tjhandle>(_handle));
}

// Parses the header alone and decodes no pixels, so a size returned here does not prove that the
// image data is intact.
std::optional<QSize> JpegToYuv::imageSize(const QByteArray &jpeg)
{
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!_handle || jpeg.isEmpty() ||
        tjDecompressHeader3(static_cast<tjhandle>(_handle), reinterpret_cast<const unsigned char *>(jpeg.constData()),
                            static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    return QSize(width, height);
}

qsizetype JpegToYuv::frameBytes(RawFormat format, QSize size)
{
    const qsizetype w = size.width(), h = size.height();
    switch (format) {
    case RawFormat::i420:
    case RawFormat::nv12:
        // Chroma dimensions round up, so odd sizes keep a sample for the last column and row: 5 x
        // 3 takes 15 + 2 * 3 * 2 = 27 bytes.
        return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case RawFormat::yuy2:
        return ((w + 1) / 2) * 4 * h;
    case RawFormat::bgrx:
        return w * 4 * h;
    }
    return 0;
}

int JpegToYuv::stride(RawFormat format, QSize size)
{
    switch (format) {
    case RawFormat::i420:
    case RawFormat::nv12:
        return size.width();
    case RawFormat::yuy2:
        // A row holds whole pixel pairs of 4 bytes: width 5 rounds up to 3 pairs, 12 bytes.
        return (size.width() + 1) / 2 * 4;
    case RawFormat::bgrx:
        return size.width() * 4;
    }
    return 0;
}

bool JpegToYuv::_decodePlanes(const QByteArray &jpeg, QSize size, int subsampling)
{
    auto *handle = static_cast<tjhandle>(_handle);
    const int components = subsampling == TJSAMP_GRAY ? 1 : 3;
    unsigned char *planes[3] = {};
    for (int i = 0; i < components; ++i) {
        // TurboJPEG pads planes to whole chroma samples: a 5 x 3 picture in 4:2:0 has 6 x 4 luma
        // and 3 x 2 chroma. The width kept here is therefore the row stride, and may exceed the
        // picture's width.
        const int w = tjPlaneWidth(i, size.width(), subsampling);
        const int h = tjPlaneHeight(i, size.height(), subsampling);
        if (w <= 0 || h <= 0) return false;
        _planes[i].resize(size_t(w) * size_t(h));
        _planeWidth[i] = w;
        planes[i] = _planes[i].data();
    }
    _gray = components == 1;
    // A 4:2:0 MCU is 16 luma pixels wide, so 16 / 8 = 2 gives shift 1; 4:4:4 gives 8 / 8 = 1 and
    // shift 0.
    _chromaShiftX = _gray ? 0 : shiftOf(tjMCUWidth[subsampling] / 8);
    _chromaShiftY = _gray ? 0 : shiftOf(tjMCUHeight[subsampling] / 8);
    return tjDecompressToYUVPlanes(handle, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                   static_cast<unsigned long>(jpeg.size()), planes, size.width(), _planeWidth,
                                   size.height(), 0) == 0;
}

bool JpegToYuv::decode(const QByteArray &jpeg, RawFormat format, QSize size, unsigned char *out, qsizetype capacity)
{
    if (!_handle || jpeg.isEmpty() || capacity < frameBytes(format, size)) return false;
    auto *handle = static_cast<tjhandle>(_handle);
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto length = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, length, &width, &height, &subsampling, &colorspace) != 0) return false;
    // The capacity check above used the caller's size, so it covers the decoder's writes only if
    // the header declares the same one. The subsampling must be in range because it indexes
    // TurboJPEG's MCU tables.
    if (QSize(width, height) != size || subsampling < 0 || subsampling >= TJ_NUMSAMP) return false;

    const int w = width, h = height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma as the YUV layouts place it, not smoothed across rows: every format shows one picture.
    if (format == RawFormat::bgrx)
        return tjDecompress2(handle, data, length, out, w, w * 4, h, TJPF_BGRX, TJFLAG_FASTUPSAMPLE) == 0;
    // The phone's JPEGs are 4:2:0 at even sizes: I420 is then their own planes, decoded in place.
    // At an odd size the decoder writes a padding row and column of luma, which would land in the
    // chroma planes.
    if (format == RawFormat::i420 && subsampling == TJSAMP_420 && w % 2 == 0 && h % 2 == 0) {
        // Y, U and V lie back to back: at 1280 x 720, U starts at byte 921600 and V at 1152000,
        // and the picture ends at 1382400, which is what frameBytes gives.
        unsigned char *planes[3] = {out, out + qsizetype(w) * h, out + qsizetype(w) * h + qsizetype(cw) * ch};
        int strides[3] = {w, cw, cw};
        return tjDecompressToYUVPlanes(handle, data, length, planes, w, strides, h, 0) == 0;
    }
    if (!_decodePlanes(jpeg, size, subsampling)) return false;

    // Chroma of luma pixel (x, y), from the JPEG's own sampling; grey pictures have none.
    auto chroma = [this](int plane, int x, int y) -> unsigned char {
        // 128 is neutral chroma. The chroma planes are not read here, since a grey decode leaves
        // them as an earlier picture filled them.
        if (_gray) return 128;
        return _planes[plane][size_t(y >> _chromaShiftY) * size_t(_planeWidth[plane]) + size_t(x >> _chromaShiftX)];
    };
    const unsigned char *luma = _planes[0].data();
    const int lumaStride = _planeWidth[0];
    if (format == RawFormat::i420) {
        // Copied row by row because the scratch stride can be wider than w, and the output has no
        // padding.
        for (int y = 0; y < h; ++y) std::memcpy(out + qsizetype(y) * w, luma + qsizetype(y) * lumaStride, size_t(w));
        unsigned char *u = out + qsizetype(w) * h;
        unsigned char *v = u + qsizetype(cw) * ch;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                // Takes the sample at the top left pixel of each 2 x 2 block, without averaging.
                // At an odd width the last x gives 2 * x = w - 1, still inside the picture.
                u[qsizetype(y) * cw + x] = chroma(1, 2 * x, 2 * y);
                v[qsizetype(y) * cw + x] = chroma(2, 2 * x, 2 * y);
            }
        return true;
    }
    if (format == RawFormat::nv12) {
        for (int y = 0; y < h; ++y) std::memcpy(out + qsizetype(y) * w, luma + qsizetype(y) * lumaStride, size_t(w));
        unsigned char *uv = out + qsizetype(w) * h;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                *uv++ = chroma(1, 2 * x, 2 * y);
                *uv++ = chroma(2, 2 * x, 2 * y);
            }
        return true;
    }
    // YUY2: each pair of pixels shares the chroma of its left one; an odd last pixel is repeated.
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = luma + qsizetype(y) * lumaStride;
        // Chroma is looked up for every row here, so with a 4:2:0 source rows 0 and 1 both read
        // chroma row 0.
        unsigned char *dst = out + qsizetype(y) * cw * 4;
        for (int x = 0; x < w; x += 2) {
            *dst++ = row[x];
            *dst++ = chroma(1, x, y);
            *dst++ = row[x + 1 < w ? x + 1 : x];
            *dst++ = chroma(2, x, y);
        }
    }
    return true;
}

} // namespace quenvar
