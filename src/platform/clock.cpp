#include "platform/clock.h"

#include <QTimer>

namespace quenvar {

namespace {

class EventLoopTimer final : public ClockTimer {
public:
    EventLoopTimer(bool repeating, std::function<void()> fire)
    {
        _timer.setSingleShot(!repeating);
        // Precise: the back-off and the periodic work are seconds long, and coarse timers may fire
        // 5 % early, before the clock says the time has come.
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, std::move(fire));
    }
    void start(std::chrono::milliseconds interval) override { _timer.start(interval); }
    void stop() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

} // namespace

std::unique_ptr<ClockTimer> Clock::timer(bool repeating, std::function<void()> fire)
{
    return std::make_unique<EventLoopTimer>(repeating, std::move(fire));
}

} // namespace quenvar
