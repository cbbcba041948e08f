// A datagram that reaches the discovery socket: anything may send one. It gives a device or nothing,
// and a device it gives always carries the sender's address.
#include "discovery/broadcast_discovery.h"

#include <QHostAddress>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const QHostAddress source(QStringLiteral("192.168.1.20"));
    const auto info = quenvar::BroadcastDiscovery::parseReply(payload, source);
    if (info && info->ip != QLatin1String("192.168.1.20")) __builtin_trap();
    return 0;
}
