#pragma once
// The real controller on this namespace's network (the system clock and addresses, real child
// processes; it finds the simulator by its broadcast probe), with settings and tokens in memory
// stores. A test that restarts the app hands the same stores to the next one.
#include "controller/desktop_controller.h"
#include "doubles/held_port.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "platform/clock.h"
#include "platform/process_runner.h"

#include <QTest>

namespace quenvar::test {

// The ports of this test, picked once so that a restarted app and a restarted phone find each other
// again: the phone's discovery and control ports in the peer namespace, a private mDNS port (no
// responder of another test answers there), and the desktop's frame and MJPEG ports.
struct LanPorts {
    quint16 discovery = heldPort();
    quint16 phoneControl = heldPort();
    quint16 mdns = heldPort();
    quint16 frame = freeTcpPort();
    quint16 mjpeg = freeTcpPort();
};
inline const LanPorts &lanPorts()
{
    static const LanPorts ports;
    return ports;
}
// The simulator's arguments for them.
inline QStringList simulatorPorts()
{
    return {QStringLiteral("--discovery-port"), QString::number(lanPorts().discovery), QStringLiteral("--control-port"),
            QString::number(lanPorts().phoneControl)};
}
// A controller's options with the ports of this test.
inline ControllerOptions lanOptions()
{
    ControllerOptions options;
    options.previewHttpPort = lanPorts().mjpeg;
    options.discoveryPort = lanPorts().discovery;
    options.mdnsPort = lanPorts().mdns;
    options.framePort = lanPorts().frame;
    return options;
}

struct LanDesktop {
    DesktopController controller;
    explicit LanDesktop(std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>(),
                        std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>())
        : controller(Platform{std::move(prefs), std::move(secrets), std::make_shared<SystemClock>(),
                              std::make_shared<SystemNetworkInterfaces>(), std::make_shared<QProcessRunner>(),
                              std::make_shared<SystemNeighbourTable>()},
                     lanOptions())
    {
        controller.initialize();
    }
    ~LanDesktop()
    {
        controller.dispose();
        QTest::qWait(5);
    }
    DeviceEntryPtr device(const QString &deviceId) const
    {
        for (const DeviceEntryPtr &e : controller.devices())
            if (e->info.deviceId == deviceId) return e;
        return nullptr;
    }
};

} // namespace quenvar::test
