#pragma once
// The one rule of who may change a listed phone. The phone's app cannot prove who it is beyond the
// address it answers on and the channel it holds; any host on the LAN may announce any id, by
// broadcast reply or by mDNS (which may name any address). A pure function, so that one table of
// cases shows all of it.
#include "devices/device_entry.h"
#include "devices/device_pin.h"
#include "platform/clock.h"
#include "protocol/device_info.h"

#include <chrono>

namespace quenvar {

// What an announcement may do to the set.
enum class Verdict {
    apply,   // create the entry, or update it (its address included)
    move,    // the pinned phone at a new address with its own hardware address: the pin follows, then apply
    remove,  // the phone says it is going (idle or offline)
    refresh, // only the last-seen time
    rival,   // another host claims the id: changes nothing but the claim shown on the card (for a pinned
             // phone not yet listed, its entry is made at the pin, with the claim)
    ignore,
};

// What is known of the announcement besides the record it carries.
struct AnnouncementFacts {
    QString address;        // where the record says the phone is
    QString announcer;      // the host that sent it (for broadcast, `address` itself)
    bool onOwnChannel = false; // the phone's own "deviceInfo" on the entry's channel
    // The neighbour table holds the pin's hardware address for `address` (false when unknown).
    bool sameHardware = false;
};

// `entry`: the listed entry of the id (null when none); `pin`: where the user confirmed it (null when
// never); `addressHold`: how long an unpinned entry keeps its address while its address announces it.
//
// - A pinned phone belongs to its pin. Only announcements from the pin (sent by the pin's host)
//   change, renew or remove it; a claim from elsewhere is a rival, never followed and never closing
//   its channel, unless its hardware address is the pin's and the phone's channel is not open and
//   answering (a DHCP move): then the pin follows. The pin's own announcements always win.
// - An unpinned connected entry belongs to its channel: only the phone's own messages change it;
//   discovery from its address refreshes it, any other is a rival.
// - An unpinned entry that is not connected keeps its address while that address announces it;
//   another address may take it over once its own address fell silent.
// - An announcement counts as an entry's own when it names the entry's address and came from the
//   host that announced the entry. "idle" and "offline" count only from there.
Verdict judgeAnnouncement(const DeviceEntry *entry, const DevicePin *pin, const DeviceInfo &info,
                          const AnnouncementFacts &facts, TimePoint now, std::chrono::milliseconds addressHold);

// Two addresses in text that name the same host (IPv4-mapped IPv6 equal to its IPv4).
bool sameHost(const QString &a, const QString &b);

} // namespace quenvar
