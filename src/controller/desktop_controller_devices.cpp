// The phones on the user's side: connecting, tokens, the phone's messages and camera commands.
#include "controller/desktop_controller.h"
#include "controller/services.h"
#include "controller/stream_session.h"
#include "devices/control_channel.h"

#include <QHostAddress>
#include <QUrl>
#include <QtNumeric>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace quenvar {

namespace {

// The preset stored for a device, when the map holds a known preset name for it.
std::optional<QualityPreset> storedPreset(const Json &qualityByDevice, const QString &deviceId)
{
    const auto it = qualityByDevice.find(toStd(deviceId));
    if (it == qualityByDevice.end() || !it->is_string()) return std::nullopt;
    return presetByName(fromStd(it->get<std::string>()));
}

} // namespace

// ---- the active phone ------------------------------------------------------------------------

void DesktopController::selectDevice(const QString &deviceId) { _session->select(deviceId); }

void DesktopController::_activeChanged()
{
    // The session tells the window once it is done.
    if (const auto id = _session->activeDeviceId())
        if (auto preset = storedPreset(_qualityByDevice, *id)) _qualityPreset = *preset;
    _sendCameraSettings();
}

void DesktopController::_entryListed(const DeviceEntryPtr &entry)
{
    if (auto preset = storedPreset(_qualityByDevice, entry->info.deviceId)) _qualityPreset = *preset;
    _notify();
}

bool DesktopController::_hasHistory(const QString &deviceId) const
{
    return !pairingToken(deviceId).isEmpty() || _qualityByDevice.contains(toStd(deviceId)) ||
           (_session && _session->wasActive(deviceId));
}

void DesktopController::triggerDiscovery() { _services->probe(); }

// ---- control channels ------------------------------------------------------------------------

void DesktopController::connectDevice(const QString &deviceId)
{
    const DeviceEntryPtr entry = _deviceSet->find(deviceId);
    if (!entry) throw UnknownDevice("dispositivo desconhecido: " + deviceId.toStdString());
    if (entry->connected) return;
    _pinWhereListed(entry);
    _connect(entry);
}

bool DesktopController::connectAtClaim(const QString &deviceId)
{
    const DeviceEntryPtr entry = _deviceSet->find(deviceId);
    if (!entry || !entry->claim) return false;
    const DeviceEntry::Claim claim = *entry->claim;
    if (claim.port < 1 || claim.port > 65535) return false;
    _deviceSet->pin(deviceId, claim.address, quint16(claim.port)); // closes a channel to the old address
    _connect(entry);
    return true;
}

void DesktopController::_pinWhereListed(const DeviceEntryPtr &entry)
{
    if (entry->pinned) return;
    _deviceSet->pin(entry->info.deviceId, entry->info.ip, quint16(entry->info.controlPort));
}

void DesktopController::_connect(const DeviceEntryPtr &entry)
{
    if (!entry || entry->connected || !entry->pinned) return;
    // The greeting with the token goes out when the channel has opened and its peer is the pin.
    if (const auto pending = _greetingTimers.find(entry->info.deviceId); pending != _greetingTimers.end())
        pending->second->stop();
    _deviceSet->openChannel(entry, _options.handshakeTimeout);
    _notify();
}

void DesktopController::disconnectDevice(const QString &deviceId)
{
    const DeviceEntryPtr entry = _deviceSet->find(deviceId);
    if (!entry) throw UnknownDevice("dispositivo desconhecido: " + deviceId.toStdString());
    _session->disconnecting(entry);
    _deviceSet->closeChannel(entry);
    _notify();
}

void DesktopController::useDevice(const QString &deviceId)
{
    const DeviceEntryPtr entry = _deviceSet->find(deviceId);
    if (!entry) throw UnknownDevice("dispositivo desconhecido: " + deviceId.toStdString());
    log(QStringLiteral("usar este celular: ") + deviceId);
    _pinWhereListed(entry);
    _connect(entry);
    _useWhenReady = deviceId;
    selectDevice(deviceId); // while another phone streams, the stream moves to this one
    _useIfReady();
}

void DesktopController::_useIfReady()
{
    if (!_useWhenReady) return;
    const DeviceEntryPtr active = activeDevice();
    if (!active || active->info.deviceId != *_useWhenReady || !active->connected) {
        _useWhenReady.reset(); // the user went another way, or the channel could not open
        return;
    }
    if (!_session->activeChannelOpen()) return;
    // The greeting goes out first on the channel; a phone that asks for a token waits for one.
    const bool tokenTried = active->pairing == DeviceEntry::Pairing::checking ||
                            active->pairing == DeviceEntry::Pairing::accepted;
    if (active->info.requiresPairing && !tokenTried) return;
    _useWhenReady.reset();
    if (!_session->streaming()) _session->start();
}

void DesktopController::forgetDevice(const QString &deviceId)
{
    const DeviceEntryPtr entry = _deviceSet->find(deviceId);
    QStringList addresses; // where the phone was known: "ip:port"
    if (const auto pin = _deviceSet->pinOf(deviceId)) addresses.append(pin->ip + QLatin1Char(':') + QString::number(pin->port));
    if (entry) {
        addresses.append(entry->info.ip + QLatin1Char(':') + QString::number(entry->info.controlPort));
        _session->disconnecting(entry);
        _deviceSet->closeChannel(entry);
    }
    _session->forget(deviceId);
    _greetingTimers.erase(deviceId);
    _pairingTokens.erase(toStd(deviceId));
    _storePairingTokens();
    if (_qualityByDevice.erase(toStd(deviceId)) && _prefs)
        _prefs->setText(QStringLiteral("qualityByDevice"), compactText(_qualityByDevice));
    _stabilizationByDevice.remove(deviceId);
    QStringList kept = _manualDevices();
    if (kept.removeIf([&](const QString &key) { return addresses.contains(key); }) > 0) _storeManualDevices(kept);
    _deviceSet->forget(deviceId);
    _notify();
}

