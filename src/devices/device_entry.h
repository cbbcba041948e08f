#pragma once
#include "platform/clock.h"
#include "platform/log_throttle.h"
#include "protocol/device_info.h"

#include <memory>
#include <optional>

namespace quenvar {

class ControlChannel;

// The device set's record of one phone. Only the set writes it; snapshots and channel callbacks
// share it, and a callback may outlive the entry's stay in the set.
struct DeviceEntry {
    DeviceInfo info;
    TimePoint lastSeen;
    bool connected = false;
    std::optional<qint64> latencyMs;
    std::shared_ptr<ControlChannel> channel;
    // Pings sent on the open channel since it last delivered anything; a phone is dropped only
    // after several of them, so a stall of the desktop's own event loop never counts against it.
    int unansweredPings = 0;
    std::optional<TimePoint> firstUnansweredPingAt;
    // The address the phone itself reports over its own channel (the "ip" of its "deviceInfo");
    // empty until it says. It may stream from there too (a second network of the phone).
    QString reportedIp;
    // The host whose announcements created or last changed the entry (for mDNS, the sender of the
    // SRV record, which may differ from the address it names); each host has a quota of new ids.
    QString announcer;
    // When another address last claimed this id while the entry's own still announced; cleared once
    // that claim is older than the registry's silence limit. The card shows it.
    std::optional<TimePoint> rivalSeen;
    // The newest such claim: where it named, with what control port. For a pinned phone the card
    // shows it and offers to move the pin there ("Conectar la").
    struct Claim {
        QString address;
        qint64 port = 0;
    };
    std::optional<Claim> claim;
    // Claims to the id are logged, but a stranger repeating them must not flood the log.
    LogThrottle rivalLog{std::chrono::minutes(1)};
    // The user confirmed where this phone is (its pin): info.ip and info.controlPort are the pin's,
    // and the token goes nowhere else.
    bool pinned = false;
    // The channel ended or went silent without the user asking, and the app is bringing it back;
    // the card says "reconectando...".
    bool resuming = false;
    // What became of the last token the phone was greeted with. The phone has no word for "accepted":
    // a ping goes right behind the greeting, and its answer on the same channel says the phone read
    // the token and kept talking; a channel that ends before that answer was refused. The card shows
    // this, not what the phone announces about itself.
    enum class Pairing { none, checking, accepted, refused };
    Pairing pairing = Pairing::none;
    qint64 pairingPingTs = 0; // the ping behind the greeting; a pong from then on answers it
};

// What everyone but the device set holds: a read-only view of an entry; changes go through the set.
using DeviceEntryPtr = std::shared_ptr<const DeviceEntry>;

} // namespace quenvar
