// The active phone, broadcast discovery, the user's side of control channels and camera commands.
#include "controller/desktop_controller.h"
#include "discovery/broadcast_discovery.h"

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

// The text form of a "message" member: a JSON string as it is, other values as their compact JSON;
// cut to the length the window and the log show.
QString messageText(const Json &payload)
{
    const auto it = payload.find("message");
    if (it == payload.end() || it->is_null()) return {};
    if (it->is_string()) return displayText(fromStd(it->get_ref<const std::string &>()));
    return displayText(compactText(*it));
}

// The "ts" of a pong as whole milliseconds (fraction truncated toward zero); none when it is not a
// number or lies outside what 64 bits hold.
std::optional<qint64> pongMillis(const Json &payload)
{
    const auto it = payload.find("ts");
    if (it == payload.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(v);
    }
    if (it->is_number_integer()) return it->get<qint64>();
    const double v = std::trunc(it->get<double>());
    // 2^63 is exactly representable; every double strictly inside (-2^63, 2^63) converts safely.
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
    return qint64(v);
}

} // namespace

// ---- registry --------------------------------------------------------------------------------

DeviceEntryPtr DesktopController::activeDevice() const
{
    if (!_activeDeviceId) return nullptr;
    return _deviceSet->find(*_activeDeviceId);
}

void DesktopController::selectDevice(const QString &deviceId)
{
    // The user's choice wins over the phone saved from the last run; another phone ends a resume.
    _restoreDeviceId.reset();
    if (_activeDeviceId != deviceId) _stopResume();
    // While streaming, the stream follows the active phone: the old one stops, the new one starts.
    const bool switchStream = _previewEnabled && _activeDeviceId != deviceId;
    if (_lastSelectedDeviceId && *_lastSelectedDeviceId != deviceId)
        _deviceSet->send(*_lastSelectedDeviceId, ControlMessage(ControlCommandType::stopStream));
    if (switchStream) {
        if (_activeDeviceId && _activeDeviceId != _lastSelectedDeviceId)
            _deviceSet->send(*_activeDeviceId, ControlMessage(ControlCommandType::stopStream));
        _stopPreviewInternal(false);
    }
    _activeDeviceId = deviceId;
    _lastSelectedDeviceId = deviceId;
    _savedActiveDeviceId = deviceId;
    if (auto preset = storedPreset(_qualityByDevice, deviceId)) _qualityPreset = *preset;
    if (_prefs) _prefs->setText(QStringLiteral("activeDeviceId"), deviceId);
    _updateFramePeerRule();
    notifyListeners();
    if (switchStream) {
        log(QStringLiteral("stream trocado para ") + deviceId);
        startStreamNow();
    }
}

void DesktopController::_entryListed(const DeviceEntryPtr &entry)
{
    if (auto preset = storedPreset(_qualityByDevice, entry->info.deviceId)) _qualityPreset = *preset;
    notifyListeners();
    _restoreOnAnnouncement(entry);
    _resumeOnAnnouncement(entry);
}

bool DesktopController::_hasHistory(const QString &deviceId) const
{
    return !getPairingToken(deviceId).isEmpty() || _qualityByDevice.contains(toStd(deviceId)) ||
           _savedActiveDeviceId == deviceId;
}

void DesktopController::_entryRemoved(const DeviceEntryPtr &removed)
{
    // The active phone leaving ends its stream: nothing could stream to us without its channel. The
    // stored choice stays, for when it comes back.
    if (_activeDeviceId != removed->info.deviceId) return;
    _stopResume();
    _activeDeviceId.reset();
    if (_previewEnabled) _stopPreviewInternal(false);
}

void DesktopController::_pruned()
{
    if (const DeviceEntryPtr active = activeDevice(); !active || !active->resuming) _stopResume();
    // An active id restored from the settings whose phone has not been listed in this run yet.
    if (_deviceSet->entries().isEmpty()) _activeDeviceId.reset();
    _updateFramePeerRule();
    notifyListeners();
}

