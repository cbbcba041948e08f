// The phone's frame stream, cut into chunks the way a connection might deliver it. The first byte of
// the input chooses the chunk sizes. Both ways of feeding the parser (whole chunks, and copying
// straight into its window) must give the same frames, every frame must respect the length bounds,
// and the parser must never hold more than one incomplete record.
#include "media/frame_stream_parser.h"

#include <cstring>

using quenvar::FrameStreamParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const size_t step = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;

    FrameStreamParser byChunks;
    QList<QByteArray> chunkFrames;
    for (size_t at = 0; at < n; at += step) {
        const auto out = byChunks.feed(QByteArrayView(bytes + at, qsizetype(std::min(step, n - at))));
        chunkFrames += out.frames;
        if (byChunks.pendingBytes() > 4 + qsizetype(FrameStreamParser::kMaxFrameBytes)) __builtin_trap();
    }

    FrameStreamParser byWindow;
    QList<QByteArray> windowFrames;
    for (size_t at = 0; at < n;) {
        // Copy at most one chunk's worth at a time, as a socket read would.
        const size_t chunkEnd = std::min(n, (at / step + 1) * step);
        while (at < chunkEnd) {
            const auto w = byWindow.window();
            if (w.size < 1) __builtin_trap();
            const size_t take = std::min(size_t(w.size), chunkEnd - at);
            std::memcpy(w.data, bytes + at, take);
            const auto s = byWindow.commit(qsizetype(take));
            at += take;
            if (s.frame) windowFrames.append(*s.frame);
            if (s.invalidLength) {
                byWindow.clear();
                at = chunkEnd; // the rest of that chunk is dropped
            }
        }
    }

    for (const QByteArray &f : chunkFrames)
        if (f.isEmpty() || f.size() > qsizetype(FrameStreamParser::kMaxFrameBytes)) __builtin_trap();
    if (chunkFrames != windowFrames) __builtin_trap();
    return 0;
}
