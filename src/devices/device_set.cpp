#include "devices/device_set.h"

#include "devices/control_channel.h"
#include "devices/identity_rule.h"
#include "devices/liveness.h"

#include <QHostAddress>
#include <QUrl>
#include <QtNumeric>
#include <algorithm>
#include <cmath>
#include <limits>

namespace quenvar {

namespace {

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

QString hostPort(const QString &ip, qint64 port) { return ip + QLatin1Char(':') + QString::number(port); }

} // namespace

DeviceSet::DeviceSet(std::shared_ptr<Clock> clock, Owner owner, QObject *parent)
    : QObject(parent), _clock(std::move(clock)), _owner(std::move(owner))
{
}

DeviceEntryPtr DeviceSet::find(const QString &deviceId) const { return record(deviceId); }

DeviceSet::Record DeviceSet::record(const QString &deviceId) const
{
    for (const Record &entry : _entries)
        if (entry->info.deviceId == deviceId) return entry;
    return nullptr;
}

DeviceSet::Record DeviceSet::own(const DeviceEntryPtr &entry)
{
    // Every entry is made here, writable; the views handed out are read-only.
    return std::const_pointer_cast<DeviceEntry>(entry);
}

QList<DeviceEntryPtr> DeviceSet::entries() const { return {_entries.cbegin(), _entries.cend()}; }

void DeviceSet::setResuming(const QString &deviceId, bool resuming)
{
    if (const Record entry = record(deviceId)) entry->resuming = resuming;
}

void DeviceSet::setStabilizationEnabled(const QString &deviceId, bool enabled)
{
    const Record entry = record(deviceId);
    if (entry && entry->info.stabilizationSupported) entry->info = entry->info.withStabilizationEnabled(enabled);
}

// ---- announcements and bounds ----------------------------------------------------------------

void DeviceSet::announce(const DeviceInfo &info, const QString &address, const QString &announcer,
                         const DeviceEntry *via)
{
    const QString from = announcer.isEmpty() ? address : announcer;
    const TimePoint now = _clock->now();
    const Record entry = record(info.deviceId);
    const auto pinIt = _pins.constFind(info.deviceId);
    const DevicePin *pin = pinIt == _pins.cend() ? nullptr : &*pinIt;
    AnnouncementFacts facts{address, from, via && via == entry.get(), false};
    // The neighbour table is read only for a claim that could be the pinned phone moving.
    if (pin && !pin->hardwareAddress.isEmpty() && !sameHost(pin->ip, address) && _owner.hardwareAddress) {
        const auto hardware = _owner.hardwareAddress(address);
        facts.sameHardware = hardware == pin->hardwareAddress;
        // A phone that moved may never have had to ask for ours (it knew it already), so the table
        // may not know it yet: learn it now, and the next claim (the answer to that very probe) is
        // judged with it.
        if (!hardware && _owner.resolveHardwareAddress && _resolveLimit.allow(now)) _owner.resolveHardwareAddress(address);
    }

    switch (judgeAnnouncement(entry.get(), pin, info, facts, now, _silenceLimit)) {
    case Verdict::ignore:
        return;
    case Verdict::remove:
        remove(info.deviceId);
        return;
    case Verdict::refresh:
        entry->lastSeen = now;
        emit entryRefreshed(entry);
        return;
    case Verdict::rival:
        noteRival(entry, info, address, from);
        return;
    case Verdict::move: {
        DevicePin &moved = _pins[info.deviceId];
        identity(QStringLiteral("celular mudou de endereco (mesmo endereco de hardware %1): %2 de %3 para %4")
                     .arg(moved.hardwareAddress, info.deviceId, hostPort(moved.ip, moved.port),
                          hostPort(address, info.controlPort)));
        moved.ip = address;
        moved.port = quint16(info.controlPort);
        emit pinChanged(info.deviceId);
        break;
    }
    case Verdict::apply:
        break;
    }
    if (!entry && !roomFor(info.deviceId, from)) return;
    // The address the reply came from wins over whatever the phone believes its address is.
    DeviceInfo record = info.withIp(address);
    if (DevicePin *own = pin ? &_pins[info.deviceId] : nullptr; own && own->port != record.controlPort) {
        // The pinned host itself now answers on another port: still the host the user confirmed.
        own->port = quint16(record.controlPort);
        emit pinChanged(info.deviceId);
    }
    if (entry && entry->channel && !sameHost(entry->info.ip, address)) {
        // The phone moved: its channel goes to where it no longer is.
        _owner.log(QStringLiteral("celular mudou de endereco: %1 de %2 para %3").arg(info.deviceId, entry->info.ip, address));
        entry->channel->close();
        loseChannel(entry);
    }
    if (entry) {
        // A detail this announcement left out keeps what was known of it.
        entry->info = record.keepingDetailsOf(entry->info);
        entry->lastSeen = now;
        entry->announcer = from;
        if (entry->claim && sameHost(entry->claim->address, address)) entry->claim.reset();
    } else {
        appendEntry(std::move(record), from);
    }
    emit entryListed(entry ? entry : _entries.constLast());
}

DeviceSet::Record DeviceSet::appendEntry(DeviceInfo record, const QString &announcer)
{
    auto created = std::make_shared<DeviceEntry>();
    created->info = std::move(record);
    created->lastSeen = _clock->now();
    created->announcer = announcer;
    created->pinned = _pins.contains(created->info.deviceId);
    _entries.append(created);
    return created;
}

void DeviceSet::noteRival(Record entry, const DeviceInfo &info, const QString &address, const QString &from)
{
    const TimePoint now = _clock->now();
    auto logClaim = [&] {
        if (!entry->rivalLog.allow(now)) return;
        const QString line = QStringLiteral("anuncio de outro endereco ignorado: ") + info.deviceId + QStringLiteral(" de ") + from;
        if (entry->pinned)
            identity(line, true);
        else
            _owner.log(line);
    };
    if (info.status == DeviceStatus::idle || info.status == DeviceStatus::offline) {
        // Another host saying the phone goes: the card marks it and the log says so now and then,
        // but there is no address to offer the user.
        if (!entry) return;
        const bool news = !entry->rivalSeen;
        entry->rivalSeen = now;
        logClaim();
        if (news) emit changed();
        return;
    }
    if (!entry) {
        // A pinned phone claimed from elsewhere before its pin announced it: its card is made at the
        // pin (where a connect would go), and shows the claim.
        const DevicePin pin = _pins.value(info.deviceId);
        if (!roomFor(info.deviceId, pin.ip)) return;
        DeviceInfo record = info.withIp(pin.ip);
        record.controlPort = pin.port;
        entry = appendEntry(std::move(record), pin.ip);
        entry->rivalSeen = now;
        entry->claim = DeviceEntry::Claim{address, info.controlPort};
        logClaim();
        emit entryListed(entry);
        return;
    }
    const bool news = !entry->rivalSeen || !entry->claim || entry->claim->address != address ||
                      entry->claim->port != info.controlPort;
    entry->rivalSeen = now;
    entry->claim = DeviceEntry::Claim{address, info.controlPort};
    logClaim();
    if (news) emit changed();
}

void DeviceSet::identity(const QString &line, bool claim)
{
    if (_owner.identity)
        _owner.identity(line, claim);
    else
        _owner.log(line);
}

// ---- pins ----------------------------------------------------------------------------------------

void DeviceSet::restorePins(const DevicePins &pins)
{
    _pins = pins;
    for (const Record &entry : std::as_const(_entries)) entry->pinned = _pins.contains(entry->info.deviceId);
}

std::optional<DevicePin> DeviceSet::pinOf(const QString &deviceId) const
{
    const auto it = _pins.constFind(deviceId);
    if (it == _pins.cend()) return std::nullopt;
    return *it;
}

void DeviceSet::pin(const QString &deviceId, const QString &ip, quint16 port)
{
    const auto old = pinOf(deviceId);
    DevicePin pin{ip, port, {}};
    // The hardware address stays with the address; at another one it is learnt when the channel opens.
    if (old && sameHost(old->ip, ip)) pin.hardwareAddress = old->hardwareAddress;
    _pins.insert(deviceId, pin);
    if (_pins.size() > kMaxPins) {
        // A pin of a phone not listed now gives way (a desk has a few phones).
        for (auto it = _pins.begin(); it != _pins.end(); ++it)
            if (it.key() != deviceId && !find(it.key())) {
                _pins.erase(it);
                break;
            }
    }
    if (!old || *old != pin)
        identity(old ? QStringLiteral("celular fixado em novo endereco: %1 em %2 (antes %3)")
                           .arg(deviceId, hostPort(ip, port), hostPort(old->ip, old->port))
                     : QStringLiteral("celular fixado: %1 em %2").arg(deviceId, hostPort(ip, port)));
    if (const Record entry = record(deviceId)) {
        entry->pinned = true;
        if (entry->claim && sameHost(entry->claim->address, ip)) {
            entry->claim.reset();
            entry->rivalSeen.reset();
        }
        if (!sameHost(entry->info.ip, ip) || entry->info.controlPort != port) {
            // The user moved it: a channel to the old address is not the phone's.
            closeChannel(entry);
            entry->info = entry->info.withIp(ip);
            entry->info.controlPort = port;
            entry->announcer = ip;
        }
    }
    emit pinChanged(deviceId);
}

void DeviceSet::forget(const QString &deviceId)
{
    if (_pins.remove(deviceId)) identity(QStringLiteral("celular esquecido: ") + deviceId);
    if (const Record entry = record(deviceId)) {
        entry->pinned = false;
        entry->resuming = false;
        entry->pairing = DeviceEntry::Pairing::none;
        entry->claim.reset();
        entry->rivalSeen.reset();
    }
    emit pinChanged(deviceId);
    emit changed();
}

bool DeviceSet::roomFor(const QString &deviceId, const QString &announcer)
{
    const bool history = _owner.hasHistory(deviceId);
    if (!history) {
        const auto announced = std::count_if(_entries.cbegin(), _entries.cend(), [&](const Record &e) {
            return sameHost(e->announcer, announcer) && !_owner.hasHistory(e->info.deviceId);
        });
        if (announced >= kMaxNewIdsPerAnnouncer) {
            if (_quotaLog.allow(_clock->now()))
                _owner.log(QStringLiteral("ids demais anunciados por %1: novos ids dele ignorados").arg(announcer));
            return false;
        }
    }
    if (_entries.size() < kMaxDevices) return true;
    if (history) {
        // A phone the user worked with takes the place of the newest entry nobody did.
        for (qsizetype i = _entries.size() - 1; i >= 0; --i) {
            if (_entries[i]->connected || _owner.hasHistory(_entries[i]->info.deviceId)) continue;
            _entries.removeAt(i);
            return true;
        }
    }
    if (_fullLog.allow(_clock->now()))
        _owner.log(QStringLiteral("lista de dispositivos cheia (%1): novos dispositivos ignorados").arg(kMaxDevices));
    return false;
}

void DeviceSet::remove(const QString &deviceId)
{
    const auto it = std::find_if(_entries.begin(), _entries.end(),
                                 [&](const Record &e) { return e->info.deviceId == deviceId; });
    if (it == _entries.end()) return;
    const Record removed = *it;
    _entries.erase(it);
    // The entry keeps its fields; the channel's end still reaches it and clears them.
    if (removed->channel) removed->channel->close();
    emit entryRemoved(removed);
    emit this->removed();
}

void DeviceSet::prune()
{
    const TimePoint now = _clock->now();
    const TimePoint cutOff = now - _silenceLimit;
    // A phone whose announcements are lost stays while its channel is up: the ping tick drops a
    // channel that stopped answering. The owner may hold others (the active phone being brought
    // back while the stream is on stays however long it takes: OBS waits for it).
    QList<Record> removed;
    _entries.removeIf([&](const Record &e) {
        // A pinned phone claimed from elsewhere stays while the claims go on: its card asks the user.
        const bool claimed = e->pinned && e->claim && e->rivalSeen && *e->rivalSeen >= cutOff;
        const bool gone = e->lastSeen < cutOff && !(e->connected && e->channel) && !claimed && !_owner.holdsSilent(*e);
        if (gone) removed.append(e);
        return gone;
    });
    for (const Record &e : std::as_const(removed)) {
        if (e->channel) e->channel->close();
        emit entryRemoved(e);
    }
    for (const Record &e : std::as_const(_entries))
        if (e->rivalSeen && now - *e->rivalSeen > _silenceLimit) {
            e->rivalSeen.reset();
            e->claim.reset();
        }
    emit pruned();
}

// ---- control channels ------------------------------------------------------------------------

void DeviceSet::openChannel(const DeviceEntryPtr &view, std::chrono::milliseconds handshakeTimeout)
{
    const Record entry = own(view);
    const QUrl url(QStringLiteral("ws://%1:%2").arg(entry->info.ip, QString::number(entry->info.controlPort)));
    const std::shared_ptr<ControlChannel> channel = ControlChannel::open(url, this, handshakeTimeout);
    entry->channel = channel;
    entry->connected = true;
    // Pings count only once the channel is open; until then its handshake time-out stands guard.
    entry->unansweredPings = 0;
    entry->firstUnansweredPingAt.reset();

    // The callbacks hold the entry, also after it left the set. The end or error of a channel that
    // is no longer the entry's own (replaced by a reconnect) must not undo the newer one.
    ControlChannel *raw = channel.get();
    auto lost = [this, entry, raw] {
        if (entry->channel.get() != raw) return;
        loseChannel(entry);
        emit changed();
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
        _owner.log(QStringLiteral("canal de controle com %1 fechado: mensagem maior que 1 MiB").arg(address));
    });
    connect(raw, &ControlChannel::opened, this, [this, entry, raw] {
        if (entry->channel.get() != raw) return;
        // The pin learns the hardware address that answers there, once: a later claim from a new
        // address with the same one is this phone after a DHCP move.
        const auto it = _pins.find(entry->info.deviceId);
        if (it != _pins.end() && it->hardwareAddress.isEmpty() && _owner.hardwareAddress &&
            sameHost(it->ip, raw->peerAddress().toString())) {
            if (const auto mac = _owner.hardwareAddress(it->ip)) {
                it->hardwareAddress = *mac;
                emit pinChanged(entry->info.deviceId);
            }
        }
        emit channelOpened(entry);
    });
    connect(raw, &ControlChannel::textReceived, this, [this, entry, heard](const QString &text) {
        heard();
        receive(entry, text);
    });
    connect(raw, &ControlChannel::binaryReceived, this, [this, entry, heard](const QByteArray &data) {
        heard();
        receive(entry, data);
    });
}

