// Registry, broadcast discovery, control channels and camera commands.
#include "controller/control_channel.h"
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

constexpr auto kSilenceLimit = std::chrono::seconds(8);
// An entry that is not connected keeps its address while that address announces it this recently:
// another address claiming the id meanwhile is a second host, not the phone moving.
constexpr auto kAddressHold = kSilenceLimit;
// A connected phone is alive while its channel answers. It is dropped only when this many pings
// really sent on the open channel went unanswered in a row, the first of them this long ago: pings
// that a stall of the desktop's own event loop (or a suspend) kept from being sent never count.
constexpr int kMaxUnansweredPings = 3;
constexpr auto kUnansweredPingSpan = std::chrono::seconds(6);
// A channel that left its last two pings unanswered, the first this long ago, no longer holds its
// phone's address: an announcement from elsewhere is then the phone that moved (DHCP, roaming).
// Two pings, so that one reply held up by a stall of our own event loop is not taken for silence.
constexpr int kSilentPings = 2;
constexpr auto kSilentSpan = std::chrono::seconds(3);
// Such an entry still keeps its address this long after that address last announced it: a host
// repeating the id from elsewhere moves it (and a connect attempt with it) at most this often.
// Under the 2 s of the probe, so a phone that moved is followed at its first announcement.
constexpr auto kMoveHold = std::chrono::milliseconds(1500);

DeviceEntryPtr findEntry(const QList<DeviceEntryPtr> &devices, const QString &deviceId)
{
    for (const DeviceEntryPtr &entry : devices)
        if (entry->info.deviceId == deviceId) return entry;
    return nullptr;
}

// The preset stored for a device, when the map holds a known preset name for it.
std::optional<QualityPreset> storedPreset(const Json &qualityByDevice, const QString &deviceId)
{
    const auto it = qualityByDevice.find(toStd(deviceId));
    if (it == qualityByDevice.end() || !it->is_string()) return std::nullopt;
    return presetByName(fromStd(it->get<std::string>()));
}

bool channelSilent(const DeviceEntry &entry, TimePoint now)
{
    return entry.connected && entry.unansweredPings >= kSilentPings && entry.firstUnansweredPingAt &&
           now - *entry.firstUnansweredPingAt >= kSilentSpan;
}

bool sameHost(const QString &a, const QString &b)
{
    const QHostAddress x(a), y(b);
    if (x.isNull() || y.isNull()) return a == b;
    return x.isEqual(y, QHostAddress::ConvertV4MappedToIPv4);
}

// What an announcement may do to the registry.
enum class Claim {
    apply,   // create the entry, or update it
    remove,  // the phone says it is going (idle or offline)
    refresh, // only the last-seen time
    rival,   // another host claims a listed phone: ignored, and shown on its card
    ignore,
};

// The one rule of who may change an entry. The phone's app cannot prove who it is beyond the address
// it answers on and the channel it holds, so:
// - a connected entry belongs to its channel: only the phone's own messages on it (`onOwnChannel`)
//   change or remove it; discovery from its address refreshes its last-seen time, any other is a rival;
// - an entry that is not connected keeps its address while that address announces it (kAddressHold):
//   another address is a rival then, and may take the entry over (the phone moved) only once the
//   entry's own address fell silent; "idle" and "offline" count only from the entry's own address;
// - an announcement counts as the entry's own when it names the entry's address and came from the
//   host that announced the entry (for broadcast both are the sender; an mDNS answer may name any
//   address, and `announcer` is the host that sent it);
// - an entry whose channel ended and that the app is bringing back (`resuming`), or whose channel
//   stopped answering, no longer holds its address: another address is the phone that moved, and
//   nothing from discovery removes it (only the user ends a resume).
Claim judgeAnnouncement(const DeviceEntry *entry, const DeviceInfo &info, const QString &address,
                        const QString &announcer, bool onOwnChannel, TimePoint now)
{
    const bool leaving = info.status == DeviceStatus::idle || info.status == DeviceStatus::offline;
    if (onOwnChannel) return leaving ? Claim::remove : Claim::apply;
    if (!entry) return leaving ? Claim::ignore : Claim::apply;
    const bool fromItsAddress = sameHost(entry->info.ip, address) && sameHost(entry->announcer, announcer);
    if (entry->resuming || channelSilent(*entry, now)) {
        if (leaving) return Claim::ignore;
        if (fromItsAddress) return entry->connected ? Claim::refresh : Claim::apply;
        return now - entry->lastSeen < kMoveHold ? Claim::rival : Claim::apply; // the phone moved
    }
    if (entry->connected) return !fromItsAddress ? Claim::rival : leaving ? Claim::ignore : Claim::refresh;
    if (fromItsAddress) return leaving ? Claim::remove : Claim::apply;
    if (now - entry->lastSeen <= kAddressHold) return Claim::rival;
    return leaving ? Claim::ignore : Claim::apply; // its address fell silent: the phone moved
}

