/*
 * Makes JPEG pictures of a requested size, either by stretching an existing JPEG or as one flat
 * shade. A stretch decodes to 4-byte BGRX in _source, resamples into _scaled and compresses that;
 * the flat picture fills _scaled directly and shares the last step. Calls reuse these buffers, so
 * two on one object must not overlap. Failure comes back as an empty QByteArray.
 */
#include "media/jpeg_fitter.h"

#include <turbojpeg.h>

namespace quenvar {

namespace {

constexpr int kQuality = 85;
constexpr unsigned char kBlankLevel = 0x30;

} // namespace

JpegFitter::JpegFitter() : _decoder(tjInitDecompress()), _encoder(tjInitCompress()) {}

JpegFitter::~JpegFitter()
{
    if (_decoder) tjDestroy(static_cast<tjhandle>(_decoder));
    if (_encoder) tjDestroy(static_cast<tjhandle>(_encoder));
}

QByteArray JpegFitter::fit(const QByteArray &jpeg, QSize size)
{
    if (!_decoder || jpeg.isEmpty() || size.isEmpty()) return {};
    auto *handle = static_cast<tjhandle>(_decoder);
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto length = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, length, &width, &height, &subsampling, &colorspace) != 0 || width <= 0 ||
        height <= 0)
        return {};
    _source.resize(size_t(width) * size_t(height) * 4);
    if (tjDecompress2(handle, data, length, _source.data(), width, width * 4, height, TJPF_BGRX, TJFLAG_FASTDCT) != 0)
        return {};
    const int w = size.width(), h = size.height();
    _scaled.resize(size_t(w) * size_t(h) * 4);
    auto *out = reinterpret_cast<uint32_t *>(_scaled.data());
    const auto *in = reinterpret_cast<const uint32_t *>(_source.data());
    for (int y = 0; y < h; ++y) {
        // Integer division picks the source row: from height 720 to 360, output row 100 reads row
        // 200. As y stays below h, the result stays below height; qint64 keeps the product from
        // overflowing.
        const uint32_t *row = in + size_t(qint64(y) * height / h) * size_t(width);
        for (int x = 0; x < w; ++x) *out++ = row[qint64(x) * width / w];
    }
    return _encode(_scaled.data(), size);
}

QByteArray JpegFitter::blank(QSize size)
{
    if (size.isEmpty()) return {};
    _scaled.assign(size_t(size.width()) * size_t(size.height()) * 4, kBlankLevel);
    return _encode(_scaled.data(), size);
}

QByteArray JpegFitter::_encode(const unsigned char *bgrx, QSize size)
{
    if (!_encoder) return {};
    unsigned char *out = nullptr;
    unsigned long length = 0;
    if (tjCompress2(static_cast<tjhandle>(_encoder), bgrx, size.width(), size.width() * 4, size.height(), TJPF_BGRX,
                    &out, &length, TJSAMP_420, kQuality, TJFLAG_FASTDCT) != 0) {
        tjFree(out);
        return {};
    }
    // TurboJPEG allocated this buffer, as out went in null, so the bytes are copied before tjFree
    // releases it.
    QByteArray jpeg(reinterpret_cast<const char *>(out), qsizetype(length));
    tjFree(out);
    return jpeg;
}

} // namespace quenvar
