#pragma once
// One frame's bytes on their way from the home state to a FrameView in QML. QML copies this value
// as it is, sharing the bytes; a bare QByteArray would turn into a JavaScript ArrayBuffer on the
// way, a new copy of the frame at every refresh, and FrameView could no longer tell that a frame
// is the one it already shows.
#include <QByteArray>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quenvar {

class FrameBuffer {
    Q_GADGET
    QML_VALUE_TYPE(frameBuffer)
    Q_PROPERTY(bool empty READ isEmpty CONSTANT)
public:
    FrameBuffer() = default;
    explicit FrameBuffer(QByteArray frame) : bytes(std::move(frame)) {}

    bool isEmpty() const { return bytes.isEmpty(); }
    // The same buffer, not equal bytes: frames are immutable and replaced as a whole.
    bool operator==(const FrameBuffer &other) const
    {
        return bytes.constData() == other.bytes.constData() && bytes.size() == other.bytes.size();
    }

    QByteArray bytes;
};

} // namespace quenvar
