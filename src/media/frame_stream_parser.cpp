#include "media/frame_stream_parser.h"

#include <algorithm>
#include <cstring>

namespace quenvar {

// The frame stream is records back to back, with nothing before, between or after them:
//
//   offset 0        4                    4 + L
//          +--------+--------------------+--------+-----------
//          | L (BE) | payload: L bytes   | L (BE) | payload ...
//          +--------+--------------------+--------+-----------
//
// L is an unsigned 32-bit big-endian integer, valid from 1 to 5,242,880; the payload is one JPEG
// image and is not looked at. The length is checked as soon as its 4 bytes are there, so a bogus L
// never makes us hold more than one incomplete record. The payload is copied once, straight into a
// buffer of exactly L bytes that becomes the frame.

FrameStreamParser::Window FrameStreamParser::window()
{
    if (_payload.isNull()) return {_length + _lengthFill, 4 - _lengthFill};
    return {_payload.data() + _payloadFill, _payload.size() - _payloadFill};
}

FrameStreamParser::Step FrameStreamParser::commit(qsizetype written)
{
    Step step;
    if (_payload.isNull()) {
        _lengthFill += written;
        if (_lengthFill < 4) return step;
        const auto *b = reinterpret_cast<const uchar *>(_length);
        const quint32 length = quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
        _lengthFill = 0;
        if (length == 0 || length > kMaxFrameBytes) {
            step.invalidLength = length;
            return step;
        }
        _payload = QByteArray(qsizetype(length), Qt::Uninitialized);
        _payloadFill = 0;
        return step;
    }
    _payloadFill += written;
    if (_payloadFill == _payload.size()) {
        step.frame = std::move(_payload);
        _payload = QByteArray();
        _payloadFill = 0;
    }
    return step;
}

FrameStreamParser::Output FrameStreamParser::feed(QByteArrayView chunk)
{
    Output out;
    while (!chunk.isEmpty()) {
        const Window w = window();
        const qsizetype n = std::min(w.size, chunk.size());
        std::memcpy(w.data, chunk.data(), size_t(n));
        chunk = chunk.sliced(n);
        Step step = commit(n);
        if (step.frame) out.frames.append(std::move(*step.frame));
        if (step.invalidLength) {
            // The rest of this chunk is dropped; the next chunk starts a record at its first byte.
            out.invalidLength = step.invalidLength;
            clear();
            break;
        }
    }
    return out;
}

void FrameStreamParser::clear()
{
    _lengthFill = 0;
    _payload = QByteArray();
    _payloadFill = 0;
}

qsizetype FrameStreamParser::pendingBytes() const
{
    return _payload.isNull() ? _lengthFill : 4 + _payloadFill;
}

} // namespace quenvar