bool DeviceSet::greet(const DeviceEntryPtr &entry, const QString &hello)
{
    if (!entry || !entry->connected || !entry->channel || !entry->channel->isOpen()) return false;
    const auto pin = pinOf(entry->info.deviceId);
    const QString peer = entry->channel->peerAddress().toString();
    if (!pin || !sameHost(pin->ip, peer) || entry->channel->peerPort() != pin->port) {
        identity(QStringLiteral("token nao enviado: %1 atende em %2, nao em %3")
                     .arg(entry->info.deviceId, hostPort(peer, entry->channel->peerPort()),
                          pin ? hostPort(pin->ip, pin->port) : QStringLiteral("endereco confirmado")));
        return false;
    }
    const Record greeted = own(entry);
    greeted->channel->sendText(hello);
    greeted->pairing = DeviceEntry::Pairing::checking;
    greeted->pairingPingTs = ping(*greeted);
    emit changed();
    return true;
}

qint64 DeviceSet::ping(DeviceEntry &entry)
{
    const qint64 ts = epochMillis(_clock->wallNow());
    entry.channel->sendText(ControlMessage(ControlCommandType::ping, Json{{"ts", ts}}).toText());
    if (entry.unansweredPings++ == 0) entry.firstUnansweredPingAt = _clock->now();
    return ts;
}

