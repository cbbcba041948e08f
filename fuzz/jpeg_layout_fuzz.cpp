// The preview's look at a frame before it is decoded: the end-of-image scan and the frame header
// read, on any bytes. A whole JPEG found must end inside the input with its end-of-image marker, and
// a size is read only from a whole start-of-frame segment.
#include "ui/jpeg_layout.h"

using quenvar::JpegLayout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const JpegLayout layout = quenvar::readJpegLayout(bytes);
    if (layout.length < 0 || layout.length > bytes.size()) __builtin_trap();
    if (layout.length > 0) {
        if (layout.length < 4 || uchar(bytes[0]) != 0xff || uchar(bytes[1]) != 0xd8) __builtin_trap();
        if (uchar(bytes[layout.length - 2]) != 0xff || uchar(bytes[layout.length - 1]) != 0xd9) __builtin_trap();
    } else if (layout.size.isValid() || layout.progressive) {
        __builtin_trap(); // nothing is reported of bytes that are not one whole JPEG
    }
    if (layout.size.width() > 0xffff || layout.size.height() > 0xffff) __builtin_trap();
    return 0;
}
