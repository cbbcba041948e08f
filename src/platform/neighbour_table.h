#pragma once
// The system's neighbour table (ARP on IPv4): which hardware address answers for an address on a
// directly connected network. A phone keeps its hardware address when DHCP gives it a new IPv4
// address, so a claim from a new address with the same hardware address is the same phone.
#include <QHostAddress>
#include <QString>
#include <optional>

namespace quenvar {

class NeighbourTable {
public:
    virtual ~NeighbourTable() = default;
    // The hardware address ("aa:bb:cc:dd:ee:ff", lower case) the table holds for `address`; none
    // when it holds none (not a neighbour, not resolved yet, or the table cannot be read here).
    virtual std::optional<QString> hardwareAddress(const QHostAddress &address) const = 0;
};

// Linux: /proc/net/arp. Elsewhere (Windows would read GetIpNetTable2) it knows nothing, and every
// move of a phone is asked about.
class SystemNeighbourTable final : public NeighbourTable {
public:
    std::optional<QString> hardwareAddress(const QHostAddress &address) const override;
};

// The hardware address of `address` in the text of /proc/net/arp, or none; only complete entries
// (flag 0x2) count, and an all-zero address is none.
std::optional<QString> hardwareAddressInArpTable(const QByteArray &table, const QHostAddress &address);

} // namespace quenvar
