/*
 * Turns the system's network interfaces into lists of IPv4 addresses, subnets and broadcast
 * addresses, and judges whether a given address is a host on one of those subnets. The lists are
 * read afresh on every call, so a changed network shows up at the next one. isOnDirectSubnet reads
 * no interfaces itself: it works on a list in the form ipv4Subnets returns.
 */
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

QList<QPair<QHostAddress, int>> NetworkInterfaces::ipv4Subnets() const
{
    QList<QPair<QHostAddress, int>> out;
    for (const QString &ip : ipv4Addresses()) out.append({QHostAddress(ip), 24});
    return out;
}

QList<QPair<QHostAddress, int>> SystemNetworkInterfaces::ipv4Subnets() const
{
    QList<QPair<QHostAddress, int>> out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsUp) || (iface.flags() & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback()) continue;
            const int prefix = entry.prefixLength();
            // An unknown prefix length comes as -1 and is taken as 24; keeping the value within 0
            // to 32 also keeps the mask shift in isOnDirectSubnet defined.
            out.append({ip, prefix >= 0 && prefix <= 32 ? prefix : 24});
        }
    }
    return out;
}

bool isOnDirectSubnet(const QHostAddress &address, const QList<QPair<QHostAddress, int>> &subnets)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isMulticast() ||
        address.isBroadcast() || address.isInSubnet(QHostAddress(QStringLiteral("0.0.0.0")), 8))
        return false;
    const quint32 a = address.toIPv4Address();
    for (const auto &[own, prefix] : subnets) {
        if (own.protocol() != QAbstractSocket::IPv4Protocol || !address.isInSubnet(own, prefix)) continue;
        const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
        // A network's own address and its broadcast address are no host (a /31 and /32 have neither).
        if (prefix <= 30 && ((a & ~mask) == 0 || (a & ~mask) == ~mask)) continue;
        return true;
    }
    return false;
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
            // Two interfaces on one network, say cable and Wi-Fi, share a broadcast address, which
            // is listed once.
            if (!out.contains(entry.broadcast())) out.append(entry.broadcast());
        }
    }
    return out;
}

} // namespace quenvar
