#pragma once
// The camera path (the media thread: the phone's socket to the MJPEG readers) must win the CPU when it
// is short; the window's threads give way to it. On two cores a redraw in software and a preview
// decode were enough to stretch the readers' tail next to one other busy process. Only what an
// ordinary user may do: a thread is lowered, never raised, and the media thread is never touched.
#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace quenvar {

// The nice value the window's threads take on Linux (0 is where every thread starts, 19 the lowest):
// far enough below the media thread that it preempts them at once, while the preview still draws
// whenever a core is free.
inline constexpr int kWindowThreadNice = 10;
// The preview's decode takes the lowest priority there is: it may skip frames (the newest one wins),
// the camera path and the window's drawing may not wait for it.
inline constexpr int kLowestThreadNice = 19;

// Lowers the calling thread to `nice`: on Linux its own nice value (threads it starts afterwards
// inherit it) and a short time slice (platform/time_slice.h); elsewhere QThread's idle priority for
// kLowestThreadNice, its lowest short of idle otherwise. Call it from the thread to lower, never
// from the GUI thread.
void lowerCurrentThreadPriority(int nice = kWindowThreadNice);

// Lowers the threads of this process whose name starts with `namePrefix` (threads a library started,
// such as Mesa's software rasterizer's "llvmpipe-N"). Linux only; elsewhere nothing.
void lowerThreadsNamed(const QByteArray &namePrefix);

// The calling thread's id as the system names it (Linux: the task id), and the nice value of such a
// thread of this process; none where the system has no per-thread nice value or the thread is gone.
qint64 currentSystemThreadId();
std::optional<int> threadNiceValue(qint64 systemThreadId);

} // namespace quenvar
