#include "platform/time_slice.h"

#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quenvar {

#ifdef Q_OS_LINUX

namespace {

// The kernel's scheduling attributes, first version (48 bytes; later versions append fields, and the
// kernel takes the version from `size`). Written out here: older C libraries lack the type and newer
// ones declare it under the same name as the kernel's header.
//
//   0 size u32 | 4 policy u32 | 8 flags u64 | 16 nice s32 | 20 priority u32 |
//  24 runtime u64 (ns; for ordinary threads: the slice asked for) | 32 deadline u64 | 40 period u64
struct SchedulingAttributes {
    quint32 size = sizeof(SchedulingAttributes);
    quint32 policy = 0;
    quint64 flags = 0;
    qint32 nice = 0;
    quint32 priority = 0;
    quint64 runtime = 0;
    quint64 deadline = 0;
    quint64 period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48);

// glibc has no wrapper for these two calls.
bool readAttributes(pid_t tid, SchedulingAttributes &attr)
{
    attr = {};
    return ::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0;
}

} // namespace

bool requestTimeSlice(qint64 systemThreadId, std::chrono::microseconds slice)
{
    const auto tid = pid_t(systemThreadId);
    SchedulingAttributes attr;
    if (!readAttributes(tid, attr)) return false;
    // Written back as read (same policy, same nice value): only the slice changes.
    attr.size = sizeof attr;
    attr.runtime = quint64(std::chrono::nanoseconds(slice).count());
    return ::syscall(SYS_sched_setattr, tid, &attr, 0) == 0;
}

std::optional<std::chrono::microseconds> requestedTimeSlice(qint64 systemThreadId)
{
    SchedulingAttributes attr;
    if (!readAttributes(pid_t(systemThreadId), attr) || attr.runtime == 0) return std::nullopt; // a kernel without slices
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attr.runtime));
}

#else

bool requestTimeSlice(qint64, std::chrono::microseconds) { return false; }

std::optional<std::chrono::microseconds> requestedTimeSlice(qint64) { return std::nullopt; }

#endif

} // namespace quenvar
