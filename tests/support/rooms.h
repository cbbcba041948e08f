#pragma once
// The rooms a controller is made of, found in its object tree, for tests that drive one directly: an
// announcement, a prune, a channel's loss, or a measurement hung on the camera path.
#include "controller/desktop_controller.h"
#include "controller/services.h"
#include "controller/stream_session.h"
#include "devices/device_set.h"
#include "media/media_path.h"
#include "platform/clock.h"
#include "protocol/control_message.h"

#include <QtGlobal>

namespace quenvar::test {

// The controller's one room of type Room.
template <class Room>
Room &roomOf(const DesktopController &controller)
{
    auto *room = controller.findChild<Room *>();
    Q_ASSERT(room);
    return *room;
}
inline DeviceSet &devicesOf(const DesktopController &controller) { return roomOf<DeviceSet>(controller); }
inline MediaPath &mediaOf(const DesktopController &controller) { return roomOf<MediaPath>(controller); }
inline StreamSession &sessionOf(const DesktopController &controller) { return roomOf<StreamSession>(controller); }
inline Services &servicesOf(const DesktopController &controller) { return roomOf<Services>(controller); }

// Something the window shows changed, as the device set reports after any change of an entry: the
// controller tells its listeners.
inline void entriesChanged(const DesktopController &controller) { emit devicesOf(controller).changed(); }

// The phone answers a ping sent `latencyMs` ago by `clock`: the entry's latency becomes that.
inline void pongArrives(const DesktopController &controller, const DeviceEntryPtr &entry, const Clock &clock,
                        qint64 latencyMs)
{
    const qint64 sentAt = epochMillis(clock.wallNow()) - latencyMs;
    devicesOf(controller).receive(entry, ControlMessage(ControlCommandType::pong, Json{{"ts", sentAt}}).toText());
}

// An entry's record as the device set holds it, for the few tests that pose a state a real phone
// takes seconds or a second host to reach (pings left unanswered, a connection with nothing behind it).
struct DeviceSetPoser {
    static DeviceEntry &entry(DeviceSet &set, const QString &deviceId) { return *set.record(deviceId); }
};

} // namespace quenvar::test
