// DNS-SD browsing over multicast DNS.
// Placeholder bodies: the mDNS work fills these in.
#include "controller/desktop_controller.h"

namespace quenvar {

QCoro::Task<> DesktopController::_startMdnsDiscovery() { co_return; }
QCoro::Task<> DesktopController::_queryMdns() { co_return; }
void DesktopController::_stopMdns() {}

} // namespace quenvar
