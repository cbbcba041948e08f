#include "ui/home_state.h"

#include <QTimer>

namespace quenvar {

HomeState::HomeState(QObject *parent) : HomeState(new DesktopController, parent) {}

HomeState::HomeState(DesktopController *controller, QObject *parent) : QObject(parent), _controller(controller)
{
    _controller->setParent(this);
}

HomeState::~HomeState() { shutdown(); }

void HomeState::start()
{
    if (_started) return;
    _started = true;
    _controller->initialize();
    _listener = _controller->addListener([this] { _onControllerChanged(); });
}

void HomeState::shutdown()
{
    if (_shutDown) return;
    _shutDown = true;
    if (_listener) _controller->removeListener(_listener);
    _listener = 0;
    _controller->dispose();
}

void HomeState::_onControllerChanged()
{
    if (_shutDown || _refreshPending) return;
    _refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        _refreshPending = false;
        if (!_shutDown) emit refreshed();
    });
}

} // namespace quenvar
