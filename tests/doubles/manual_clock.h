#pragma once
// A clock that moves only when the test says so. `advance` moves both clocks, as time passing does;
// `stepWall` moves only the wall clock, as an NTP correction does.
#include "platform/clock.h"

namespace quenvar::test {

class ManualClock final : public Clock {
public:
    TimePoint current = TimePoint(std::chrono::hours(1000)); // any point: only differences count
    // 2025-10-09T09:20:00.123456Z: a sub-millisecond part, so rounding mistakes show.
    WallTime wall = WallTime(std::chrono::microseconds(1'760'001'600'123'456));

    TimePoint now() const override { return current; }
    WallTime wallNow() const override { return wall; }
    void advance(std::chrono::microseconds by)
    {
        current += by;
        wall += by;
    }
    void stepWall(std::chrono::microseconds by) { wall += by; }
};

} // namespace quenvar::test
