#pragma once
// Lets a log line of one kind out at most once per interval, so a flood (of announcements, refused
// connections, records) writes a line now and then instead of one per event. Intervals are on the
// monotonic clock: a step of the wall clock neither silences nor repeats a line.
#include "platform/clock.h"

#include <optional>

namespace quenvar {

class LogThrottle {
public:
    explicit LogThrottle(std::chrono::steady_clock::duration interval) : _interval(interval) {}

    // True when a line may go out at `now`; the line then counts as written.
    bool allow(TimePoint now)
    {
        if (_lastLine && now - *_lastLine < _interval) return false;
        _lastLine = now;
        return true;
    }

private:
    std::chrono::steady_clock::duration _interval;
    std::optional<TimePoint> _lastLine;
};

} // namespace quenvar