QString DesktopController::pairingToken(const QString &deviceId) const
{
    const auto it = _pairingTokens.find(toStd(deviceId));
    if (it == _pairingTokens.end() || !it->is_string()) return {};
    return fromStd(it->get<std::string>());
}

void DesktopController::setPairingToken(const QString &deviceId, const QString &token)
{
    const QString trimmed = token.trimmed();
    _pairingTokens[toStd(deviceId)] = toStd(trimmed);
    _storePairingTokens();
    // Typing the token confirms the phone where its card shows it.
    if (const DeviceEntryPtr entry = _deviceSet->find(deviceId); entry && !trimmed.isEmpty()) _pinWhereListed(entry);
    // A connected phone is greeted once the user stops typing, not at each key: a phone that
    // locks out after wrong tokens would lock on the first digits of the right one.
    // A phone that is not connected yet hears the token when it connects.
    if (const DeviceEntryPtr entry = _deviceSet->find(deviceId); entry && entry->connected) {
        std::unique_ptr<ClockTimer> &timer = _greetingTimers[deviceId];
        if (!timer) timer = _platform.clock->timer(false, [this, deviceId] { greetNow(deviceId); });
        timer->start(_options.greetingDelay);
    }
    _notify();
}

void DesktopController::greetNow(const QString &deviceId)
{
    _greet(deviceId);
    _useIfReady(); // "Usar este celular" waited for this token
}

void DesktopController::_greet(const QString &deviceId)
{
    if (const auto timer = _greetingTimers.find(deviceId); timer != _greetingTimers.end()) timer->second->stop();
    const QString token = pairingToken(deviceId);
    if (token.isEmpty()) return;
    _deviceSet->greet(_deviceSet->find(deviceId), ControlMessage(ControlCommandType::hello, Json{{"token", toStd(token)}}).toText());
}

void DesktopController::_sendToActive(const ControlMessage &message) { DeviceSet::send(activeDevice(), message); }

void DesktopController::_sendCameraSettings()
{
    const DeviceEntryPtr active = activeDevice();
    if (!active || !active->connected || !active->channel || !active->channel->isOpen()) return;
    _sendToActive(ControlMessage(ControlCommandType::setZoom, Json{{"level", _zoomLevel}}));
    const auto stabilization = _stabilizationByDevice.constFind(active->info.deviceId);
    if (stabilization != _stabilizationByDevice.cend() && active->info.stabilizationSupported) {
        _deviceSet->setStabilizationEnabled(active->info.deviceId, *stabilization);
        _sendToActive(ControlMessage(ControlCommandType::setStabilization, Json{{"enabled", *stabilization}}));
    }
    _sendToActive(ControlMessage(ControlCommandType::setQuality, Json{{"preset", toStd(presetName(_qualityPreset))}}));
}

// ---- camera commands -------------------------------------------------------------------------

void DesktopController::setZoomLevel(double level)
{
    _zoomLevel = level;
    if (_prefs) _prefs->setNumber(QStringLiteral("zoomLevel"), _zoomLevel);
    _sendToActive(ControlMessage(ControlCommandType::setZoom, Json{{"level", _zoomLevel}}));
    _notify();
}

void DesktopController::sendZoomDelta(double delta)
{
    if (!activeDevice()) return;
    // The plain sum, not rounded to tenths: ten steps of 0.1 from 1.0 give 2.000000000000001.
    _zoomLevel = std::clamp(_zoomLevel + delta, 1.0, 8.0);
    if (_prefs) _prefs->setNumber(QStringLiteral("zoomLevel"), _zoomLevel);
    _sendToActive(ControlMessage(ControlCommandType::setZoom, Json{{"level", _zoomLevel}}));
    _notify();
}

void DesktopController::switchLens() { _sendToActive(ControlMessage(ControlCommandType::switchLens)); }

void DesktopController::setStabilizationEnabled(bool enabled)
{
    const DeviceEntryPtr active = activeDevice();
    if (!active || !active->info.stabilizationSupported) return;
    _deviceSet->setStabilizationEnabled(active->info.deviceId, enabled);
    _stabilizationByDevice.insert(active->info.deviceId, enabled);
    _sendToActive(ControlMessage(ControlCommandType::setStabilization, Json{{"enabled", enabled}}));
    _notify();
}

void DesktopController::setQualityForActive(QualityPreset preset)
{
    _qualityPreset = preset;
    if (const auto activeId = _session->activeDeviceId()) {
        _qualityByDevice[toStd(*activeId)] = toStd(presetName(preset));
        if (_prefs) _prefs->setText(QStringLiteral("qualityByDevice"), compactText(_qualityByDevice));
        _sendToActive(ControlMessage(ControlCommandType::setQuality, Json{{"preset", toStd(presetName(preset))}}));
    }
    _notify();
}

} // namespace quenvar
