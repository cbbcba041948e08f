#pragma once
// The real controller on this namespace's network (the system clock and addresses, real child
// processes; it finds the simulator by its broadcast probe), with settings and tokens in memory
// stores. A test that restarts the app hands the same stores to the next one.
#include "controller/desktop_controller.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "platform/clock.h"
#include "platform/process_runner.h"

#include <QTest>

namespace quenvar::test {

struct LanDesktop {
    DesktopController controller;
    explicit LanDesktop(std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>(),
                        std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>())
        : controller(Platform{std::move(prefs), std::move(secrets), std::make_shared<SystemClock>(),
                              std::make_shared<SystemNetworkInterfaces>(), std::make_shared<QProcessRunner>()})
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
