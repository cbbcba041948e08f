// DNS-SD browsing over multicast DNS: the client lives in _mdns from start-up to dispose; each run
// reports the phones it finds to the registry.
#include "controller/desktop_controller.h"

#include "discovery/mdns_browser.h"
#include "discovery/mdns_client.h"

namespace quenvar {

QCoro::Task<> DesktopController::_startMdnsDiscovery()
{
    // Stored before it starts: a client that fails to start stays in _mdns, and no run takes place.
    _mdns = new MdnsClient(_platform.clock, this);
    co_await _mdns->start();
    _queryMdns();
}

QCoro::Task<> DesktopController::_queryMdns()
{
    if (!_mdns) co_return;
    // The run may outlive the controller (it ends once the client is gone): it reaches the
    // registry only while the controller exists, and nothing here runs after it.
    QPointer<DesktopController> self(this);
    // Built outside the co_await expression: GCC 12 destroys temporaries of a co_await
    // full-expression twice when they have destructors.
    QCoro::Task<> run = MdnsBrowser::run(_mdns, [self](const DeviceInfo &info, const QString &address) {
        if (self) self->_upsertDevice(info, address);
    });
    co_await run;
}

void DesktopController::_stopMdns()
{
    if (_mdns) _mdns->stop();
}

} // namespace quenvar