void DeviceSet::closeChannel(const DeviceEntryPtr &view)
{
    const Record entry = own(view);
    if (entry->channel) entry->channel->close();
    entry->connected = false;
    entry->channel.reset();
    entry->latencyMs.reset();
    // The user cut the channel before the phone could answer: nothing was refused.
    if (entry->pairing == DeviceEntry::Pairing::checking) entry->pairing = DeviceEntry::Pairing::none;
}

void DeviceSet::loseChannel(const DeviceEntryPtr &view)
{
    const Record entry = own(view);
    if (entry->pairing == DeviceEntry::Pairing::checking) {
        entry->pairing = DeviceEntry::Pairing::refused;
        _owner.log(QStringLiteral("token recusado: %1 encerrou o canal antes de responder").arg(entry->info.deviceId));
    }
    entry->connected = false;
    entry->channel.reset();
    entry->latencyMs.reset(); // a figure of a channel that is gone says nothing
    emit channelLost(entry);
}

void DeviceSet::send(const DeviceEntryPtr &entry, const ControlMessage &message)
{
    if (!entry || !entry->connected || !entry->channel) return;
    entry->channel->sendText(message.toText());
}

bool DeviceSet::dropSilentChannels()
{
    const TimePoint now = _clock->now();
    bool dropped = false;
    for (const Record &entry : std::as_const(_entries)) {
        if (!entry->connected || !entry->channel || entry->unansweredPings < kMaxUnansweredPings ||
            now - *entry->firstUnansweredPingAt < kUnansweredPingSpan)
            continue;
        _owner.log(QStringLiteral("sem resposta do celular: ") + entry->info.deviceId);
        emit channelSilent(entry);
        entry->channel->close();
        loseChannel(entry);
        dropped = true;
    }
    return dropped;
}

