#pragma once
// Cuts the phone's frame stream into frames: bytes in, frames out. No I/O, no clock, no Qt objects.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace quenvar {

class FrameStreamParser {
public:
    // Largest payload the phone may send (5 MiB); 0 and anything above are invalid lengths.
    static constexpr quint32 kMaxFrameBytes = 5'242'880;

    // What a run of bytes produced: the frames completed, in order, and the invalid length that
    // ended the run, if one did. After an invalid length the rest of that run is dropped.
    struct Output {
        QList<QByteArray> frames;
        std::optional<quint32> invalidLength;
    };

    // One chunk as the connection delivered it.
    Output feed(QByteArrayView chunk);

    // The same parsing for a reader that can copy straight from its source into the parser (no
    // chunk in between): write up to window().size() bytes at window().data(), then commit them.
    struct Window {
        char *data;
        qsizetype size; // always at least 1
    };
    Window window();
    struct Step {
        std::optional<QByteArray> frame;     // a record was completed by these bytes
        std::optional<quint32> invalidLength; // these bytes completed an invalid length field
    };
    Step commit(qsizetype written);

    // Forgets the pending partial record.
    void clear();
    // Bytes held for the incomplete record: length bytes received plus payload bytes received.
    qsizetype pendingBytes() const;

private:
    char _length[4] = {};
    qsizetype _lengthFill = 0;
    QByteArray _payload; // sized to exactly L once the length field is known and valid
    qsizetype _payloadFill = 0;
};

} // namespace quenvar
