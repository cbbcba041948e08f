#pragma once
// A clock that moves only when the test says so.
#include "controller/clock.h"

namespace quenvar::test {

class ManualClock final : public Clock {
public:
    // 2025-10-09T09:20:00.123456Z: a sub-millisecond part, so rounding mistakes show.
    TimePoint current = TimePoint(std::chrono::microseconds(1'760'001'600'123'456));

    TimePoint now() const override { return current; }
    void advance(std::chrono::microseconds by) { current += by; }
};

} // namespace quenvar::test