void DeviceSet::sendPings()
{
    if (dropSilentChannels()) emit changed();
    for (const Record &entry : std::as_const(_entries)) {
        if (!entry->connected) continue;
        // Nothing goes out before the channel is open: the greeting is the first text the phone gets.
        if (!entry->channel || !entry->channel->isOpen()) continue;
        ping(*entry);
    }
}

void DeviceSet::closeChannels()
{
    for (const Record &entry : std::as_const(_entries))
        if (entry->channel) entry->channel->close();
}

// ---- the phone's messages ---------------------------------------------------------------------

void DeviceSet::receive(const DeviceEntryPtr &view, const ChannelMessage &message)
{
    const Record entry = own(view);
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
            info = DeviceInfo::fromDeviceInfoPayload(payload);
        } catch (const std::exception &) {
            return;
        }
        // The address the channel was opened to stays the device's address; the one the phone
        // reports may send frames too.
        if (info->deviceId == entry->info.deviceId && entry->reportedIp != info->ip) {
            entry->reportedIp = info->ip;
            emit reportedAddressChanged(entry);
        }
        const QString address = entry->info.ip; // a copy: the announcement replaces entry->info
        announce(*info, address, address, entry.get());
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
        _owner.log(QStringLiteral("udpStatus ok=") + (ok ? QStringLiteral("true") : QStringLiteral("false")) +
                   QStringLiteral(" msg=") + status);
        emit streamStatusReported(entry, ok, status);
        return;
    }
    case ControlCommandType::pong: {
        const auto ts = pongMillis(payload);
        if (!ts) return;
        qint64 latency = 0;
        if (qSubOverflow(epochMillis(_clock->wallNow()), *ts, &latency)) return;
        entry->latencyMs = latency;
        if (entry->pairing == DeviceEntry::Pairing::checking && *ts >= entry->pairingPingTs) {
            entry->pairing = DeviceEntry::Pairing::accepted;
            _owner.log(QStringLiteral("token aceito: ") + entry->info.deviceId);
        }
        emit changed();
        return;
    }
    default:
        return; // hello, ping, startStream ... are not for the desktop
    }
}

} // namespace quenvar
