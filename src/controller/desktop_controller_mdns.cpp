// DNS-SD browsing over multicast DNS: the client lives in _mdns from start-up to dispose; the
// browser beside it reports the phones it finds to the registry at each run.
#include "controller/desktop_controller.h"

#include "discovery/mdns_browser.h"
#include "discovery/mdns_client.h"

#include <QHostAddress>

namespace quenvar {

QCoro::Task<> DesktopController::_startMdnsDiscovery()
{
    // Stored before it starts: a client that fails to start stays in _mdns, and no run takes place.
    _mdns = new MdnsClient(_platform.clock, this);
    _mdns->setPort(_mdnsPort);
    connect(_mdns, &MdnsClient::note, this, &DesktopController::log);
    _mdnsBrowser = new MdnsBrowser(
        _mdns,
        [this](const DeviceInfo &info, const QString &address, const QString &announcer) {
            // An A record may name any address: only a host on a network we reach directly can be a
            // phone on this LAN (never loopback, "this network", multicast or broadcast).
            if (!isOnDirectSubnet(QHostAddress(address), _directSubnets())) {
                if (_mdnsAddressLog.allow(clock().now()))
                    log(QStringLiteral("mdns: endereco fora das redes locais ignorado: %1 (de %2)").arg(address, announcer));
                return;
            }
            _deviceSet->announce(info, address, announcer);
        },
        this);
    co_await _mdns->start();
    browseMdns();
}

QCoro::Task<> DesktopController::browseMdns()
{
    if (!_mdns || !_mdnsBrowser) co_return;
    // The browser is a child: a run that outlives the controller ends at its next wait, and the
    // reports reach the registry only while both exist.
    QCoro::Task<> run = _mdnsBrowser->browse();
    co_await run;
}

void DesktopController::_stopMdns()
{
    if (_mdns) _mdns->stop();
}

} // namespace quenvar
