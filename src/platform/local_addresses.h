#pragma once
// The desktop's own IPv4 addresses, behind an interface so tests can give any machine they need.
#include <QHostAddress>
#include <QList>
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
};

class SystemNetworkInterfaces final : public NetworkInterfaces {
public:
    QStringList ipv4Addresses() const override;
    QList<QHostAddress> broadcastAddresses() const override;
};

// True for addresses the desktop never offers to a phone.
bool isLoopbackOrLinkLocal(const QHostAddress &address);

} // namespace quenvar
