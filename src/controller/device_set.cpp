#include "controller/device_set.h"

#include "controller/control_channel.h"

#include <QHostAddress>
#include <QUrl>
#include <algorithm>

namespace quenvar {

namespace {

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

// What an announcement may do to the set.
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
// - an entry that is not connected keeps its address while that address announces it (the silence limit):
//   another address is a rival then, and may take the entry over (the phone moved) only once the
//   entry's own address fell silent; "idle" and "offline" count only from the entry's own address;
// - an announcement counts as the entry's own when it names the entry's address and came from the
//   host that announced the entry (for broadcast both are the sender; an mDNS answer may name any
//   address, and `announcer` is the host that sent it);
// - an entry whose channel ended and that the app is bringing back (`resuming`), or whose channel
//   stopped answering, no longer holds its address: another address is the phone that moved, and
//   nothing from discovery removes it (only the user ends a resume).
Claim judgeAnnouncement(const DeviceEntry *entry, const DeviceInfo &info, const QString &address,
                        const QString &announcer, bool onOwnChannel, TimePoint now, std::chrono::milliseconds addressHold)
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
    if (now - entry->lastSeen <= addressHold) return Claim::rival;
    return leaving ? Claim::ignore : Claim::apply; // its address fell silent: the phone moved
}

} // namespace

DeviceSet::DeviceSet(std::shared_ptr<Clock> clock, Owner owner, QObject *parent)
    : QObject(parent), _clock(std::move(clock)), _owner(std::move(owner))
{
}

DeviceEntryPtr DeviceSet::find(const QString &deviceId) const
{
    for (const DeviceEntryPtr &entry : _entries)
        if (entry->info.deviceId == deviceId) return entry;
    return nullptr;
}

// ---- announcements and bounds ----------------------------------------------------------------

void DeviceSet::announce(const DeviceInfo &info, const QString &address, const QString &announcer,
                         const DeviceEntry *via)
{
    const QString from = announcer.isEmpty() ? address : announcer;
    const TimePoint now = _clock->now();
    const DeviceEntryPtr entry = find(info.deviceId);
    switch (judgeAnnouncement(entry.get(), info, address, from, via && via == entry.get(), now, _silenceLimit)) {
    case Claim::ignore:
        return;
    case Claim::remove:
        remove(info.deviceId);
        return;
    case Claim::refresh:
        entry->lastSeen = now;
        emit entryRefreshed(entry);
        return;
    case Claim::rival: {
        const bool shown = entry->rivalSeen.has_value();
        entry->rivalSeen = now;
        if (entry->rivalLog.allow(now))
            _owner.log(QStringLiteral("anuncio de outro endereco ignorado: ") + info.deviceId + QStringLiteral(" de ") + from);
        if (!shown) emit changed();
        return;
    }
    case Claim::apply:
        break;
    }
    if (!entry && !roomFor(info.deviceId, from)) return;
    // The address the reply came from wins over whatever the phone believes its address is.
    DeviceInfo record = info.withIp(address);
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
    } else {
        auto created = std::make_shared<DeviceEntry>();
        created->info = std::move(record);
        created->lastSeen = now;
        created->announcer = from;
        _entries.append(created);
    }
    emit entryListed(entry ? entry : _entries.constLast());
}

bool DeviceSet::roomFor(const QString &deviceId, const QString &announcer)
{
    const bool history = _owner.hasHistory(deviceId);
    if (!history) {
        const auto announced = std::count_if(_entries.cbegin(), _entries.cend(), [&](const DeviceEntryPtr &e) {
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
                                 [&](const DeviceEntryPtr &e) { return e->info.deviceId == deviceId; });
    if (it == _entries.end()) return;
    const DeviceEntryPtr removed = *it;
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
    QList<DeviceEntryPtr> removed;
    _entries.removeIf([&](const DeviceEntryPtr &e) {
        const bool gone = e->lastSeen < cutOff && !(e->connected && e->channel) && !_owner.holdsSilent(*e);
        if (gone) removed.append(e);
        return gone;
    });
    for (const DeviceEntryPtr &e : std::as_const(removed)) {
        if (e->channel) e->channel->close();
        emit entryRemoved(e);
    }
    for (const DeviceEntryPtr &e : std::as_const(_entries))
        if (e->rivalSeen && now - *e->rivalSeen > _silenceLimit) e->rivalSeen.reset();
    emit pruned();
}

// ---- control channels ------------------------------------------------------------------------

void DeviceSet::openChannel(const DeviceEntryPtr &entry, std::chrono::milliseconds handshakeTimeout,
                            const QString &greeting)
{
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
        if (entry->channel.get() == raw) emit channelOpened(entry);
    });
    connect(raw, &ControlChannel::textReceived, this, [this, entry, heard](const QString &text) {
        heard();
        emit messageReceived(entry, text);
    });
    connect(raw, &ControlChannel::binaryReceived, this, [this, entry, heard](const QByteArray &data) {
        heard();
        emit messageReceived(entry, data);
    });
    if (!greeting.isEmpty()) channel->sendText(greeting);
}

void DeviceSet::closeChannel(const DeviceEntryPtr &entry)
{
    if (entry->channel) entry->channel->close();
    entry->connected = false;
    entry->channel.reset();
    entry->latencyMs.reset();
}

void DeviceSet::loseChannel(const DeviceEntryPtr &entry)
{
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
    for (const DeviceEntryPtr &entry : std::as_const(_entries)) {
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
    for (const DeviceEntryPtr &entry : std::as_const(_entries)) {
        if (!entry->connected) continue;
        const qint64 ts = epochMillis(_clock->wallNow());
        if (!entry->channel) continue;
        entry->channel->sendText(ControlMessage(ControlCommandType::ping, Json{{"ts", ts}}).toText());
        // Counted only when it really leaves: text handed to a channel still connecting waits.
        if (!entry->channel->isOpen()) continue;
        if (entry->unansweredPings++ == 0) entry->firstUnansweredPingAt = _clock->now();
    }
}

void DeviceSet::closeChannels()
{
    for (const DeviceEntryPtr &entry : std::as_const(_entries))
        if (entry->channel) entry->channel->close();
}

} // namespace quenvar
