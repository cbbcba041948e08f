/*
 * Answers both address queries from public lists, set at construction or edited later; a query
 * returns a copy of the list as it stands then.
 */
#pragma once
// The interfaces of a made-up machine.
#include "platform/local_addresses.h"

namespace quenvar::test {

class FixedNetworkInterfaces final : public NetworkInterfaces {
public:
    QStringList addresses;
    QList<QHostAddress> broadcasts;

    // Without arguments, both queries return empty lists.
    FixedNetworkInterfaces(QStringList ipv4 = {}, QList<QHostAddress> directed = {})
        : addresses(std::move(ipv4)), broadcasts(std::move(directed))
    {
    }
    QStringList ipv4Addresses() const override { return addresses; }
    QList<QHostAddress> broadcastAddresses() const override { return broadcasts; }
};

} // namespace quenvar::test
