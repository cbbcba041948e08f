// Registry, broadcast discovery, control channels and camera commands.
// Placeholder bodies: the devices work fills these in.
#include "controller/desktop_controller.h"

namespace quenvar {

DeviceEntryPtr DesktopController::activeDevice() const { return nullptr; }
void DesktopController::selectDevice(const QString &) {}
void DesktopController::_upsertDevice(const DeviceInfo &, const QString &) {}
void DesktopController::_removeDevice(const QString &) {}
void DesktopController::_pruneDevices() {}

QCoro::Task<> DesktopController::_loadLocalIps()
{
    _localIps = _platform.network->ipv4Addresses();
    co_return;
}
QCoro::Task<> DesktopController::_setupDiscovery() { co_return; }
void DesktopController::triggerDiscovery() {}
void DesktopController::_closeDiscovery() {}

void DesktopController::connectDevice(const QString &) {}
void DesktopController::disconnectDevice(const QString &) {}
void DesktopController::reconnectDevice(const QString &) {}
QString DesktopController::getPairingToken(const QString &) const { return {}; }
void DesktopController::setPairingToken(const QString &, const QString &) {}
void DesktopController::_sendPings() {}
void DesktopController::_sendToActive(const ControlMessage &) {}
void DesktopController::_sendToDevice(const QString &, const ControlMessage &) {}
void DesktopController::_closeChannels() {}

void DesktopController::setZoomLevel(double) {}
void DesktopController::sendZoomDelta(double) {}
void DesktopController::switchLens() {}
void DesktopController::setStabilizationEnabled(bool) {}
bool DesktopController::stabilizationSupported() const { return false; }
bool DesktopController::stabilizationEnabled() const { return false; }
void DesktopController::setQualityForActive(QualityPreset) {}

} // namespace quenvar
