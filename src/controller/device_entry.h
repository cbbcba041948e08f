#pragma once
#include "controller/clock.h"
#include "protocol/device_info.h"

#include <memory>
#include <optional>

namespace quenvar {

class ControlChannel;

// The registry's mutable record of one device. Owned by the registry; snapshots and channel
// callbacks share it, and a callback may outlive the entry's stay in the registry.
struct DeviceEntry {
    DeviceInfo info;
    TimePoint lastSeen;
    bool connected = false;
    std::optional<qint64> latencyMs;
    std::shared_ptr<ControlChannel> channel;
    // When the channel last showed the phone alive: its opening, then every message it delivers.
    std::optional<TimePoint> lastHeard;
    // When an announcement of this id from another address than the channel's was last logged.
    std::optional<TimePoint> strangerLoggedAt;
};

using DeviceEntryPtr = std::shared_ptr<DeviceEntry>;

} // namespace quenvar
