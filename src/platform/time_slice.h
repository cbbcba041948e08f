#pragma once
// How soon a thread gives up the CPU to one that wakes. Linux (6.12 and later) lets a thread ask for a
// time slice shorter than the usual one (about 1.4 ms on two cores): it is then preempted, or
// preempts, sooner when threads of the same share meet. Its share of the CPU stays what it was: this
// raises nothing, and an ordinary user may ask it.
#include <QtGlobal>
#include <chrono>
#include <optional>

namespace quenvar {

// The slice the camera path and the window's lowered threads ask for: the shortest the kernel takes.
inline constexpr std::chrono::microseconds kShortTimeSlice{100};

// Asks for `slice` for the thread with this system id (0: the calling thread), keeping its policy
// and nice value. False where the system has no such request or refused it; nothing changes then.
bool requestTimeSlice(qint64 systemThreadId = 0, std::chrono::microseconds slice = kShortTimeSlice);

// The slice a thread of this process runs with (the kernel's usual one unless it asked for another);
// none where the system cannot say.
std::optional<std::chrono::microseconds> requestedTimeSlice(qint64 systemThreadId);

} // namespace quenvar
