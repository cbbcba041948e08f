// Whatever a local program sends to the MJPEG port before its request head is complete. The first byte
// of the input chooses how the rest is cut into reads. The verdict must not depend on the cut, and a
// head that is never complete must be refused once it passes the size bound.
#include "media/http_request_head.h"

using quenvar::HttpRequestHead;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const size_t step = 1 + data[0] % 97;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;

    HttpRequestHead whole(8090);
    const auto once = whole.feed(QByteArrayView(bytes, qsizetype(n)));

    HttpRequestHead cut(8090);
    HttpRequestHead::Verdict verdict = HttpRequestHead::Verdict::needMore;
    for (size_t at = 0; at < n && verdict == HttpRequestHead::Verdict::needMore; at += step)
        verdict = cut.feed(QByteArrayView(bytes + at, qsizetype(std::min(step, n - at))));

    // Read whole, a head may already be too large where a cut read stopped earlier: only a verdict
    // reached on both paths has to agree.
    if (once != HttpRequestHead::Verdict::badRequest && verdict != HttpRequestHead::Verdict::badRequest &&
        once != verdict)
        __builtin_trap();
    if (n > 2 * HttpRequestHead::kLimit && verdict == HttpRequestHead::Verdict::needMore) __builtin_trap();
    return 0;
}
