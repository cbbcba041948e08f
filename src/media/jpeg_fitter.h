#pragma once
// Pictures for the camera node when the phone's own JPEG will not do: the phone's frame fitted to the
// size readers agreed on (the phone changed resolution while they read), and a plain picture for
// the time before the first frame. One fitter per thread: it keeps its codec and buffers.
#include <QByteArray>
#include <QSize>
#include <vector>

namespace quenvar {

class JpegFitter {
public:
    JpegFitter();
    ~JpegFitter();
    JpegFitter(const JpegFitter &) = delete;
    JpegFitter &operator=(const JpegFitter &) = delete;

    // `jpeg` stretched to `size` (nearest pixel; the phone keeps its aspect between resolutions) and
    // encoded again; empty when it cannot be read.
    QByteArray fit(const QByteArray &jpeg, QSize size);
    // A plain dark picture of `size`.
    QByteArray blank(QSize size);

private:
    QByteArray _encode(const unsigned char *bgrx, QSize size);
    void *_decoder = nullptr;
    void *_encoder = nullptr;
    std::vector<unsigned char> _source, _scaled;
};

} // namespace quenvar
