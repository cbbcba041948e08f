#pragma once
// "Now" behind an interface, so tests can step through the 5 s / 8 s / 66 ms rules without sleeping.
//
// Two clocks, never mixed: every interval and time-out is measured on the monotonic `now()`, which
// an NTP correction or a hardware clock kept in local time cannot step; the wall clock (`wallNow()`)
// is read only where a date is shown or sent (log timestamps, the ping's "ts").
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

namespace quenvar {

using TimePoint = std::chrono::steady_clock::time_point;  // monotonic, for intervals only
using WallTime = std::chrono::system_clock::time_point;   // microsecond resolution or finer

// A timer on a clock's time. The system clock's runs on the event loop of the thread that made it;
// a test clock fires its timers when the test moves its time past their due point, so no test waits
// in real time for a time-out.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    // (Re)starts it: it fires once `interval` from now or, when repeating, every `interval`.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;
    // A timer that calls `fire` on its clock's time, on the thread that made it; stopped, until
    // start(). Destroying it stops it. This one runs on the event loop.
    virtual std::unique_ptr<ClockTimer> timer(bool repeating, std::function<void()> fire);
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// Whole milliseconds since the Unix epoch, rounded down.
inline qint64 epochMillis(WallTime t)
{
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace quenvar
