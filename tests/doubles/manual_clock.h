#pragma once
// A clock that moves only when the test says so. `advance` moves both clocks, as time passing does,
// and fires the timers that fall due on the way; `stepWall` moves only the wall clock, as an NTP
// correction does. Setting `current` directly moves the time without firing anything.
#include "platform/clock.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace quenvar::test {

class ManualClock final : public Clock {
public:
    TimePoint current = TimePoint(std::chrono::hours(1000)); // any point: only differences count
    // 2025-10-09T09:20:00.123456Z: a sub-millisecond part, so rounding mistakes show.
    WallTime wall = WallTime(std::chrono::microseconds(1'760'001'600'123'456));

    TimePoint now() const override { return current; }
    WallTime wallNow() const override { return wall; }

    // Each timer fires at its due point, in the order they fall due; what a timer starts or stops
    // while it fires counts from that point.
    void advance(std::chrono::microseconds by)
    {
        const TimePoint target = current + by;
        for (;;) {
            std::shared_ptr<Slot> next;
            for (const auto &slot : _slots)
                if (slot->due && *slot->due <= target && (!next || *slot->due < *next->due)) next = slot;
            if (!next) break;
            wall += *next->due - current;
            current = *next->due;
            if (next->repeating) *next->due += std::max(next->interval, std::chrono::milliseconds(1));
            else next->due.reset();
            const auto fire = next->fire; // a copy: the timer may go while it fires
            fire();
        }
        wall += target - current;
        current = target;
        std::erase_if(_slots, [](const auto &slot) { return slot.use_count() == 1; });
    }
    void stepWall(std::chrono::microseconds by) { wall += by; }

    // Timers that are running now.
    int activeTimers() const
    {
        return int(std::count_if(_slots.begin(), _slots.end(), [](const auto &slot) { return slot->due.has_value(); }));
    }

    // The intervals of the repeating timers that run now, shortest first, in milliseconds.
    std::vector<qint64> repeatingIntervals() const
    {
        std::vector<qint64> out;
        for (const auto &slot : _slots)
            if (slot->due && slot->repeating) out.push_back(slot->interval.count());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<ClockTimer> timer(bool repeating, std::function<void()> fire) override
    {
        auto slot = std::make_shared<Slot>();
        slot->repeating = repeating;
        slot->fire = std::move(fire);
        _slots.push_back(slot);
        return std::make_unique<Timer>(this, std::move(slot));
    }

private:
    struct Slot {
        bool repeating = false;
        std::function<void()> fire;
        std::chrono::milliseconds interval{0};
        std::optional<TimePoint> due;
    };
    class Timer final : public ClockTimer {
    public:
        Timer(ManualClock *clock, std::shared_ptr<Slot> slot) : _clock(clock), _slot(std::move(slot)) {}
        ~Timer() override { _slot->due.reset(); }
        void start(std::chrono::milliseconds interval) override
        {
            _slot->interval = interval;
            _slot->due = _clock->current + interval;
        }
        void stop() override { _slot->due.reset(); }
        bool isActive() const override { return _slot->due.has_value(); }

    private:
        ManualClock *_clock;
        std::shared_ptr<Slot> _slot;
    };
    std::vector<std::shared_ptr<Slot>> _slots;
};

} // namespace quenvar::test
