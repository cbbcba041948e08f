// Text that arrives from the network as JSON: a broadcast reply or a control message's text.
// Decoding must either give a value or raise DecodeError; anything else is a fault.
#include "protocol/control_message.h"
#include "protocol/device_info.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quenvar;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const Json j = parseJson(bytes);
        try {
            const DeviceInfo info = DeviceInfo::fromJson(j);
            // What decodes must encode and decode back to the same record.
            if (!(DeviceInfo::fromJson(info.toJson()) == info)) __builtin_trap();
        } catch (const DecodeError &) {
        }
        try {
            const ControlMessage m = ControlMessage::fromJson(j);
            (void)ControlMessage::fromJson(parseJson(m.toText().toUtf8()));
        } catch (const DecodeError &) {
        }
    } catch (const DecodeError &) {
    }
    return 0;
}