void DesktopController::_channelSilent(const DeviceEntryPtr &entry)
{
    if (_activeDeviceId != entry->info.deviceId) return;
    // The statistics tick rewrites the stream text every second; the preview text stays.
    _streamStatus = tr("sem resposta do celular");
    if (_previewEnabled) _previewStatus = _streamStatus;
}

// ---- broadcast discovery ---------------------------------------------------------------------

QCoro::Task<> DesktopController::_loadLocalIps()
{
    _localIps = _platform.network->ipv4Addresses();
    co_return;
}

QCoro::Task<> DesktopController::openDiscovery()
{
    auto *discovery = new BroadcastDiscovery(_platform.network, this);
    discovery->setProbePort(_discoveryPort);
    try {
        discovery->open();
    } catch (...) {
        delete discovery;
        throw;
    }
    connect(discovery, &BroadcastDiscovery::deviceAnnounced, this,
            [this](const DeviceInfo &info, const QString &address) { _deviceSet->announce(info, address); });
    _broadcastDiscovery = discovery;
    co_return;
}

void DesktopController::triggerDiscovery()
{
    if (_broadcastDiscovery) _broadcastDiscovery->sendProbe();
}

void DesktopController::_closeDiscovery()
{
    if (_broadcastDiscovery) _broadcastDiscovery->close();
}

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
    if (QTimer *pending = _greetingTimers.value(entry->info.deviceId)) pending->stop();
    _deviceSet->openChannel(entry, _handshakeTimeout);
    notifyListeners();
}

void DesktopController::disconnectDevice(const QString &deviceId)
{
    const DeviceEntryPtr entry = _deviceSet->find(deviceId);
    if (!entry) throw UnknownDevice("dispositivo desconhecido: " + deviceId.toStdString());
    if (entry->resuming) _stopResume();
    if (_activeDeviceId == deviceId) _deviceSet->send(deviceId, ControlMessage(ControlCommandType::stopStream));
    _deviceSet->closeChannel(entry);
    _updateFramePeerRule();
    notifyListeners();
}

void DesktopController::reconnectDevice(const QString &deviceId)
{
    disconnectDevice(deviceId);
    connectDevice(deviceId);
}

QString DesktopController::getPairingToken(const QString &deviceId) const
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
        QTimer *&timer = _greetingTimers[deviceId];
        if (!timer) {
            timer = new QTimer(this);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [this, deviceId] { greetNow(deviceId); });
        }
        timer->start(int(_greetingDelay.count()));
    }
    notifyListeners();
}

void DesktopController::greetNow(const QString &deviceId)
{
    if (QTimer *timer = _greetingTimers.value(deviceId)) timer->stop();
    const QString token = getPairingToken(deviceId);
    if (token.isEmpty()) return;
    _deviceSet->greet(_deviceSet->find(deviceId), ControlMessage(ControlCommandType::hello, Json{{"token", toStd(token)}}).toText());
}

