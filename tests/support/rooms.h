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

inline DeviceSet &devicesOf(const DesktopController &controller)
{
    auto *set = controller.findChild<DeviceSet *>();
    Q_ASSERT(set);
    return *set;
}

inline MediaPath &mediaOf(const DesktopController &controller)
{
    auto *media = controller.findChild<MediaPath *>();
    Q_ASSERT(media);
    return *media;
}

inline StreamSession &sessionOf(const DesktopController &controller)
{
    auto *session = controller.findChild<StreamSession *>();
    Q_ASSERT(session);
    return *session;
}

inline Services &servicesOf(const DesktopController &controller)
{
    auto *services = controller.findChild<Services *>();
    Q_ASSERT(services);
    return *services;
}

// Something the window shows changed, as the device set reports after any change of an entry: the
// controller tells its listeners. For tests that write an entry's fields directly.
inline void entriesChanged(const DesktopController &controller) { emit devicesOf(controller).changed(); }

} // namespace quenvar::test
