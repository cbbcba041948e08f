#pragma once
// How long a phone's silence takes to count: the ping tick's rule for dropping a channel, and the
// identity rule's for taking a channel's address as given up.
#include "devices/device_entry.h"
#include "platform/clock.h"

#include <chrono>

namespace quenvar {

// A connected phone is alive while its channel answers. It is dropped only when this many pings
// really sent on the open channel went unanswered in a row, the first of them this long ago: pings
// that a stall of the desktop's own event loop (or a suspend) kept from being sent never count.
constexpr int kMaxUnansweredPings = 3;
constexpr auto kUnansweredPingSpan = std::chrono::seconds(6);
// A channel that left its last two pings unanswered, the first this long ago, no longer holds its
// phone's address: for a phone never pinned, an announcement from elsewhere is then the phone that
// moved (DHCP, roaming). Two pings, so that one reply held up by a stall of our own event loop is not
// taken for silence.
constexpr int kSilentPings = 2;
constexpr auto kSilentSpan = std::chrono::seconds(3);
// Such an entry still keeps its address this long after that address last announced it: a host
// repeating the id from elsewhere moves it (and a connect attempt with it) at most this often.
// Under the 2 s of the probe, so a phone that moved is followed at its first announcement.
constexpr auto kMoveHold = std::chrono::milliseconds(1500);

inline bool channelSilent(const DeviceEntry &entry, TimePoint now)
{
    return entry.connected && entry.unansweredPings >= kSilentPings && entry.firstUnansweredPingAt &&
           now - *entry.firstUnansweredPingAt >= kSilentSpan;
}

} // namespace quenvar
