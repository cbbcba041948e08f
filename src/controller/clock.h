#pragma once
// "Now" behind an interface, so tests can step through the 5 s / 8 s / 66 ms rules without sleeping.
#include <QtGlobal>
#include <chrono>

namespace quenvar {

using TimePoint = std::chrono::system_clock::time_point; // microsecond resolution or finer

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// Whole milliseconds since the Unix epoch, rounded down.
inline qint64 epochMillis(TimePoint t)
{
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace quenvar