void DesktopController::_handleControlMessage(const DeviceEntryPtr &entry, const DeviceSet::ChannelMessage &message)
{
    const QString *text = std::get_if<QString>(&message);
    if (!text) return; // the phone speaks text only
    ControlMessage decoded;
    try {
        decoded = ControlMessage::fromJson(parseJson(text->toUtf8()));
    } catch (const std::exception &) {
        return;
    }
    const Json &payload = decoded.payload;

    switch (decoded.type) {
    case ControlCommandType::deviceInfo: {
        std::optional<DeviceInfo> info;
        try {
            // Read in place: the member is never copied.
            const auto device = payload.find("device");
            const bool absent = device == payload.end() || device->is_null();
            info = absent ? DeviceInfo::fromJson(Json::object()) : DeviceInfo::fromJson(*device);
        } catch (const std::exception &) {
            return;
        }
        // The address the channel was opened to stays the device's address; the one the phone
        // reports may send frames too.
        if (info->deviceId == entry->info.deviceId && entry->reportedIp != info->ip) {
            entry->reportedIp = info->ip;
            _updateFramePeerRule();
        }
        const QString address = entry->info.ip; // a copy: the upsert replaces entry->info
        _deviceSet->announce(*info, address, address, entry.get());
        return;
    }
    case ControlCommandType::udpStatus: {
        const auto okMember = payload.find("ok");
        bool ok = false;
        if (okMember != payload.end() && !okMember->is_null()) {
            if (!okMember->is_boolean()) return;
            ok = okMember->get<bool>();
        }
        const QString status = messageText(payload);
        _streamStatus = (ok ? tr("mobile: ") : tr("mobile error: ")) + status;
        log(QStringLiteral("udpStatus ok=") + (ok ? QStringLiteral("true") : QStringLiteral("false")) +
             QStringLiteral(" msg=") + status);
        // Only the phone that streams to us may end the preview: another phone stopping (for
        // instance the one just deselected, answering its "stopStream") leaves it running.
        if (ok && status == QLatin1String("stopped") && _previewEnabled && _activeDeviceId == entry->info.deviceId)
            _stopPreviewInternal(false);
        notifyListeners();
        return;
    }
    case ControlCommandType::pong: {
        const auto ts = pongMillis(payload);
        if (!ts) return;
        qint64 latency = 0;
        if (qSubOverflow(epochMillis(clock().wallNow()), *ts, &latency)) return;
        entry->latencyMs = latency;
        notifyListeners();
        return;
    }
    default:
        return; // hello, ping, startStream ... are not for the desktop
    }
}

void DesktopController::_sendToActive(const ControlMessage &message) { DeviceSet::send(activeDevice(), message); }

// ---- camera commands -------------------------------------------------------------------------

void DesktopController::setZoomLevel(double level)
{
    _zoomLevel = level;
    if (_prefs) _prefs->setNumber(QStringLiteral("zoomLevel"), _zoomLevel);
    _sendToActive(ControlMessage(ControlCommandType::setZoom, Json{{"level", _zoomLevel}}));
    notifyListeners();
}

void DesktopController::sendZoomDelta(double delta)
{
    if (!activeDevice()) return;
    // The plain sum, not rounded to tenths: ten steps of 0.1 from 1.0 give 2.000000000000001.
    _zoomLevel = std::clamp(_zoomLevel + delta, 1.0, 8.0);
    if (_prefs) _prefs->setNumber(QStringLiteral("zoomLevel"), _zoomLevel);
    _sendToActive(ControlMessage(ControlCommandType::setZoom, Json{{"level", _zoomLevel}}));
    notifyListeners();
}

void DesktopController::switchLens() { _sendToActive(ControlMessage(ControlCommandType::switchLens)); }

void DesktopController::setStabilizationEnabled(bool enabled)
{
    const DeviceEntryPtr active = activeDevice();
    if (!active || !active->info.stabilizationSupported) return;
    active->info = active->info.withStabilizationEnabled(enabled);
    _sendToActive(ControlMessage(ControlCommandType::setStabilization, Json{{"enabled", enabled}}));
    notifyListeners();
}

bool DesktopController::stabilizationSupported() const
{
    const DeviceEntryPtr active = activeDevice();
    return active && active->info.stabilizationSupported;
}

bool DesktopController::stabilizationEnabled() const
{
    const DeviceEntryPtr active = activeDevice();
    return active && active->info.stabilizationSupported && active->info.stabilizationEnabled;
}

void DesktopController::setQualityForActive(QualityPreset preset)
{
    _qualityPreset = preset;
    if (_activeDeviceId) {
        _qualityByDevice[toStd(*_activeDeviceId)] = toStd(presetName(preset));
        if (_prefs) _prefs->setText(QStringLiteral("qualityByDevice"), compactText(_qualityByDevice));
        _sendToActive(ControlMessage(ControlCommandType::setQuality, Json{{"preset", toStd(presetName(preset))}}));
    }
    notifyListeners();
}

} // namespace quenvar