// Sends only on a connected entry that has a channel; reports nothing either way.
void sendOn(const DeviceEntryPtr &entry, const ControlMessage &message)
{
    if (!entry || !entry->connected || !entry->channel) return;
    entry->channel->sendText(message.toText());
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
    return findEntry(_devices, *_activeDeviceId);
}

void DesktopController::selectDevice(const QString &deviceId)
{
    // The user's choice wins over the phone saved from the last run; another phone ends a resume.
    _restoreDeviceId.reset();
    if (_activeDeviceId != deviceId) _stopResume();
    // While streaming, the stream follows the active phone: the old one stops, the new one starts.
    const bool switchStream = _previewEnabled && _activeDeviceId != deviceId;
    if (_lastSelectedDeviceId && *_lastSelectedDeviceId != deviceId)
        _sendToDevice(*_lastSelectedDeviceId, ControlMessage(ControlCommandType::stopStream));
    if (switchStream) {
        if (_activeDeviceId && _activeDeviceId != _lastSelectedDeviceId)
            _sendToDevice(*_activeDeviceId, ControlMessage(ControlCommandType::stopStream));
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
        _log(QStringLiteral("stream trocado para ") + deviceId);
        startStreamNow();
    }
}

void DesktopController::_upsertDevice(const DeviceInfo &info, const QString &address, const QString &announcer,
                                      const DeviceEntry *via)
{
    const QString from = announcer.isEmpty() ? address : announcer;
    const TimePoint now = clock().now();
    const DeviceEntryPtr entry = findEntry(_devices, info.deviceId);
    switch (judgeAnnouncement(entry.get(), info, address, from, via && via == entry.get(), now)) {
    case Claim::ignore:
        return;
    case Claim::remove:
        _removeDevice(info.deviceId);
        return;
    case Claim::refresh:
        entry->lastSeen = now;
        _resumeOnAnnouncement(entry);
        return;
    case Claim::rival: {
        const bool shown = entry->rivalSeen.has_value();
        entry->rivalSeen = now;
        if (entry->rivalLog.allow(now))
            _log(QStringLiteral("anuncio de outro endereco ignorado: ") + info.deviceId + QStringLiteral(" de ") + from);
        if (!shown) notifyListeners();
        return;
    }
    case Claim::apply:
        break;
    }
    if (!entry && !_roomFor(info.deviceId, from)) return;
    // The address the reply came from wins over whatever the phone believes its address is.
    DeviceInfo record = info.withIp(address);
    if (entry && entry->channel && !sameHost(entry->info.ip, address)) {
        // The phone moved: its channel goes to where it no longer is.
        _log(QStringLiteral("celular mudou de endereco: %1 de %2 para %3").arg(info.deviceId, entry->info.ip, address));
        entry->channel->close();
        _channelLost(entry);
    }
    if (entry) {
        // A detail this announcement left out keeps what was known of it.
        entry->info = record.keepingDetailsOf(entry->info);
        entry->lastSeen = now;
        entry->announcer = from;
    } else {
        auto created = std::make_shared<DeviceEntry>();
        created->info = std::move(record);
        created->lastSeen = now;
        created->announcer = from;
        _devices.append(created);
    }
    if (auto preset = storedPreset(_qualityByDevice, info.deviceId)) _qualityPreset = *preset;
    notifyListeners();
    const DeviceEntryPtr listed = entry ? entry : _devices.constLast();
    _restoreOnAnnouncement(listed);
    _resumeOnAnnouncement(listed);
}

bool DesktopController::_hasHistory(const QString &deviceId) const
{
    return !getPairingToken(deviceId).isEmpty() || _qualityByDevice.contains(toStd(deviceId)) ||
           _savedActiveDeviceId == deviceId;
}

