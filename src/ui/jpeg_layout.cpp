#include "ui/jpeg_layout.h"

#include <cstring>

namespace quenvar {

namespace {

// Start-of-frame markers: C0-CF but DHT (C4), JPG (C8) and DAC (CC). Those with several scans:
// progressive (C2, C6, CA, CE).
bool isStartOfFrame(uchar marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}
bool isProgressive(uchar marker)
{
    return marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
}

} // namespace

// One pass over the marker segments, skipping their payloads:
//   FF D8 | FF xx <length:2, big-endian, counts itself> <payload> ... | FF DA <length> <header>
//   <entropy-coded data: an FF in it is followed by 00 (stuffing) or D0-D7 (restart)> ... | FF D9
// A start-of-frame payload begins: <precision:1> <height:2> <width:2> <components:1> ...
// A progressive JPEG repeats the scan part; FF bytes before a marker are fill. Some encoders pad a
// frame after its end-of-image marker; libjpeg stops there anyway.
JpegLayout readJpegLayout(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    JpegLayout layout;
    if (n < 4 || b[0] != 0xff || b[1] != 0xd8) return {};
    qsizetype pos = 2;
    while (pos + 1 < n) {
        if (b[pos] != 0xff) return {};
        const uchar marker = b[pos + 1];
        if (marker == 0xff) { // fill
            ++pos;
            continue;
        }
        if (marker == 0xd9) {
            layout.length = pos + 2;
            return layout;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { // no payload
            pos += 2;
            continue;
        }
        if (pos + 4 > n) return {};
        const qsizetype length = (qsizetype(b[pos + 2]) << 8) | b[pos + 3];
        if (length < 2 || pos + 2 + length > n) return {};
        if (isStartOfFrame(marker) && layout.size.isEmpty()) {
            if (length < 8) return {};
            const int height = (int(b[pos + 5]) << 8) | b[pos + 6];
            const int width = (int(b[pos + 7]) << 8) | b[pos + 8];
            layout.size = QSize(width, height);
            layout.progressive = isProgressive(marker);
        }
        pos += 2 + length;
        if (marker != 0xda) continue;
        // Entropy-coded data runs to the next FF that is neither stuffing nor a restart.
        while (pos < n) {
            const auto *ff = static_cast<const uchar *>(std::memchr(b + pos, 0xff, size_t(n - pos)));
            if (!ff || ff + 1 >= b + n) return {};
            pos = ff - b;
            const uchar next = ff[1];
            if (next != 0x00 && !(next >= 0xd0 && next <= 0xd7)) break;
            pos += 2;
        }
    }
    return {};
}

} // namespace quenvar
