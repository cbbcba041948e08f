#pragma once
// The desktop's own IPv4 addresses, behind an interface so tests can give any machine they need.
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringList>

namespace quenvar {

class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    // Dotted IPv4 addresses of the interfaces, in the order the system lists interfaces and their
    // addresses, without loopback (127/8) and link-local (169.254/16) ones. Never fails: a problem
    // leaves what was read so far.
    virtual QStringList ipv4Addresses() const = 0;
    // Directed broadcast addresses of the up, broadcast-capable IPv4 interfaces.
    virtual QList<QHostAddress> broadcastAddresses() const = 0;
    // The IPv4 networks the desktop reaches directly (each an address of ours and its prefix length),
    // loopback left out; link-local ones only where an interface has such an address itself. A
    // machine that cannot say the prefix (a test's double) is taken to sit in /24 networks.
    virtual QList<QPair<QHostAddress, int>> ipv4Subnets() const;
};

// True when `address` may be a phone on one of `subnets`: inside one of them, and neither loopback,
// 0.0.0.0/8, multicast, nor a network's own or broadcast address.
bool isOnDirectSubnet(const QHostAddress &address, const QList<QPair<QHostAddress, int>> &subnets);

class SystemNetworkInterfaces final : public NetworkInterfaces {
public:
    QStringList ipv4Addresses() const override;
    QList<QHostAddress> broadcastAddresses() const override;
    QList<QPair<QHostAddress, int>> ipv4Subnets() const override;
};

// True for addresses the desktop never offers to a phone.
bool isLoopbackOrLinkLocal(const QHostAddress &address);

} // namespace quenvar