bool DesktopController::_roomFor(const QString &deviceId, const QString &announcer)
{
    const bool history = _hasHistory(deviceId);
    if (!history) {
        const auto announced = std::count_if(_devices.cbegin(), _devices.cend(), [&](const DeviceEntryPtr &e) {
            return sameHost(e->announcer, announcer) && !_hasHistory(e->info.deviceId);
        });
        if (announced >= kMaxNewIdsPerAnnouncer) {
            if (_quotaLog.allow(clock().now()))
                _log(QStringLiteral("ids demais anunciados por %1: novos ids dele ignorados").arg(announcer));
            return false;
        }
    }
    if (_devices.size() < kMaxDevices) return true;
    if (history) {
        // A phone the user worked with takes the place of the newest entry nobody did.
        for (qsizetype i = _devices.size() - 1; i >= 0; --i) {
            if (_devices[i]->connected || _hasHistory(_devices[i]->info.deviceId)) continue;
            _devices.removeAt(i);
            return true;
        }
    }
    if (_registryFullLog.allow(clock().now()))
        _log(QStringLiteral("lista de dispositivos cheia (%1): novos dispositivos ignorados").arg(kMaxDevices));
    return false;
}

void DesktopController::_removeDevice(const QString &deviceId)
{
    const auto it = std::find_if(_devices.begin(), _devices.end(),
                                 [&](const DeviceEntryPtr &e) { return e->info.deviceId == deviceId; });
    if (it == _devices.end()) return;
    const DeviceEntryPtr removed = *it;
    _devices.erase(it);
    _entryRemoved(removed);
    _updateFramePeerRule();
    notifyListeners();
}

void DesktopController::_entryRemoved(const DeviceEntryPtr &removed)
{
    // The entry keeps its fields; the channel's end still reaches it and clears them.
    if (removed->channel) removed->channel->close();
    // The active phone leaving ends its stream: nothing could stream to us without its channel. The
    // stored choice stays, for when it comes back.
    if (_activeDeviceId != removed->info.deviceId) return;
    _stopResume();
    _activeDeviceId.reset();
    if (_previewEnabled) _stopPreviewInternal(false);
}

void DesktopController::_pruneDevices()
{
    const TimePoint now = clock().now();
    const TimePoint cutOff = now - kSilenceLimit;
    // A phone whose announcements are lost stays while its channel is up: the ping tick drops a
    // channel that stopped answering.
    // The active phone being brought back while the stream is on stays too, however long it takes
    // (OBS waits for it); its card offers to cancel. Without a stream it leaves as any other.
    QList<DeviceEntryPtr> removed;
    _devices.removeIf([&](const DeviceEntryPtr &e) {
        const bool gone = e->lastSeen < cutOff && !(e->connected && e->channel) && !(e->resuming && _previewEnabled);
        if (gone) removed.append(e);
        return gone;
    });
    for (const DeviceEntryPtr &e : std::as_const(removed)) _entryRemoved(e);
    if (const DeviceEntryPtr active = activeDevice(); !active || !active->resuming) _stopResume();
    for (const DeviceEntryPtr &e : std::as_const(_devices))
        if (e->rivalSeen && now - *e->rivalSeen > kAddressHold) e->rivalSeen.reset();
    // An active id restored from the settings whose phone has not been listed in this run yet.
    if (_devices.isEmpty()) _activeDeviceId.reset();
    _updateFramePeerRule();
    notifyListeners();
}

// ---- broadcast discovery ---------------------------------------------------------------------

QCoro::Task<> DesktopController::_loadLocalIps()
{
    _localIps = _platform.network->ipv4Addresses();
    co_return;
}

QCoro::Task<> DesktopController::_setupDiscovery()
{
    auto *discovery = new BroadcastDiscovery(_platform.network, this);
    try {
        discovery->open();
    } catch (...) {
        delete discovery;
        throw;
    }
    connect(discovery, &BroadcastDiscovery::deviceAnnounced, this,
            [this](const DeviceInfo &info, const QString &address) { _upsertDevice(info, address); });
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
    const DeviceEntryPtr entry = findEntry(_devices, deviceId);
    if (!entry) throw UnknownDevice("dispositivo desconhecido: " + deviceId.toStdString());
    if (entry->connected) return;

    const QUrl url(QStringLiteral("ws://%1:%2").arg(entry->info.ip, QString::number(entry->info.controlPort)));
    const std::shared_ptr<ControlChannel> channel = ControlChannel::open(url, this, _handshakeTimeout);
    entry->channel = channel;
    entry->connected = true;
    // Pings count only once the channel is open; until then its handshake time-out stands guard.
    entry->unansweredPings = 0;
    entry->firstUnansweredPingAt.reset();

    // The callbacks hold the entry, also after it left the registry. The end or error of a channel
    // that is no longer the entry's own (replaced by a reconnect) must not undo the newer one.
    ControlChannel *raw = channel.get();
    auto lost = [this, entry, raw] {
        if (entry->channel.get() != raw) return;
        _channelLost(entry);
        notifyListeners();
    };
    auto heard = [entry, raw] {
        if (entry->channel.get() != raw) return;
        entry->unansweredPings = 0;
        entry->firstUnansweredPingAt.reset();
    };
    connect(raw, &ControlChannel::errorOccurred, this, lost);
    connect(raw, &ControlChannel::ended, this, lost);
    static_assert(ControlChannel::kMaxIncomingMessageBytes == 1024 * 1024, "the log line names the limit");
    connect(raw, &ControlChannel::messageTooLarge, this, [this, address = entry->info.ip] {
        _log(QStringLiteral("canal de controle com %1 fechado: mensagem maior que 1 MiB").arg(address));
    });
    connect(raw, &ControlChannel::opened, this, [this, entry, raw] {
        if (entry->channel.get() == raw) _channelOpened(entry);
    });
    connect(raw, &ControlChannel::textReceived, this, [this, entry, heard](const QString &text) {
        heard();
        _handleControlMessage(entry, text);
    });
    connect(raw, &ControlChannel::binaryReceived, this, [this, entry, heard](const QByteArray &data) {
        heard();
        _handleControlMessage(entry, data);
    });

    const QString token = getPairingToken(deviceId);
    if (QTimer *pending = _greetingTimers.value(deviceId)) pending->stop(); // this greeting has it
    if (!token.isEmpty())
        channel->sendText(ControlMessage(ControlCommandType::hello, Json{{"token", toStd(token)}}).toText());
    notifyListeners();
}

