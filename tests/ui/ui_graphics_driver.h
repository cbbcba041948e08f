#pragma once
// Mesa unloads its DRI driver when the last window goes, while blocks the driver allocated are
// still referenced only from the driver's own data. LeakSanitizer, checking after that, sees
// those blocks unreferenced, with no module name left to suppress them by. Window tests keep the
// loaded driver for the life of the process, so its data stays where LeakSanitizer can see it.
#include <dlfcn.h>
#include <link.h>
#include <string_view>

namespace quenvar::test {

inline void keepGraphicsDriverLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace quenvar::test
