#pragma once
// The rooms a controller is made of, found in its object tree, for tests that drive one directly: an
// announcement, a prune, a channel's loss, or a measurement hung on the camera path.
#include "controller/desktop_controller.h"
#include "controller/services.h"
#include "controller/stream_session.h"
#include "devices/device_set.h"
#include "media/media_path.h"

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
// controller tells its listeners. For tests that write an entry's fields directly.
inline void entriesChanged(const DesktopController &controller) { emit devicesOf(controller).changed(); }

} // namespace quenvar::test