void DesktopController::disconnectDevice(const QString &deviceId)
{
    const DeviceEntryPtr entry = findEntry(_devices, deviceId);
    if (!entry) throw UnknownDevice("dispositivo desconhecido: " + deviceId.toStdString());
    if (entry->resuming) _stopResume();
    if (_activeDeviceId == deviceId) _sendToDevice(deviceId, ControlMessage(ControlCommandType::stopStream));
    if (entry->channel) entry->channel->close();
    entry->connected = false;
    entry->channel.reset();
    entry->latencyMs.reset();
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
    // A connected phone is greeted once the user stops typing, not at each key: a phone that
    // locks out after wrong tokens would lock on the first digits of the right one.
    // A phone that is not connected yet hears the token when it connects.
    if (const DeviceEntryPtr entry = findEntry(_devices, deviceId); entry && entry->connected) {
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
    sendOn(findEntry(_devices, deviceId), ControlMessage(ControlCommandType::hello, Json{{"token", toStd(token)}}));
}

void DesktopController::_handleControlMessage(const DeviceEntryPtr &entry, const ChannelMessage &message)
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
        _upsertDevice(*info, address, address, entry.get());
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
        _log(QStringLiteral("udpStatus ok=") + (ok ? QStringLiteral("true") : QStringLiteral("false")) +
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

bool DesktopController::_dropSilentChannels()
{
    const TimePoint now = clock().now();
    bool dropped = false;
    for (const DeviceEntryPtr &entry : std::as_const(_devices)) {
        if (!entry->connected || !entry->channel || entry->unansweredPings < kMaxUnansweredPings ||
            now - *entry->firstUnansweredPingAt < kUnansweredPingSpan)
            continue;
        _log(QStringLiteral("sem resposta do celular: ") + entry->info.deviceId);
        if (_activeDeviceId == entry->info.deviceId) {
            // The statistics tick rewrites the stream text every second; the preview text stays.
            _streamStatus = tr("sem resposta do celular");
            if (_previewEnabled) _previewStatus = _streamStatus;
        }
        entry->channel->close();
        _channelLost(entry);
        dropped = true;
    }
    return dropped;
}

void DesktopController::_sendPings()
{
    if (_dropSilentChannels()) notifyListeners();
    for (const DeviceEntryPtr &entry : std::as_const(_devices)) {
        if (!entry->connected) continue;
        const qint64 ts = epochMillis(clock().wallNow());
        if (!entry->channel) continue;
        entry->channel->sendText(ControlMessage(ControlCommandType::ping, Json{{"ts", ts}}).toText());
        // Counted only when it really leaves: text handed to a channel still connecting waits.
        if (!entry->channel->isOpen()) continue;
        if (entry->unansweredPings++ == 0) entry->firstUnansweredPingAt = clock().now();
    }
}

void DesktopController::_sendToActive(const ControlMessage &message) { sendOn(activeDevice(), message); }

void DesktopController::_sendToDevice(const QString &deviceId, const ControlMessage &message)
{
    sendOn(findEntry(_devices, deviceId), message);
}

void DesktopController::_closeChannels()
{
    for (const DeviceEntryPtr &entry : std::as_const(_devices))
        if (entry->channel) entry->channel->close();
}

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
