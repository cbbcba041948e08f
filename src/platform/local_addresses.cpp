#include "platform/local_addresses.h"

#include <QNetworkInterface>

namespace quenvar {

bool isLoopbackOrLinkLocal(const QHostAddress &address)
{
    return address.isLoopback() || address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
}

QStringList SystemNetworkInterfaces::ipv4Addresses() const
{
    QStringList out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || isLoopbackOrLinkLocal(ip)) continue;
            out.append(ip.toString());
        }
    }
    return out;
}

QList<QHostAddress> SystemNetworkInterfaces::broadcastAddresses() const
{
    QList<QHostAddress> out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::CanBroadcast) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.broadcast().isNull()) continue;
            if (!out.contains(entry.broadcast())) out.append(entry.broadcast());
        }
    }
    return out;
}

} // namespace quenvar
