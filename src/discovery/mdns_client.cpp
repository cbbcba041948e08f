#include "discovery/mdns_client.h"

#include <string>
#include <QNetworkDatagram>
#include <QVariant>
#include <QTimer>
#include <algorithm>

namespace quenvar {

namespace {

QString keyOf(MdnsType type, const QString &name)
{
    return QString::number(quint16(type)) + QLatin1Char(' ') + foldedName(name);
}

} // namespace

QHostAddress MdnsClient::group() { return QHostAddress(QStringLiteral("224.0.0.251")); }

MdnsClient::MdnsClient(std::shared_ptr<Clock> clock, QObject *parent) : QObject(parent), _clock(std::move(clock))
{
    _expiryTimer.setSingleShot(true);
    connect(&_expiryTimer, &QTimer::timeout, this, &MdnsClient::expireDue);
}

MdnsClient::~MdnsClient() { stop(); }

QCoro::Task<> MdnsClient::start()
{
    if (_socket) co_return;
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress::AnyIPv4, _port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        const QString why = socket->errorString();
        delete socket;
        throw MdnsError("mdns: cannot bind port " + std::to_string(_port) + ": " + why.toStdString());
    }
    // Link-local traffic: responders drop packets whose IP TTL is not 255 (RFC 6762 11).
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(255));
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
    // The system may grant less (Linux caps it at net.core.rmem_max); whatever it grants is used.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(kReceiveBufferBytes));
    connect(socket, &QUdpSocket::readyRead, this, &MdnsClient::readDatagrams);
    _socket = socket;
    joinInterfaces(multicastInterfaces());
}

void MdnsClient::stop()
{
    if (_socket) {
        _socket->close();
        _socket->deleteLater();
        _socket = nullptr;
    }
    _joined.clear();
    const auto waiting = std::exchange(_waiting, {});
    for (MdnsLookup *lookup : waiting) {
        lookup->_client = nullptr;
        lookup->end();
    }
}

std::unique_ptr<MdnsLookup> MdnsClient::lookup(MdnsType type, const QString &name, Ask ask)
{
    if (!_socket) throw MdnsError("mdns: client not running");
    expireDue();
    const TimePoint now = _clock->now();
    std::unique_ptr<MdnsLookup> lookup(new MdnsLookup(type, name));
    const QString key = keyOf(type, name);
    const auto entry = _entries.find(key);
    if (entry != _entries.end()) {
        lookup->_pending = keptOf(*entry, now, false);
        if (ask == Ask::unlessKept && !entry->wanted) {
            for (auto k = entry->records.begin(); k != entry->records.end(); ++k)
                _ages.erase(ageOf(key, *entry, k.key(), *k));
            entry->wanted = true;
            for (auto k = entry->records.begin(); k != entry->records.end(); ++k) {
                _ages.insert(ageOf(key, *entry, k.key(), *k));
                planRefresh(key, k.key(), *k, true, now);
            }
        }
    }
    if (!lookup->_pending.isEmpty() && ask == Ask::unlessKept) {
        lookup->_ended = true;
        return lookup;
    }
    lookup->_client = this;
    _waiting.append(lookup.get());
    MdnsLookup *l = lookup.get();
    QTimer::singleShot(kLookupDuration, Qt::PreciseTimer, l, [l] { l->end(); });
    this->ask(type, name, entry != _entries.end() ? keptOf(*entry, now, true) : QList<MdnsRecord>{});
    return lookup;
}

QList<MdnsRecord> MdnsClient::kept(MdnsType type, const QString &name)
{
    expireDue();
    const auto entry = _entries.constFind(keyOf(type, name));
    return entry == _entries.cend() ? QList<MdnsRecord>{} : keptOf(*entry, _clock->now(), false);
}

quint64 MdnsClient::generation(MdnsType type, const QString &name)
{
    expireDue();
    return _entries.value(keyOf(type, name)).generation;
}

void MdnsClient::forget(MdnsLookup *lookup) { _waiting.removeAll(lookup); }

void MdnsClient::readDatagrams()
{
    // Read only here: once a datagram was read, Qt signals readyRead again on the next turn while
    // others wait, so the budget just returns. A read from anywhere else leaves Qt's read notifier
    // off with a datagram waiting, and the socket deaf for good.
    for (int budget = kDatagramsPerTurn; budget > 0 && _socket && _socket->hasPendingDatagrams(); --budget) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        QList<MdnsRecord> records = decodeMdnsResponse(datagram.data());
        for (MdnsRecord &record : records) record.sender = datagram.senderAddress();
        if (!records.isEmpty()) take(records);
    }
}

namespace {

// What keeping a record costs: its texts (UTF-16) and bytes, its identity, which serves as its key in
// three indexes (implicitly shared, so counted once), and a fixed share for the bookkeeping around it.
qsizetype recordCost(const MdnsRecord &record, const QString &identity)
{
    qsizetype bytes = 256 + 2 * (record.name.size() + record.target.size() + identity.size());
    for (const QByteArray &s : record.strings) bytes += s.size();
    return bytes;
}

qsizetype txtBytes(const MdnsRecord &record)
{
    qsizetype bytes = 0;
    for (const QByteArray &s : record.strings) bytes += 1 + s.size();
    return bytes;
}

} // namespace

// Keeps the records of one response, then hands the ones kept to the lookups waiting for them (so a
// reader that goes on to its next lookup finds the rest of this response already kept).
//
// Records unique to one host (SRV, TXT, A) sent with the cache-flush bit replace the kept records
// of their name and type (RFC 6762 10.2). The PTR records of a service type are shared by every
// phone, so their cache-flush bit is ignored: one host's answer never wipes another's. Records
// kept beside each other are read newest first. A record sent with TTL 0 is withdrawn.
void MdnsClient::take(const QList<MdnsRecord> &records)
{
    expireDue();
    const TimePoint now = _clock->now();
    QStringList order;
    QHash<QString, QList<MdnsRecord>> byKey;
    QHash<QString, QList<int>> indexes; // each record's place in the response
    for (int i = 0; i < records.size(); ++i) {
        const QString key = keyOf(records[i].type, records[i].name);
        if (!byKey.contains(key)) order.append(key);
        byKey[key].append(records[i]);
        indexes[key].append(i);
    }
    ++_responses;
    QList<MdnsRecord> fresh;
    for (const QString &key : order) {
        const QList<MdnsRecord> &group = byKey[key];
        const bool asked = answersOurQuestion(key, now);
        auto entry = _entries.find(key);
        if (entry != _entries.end()) {
            for (const MdnsRecord &record : group)
                if (record.ttl == 0) remove(key, *entry, record.identity());
            const bool flush = group.first().type != MdnsType::PTR &&
                               std::any_of(group.begin(), group.end(),
                                           [](const MdnsRecord &r) { return r.ttl > 0 && r.cacheFlush; });
            if (flush) {
                QSet<QString> sent;
                for (const MdnsRecord &record : group)
                    if (record.ttl > 0) sent.insert(record.identity());
                const QStringList identities = entry->records.keys();
                for (const QString &identity : identities)
                    if (!sent.contains(identity)) remove(key, *entry, identity);
            }
        }
        for (qsizetype i = 0; i < group.size(); ++i) {
            const MdnsRecord &record = group[i];
            if (record.ttl == 0) continue;
            if (record.type == MdnsType::TXT && txtBytes(record) > kMaxTxtBytes) continue; // not a phone's
            // Answering a lookup of ours for this very name: that lookup will read it.
            if (entry == _entries.end()) entry = _entries.insert(key, Entry{record.type, record.name, {}, 0, asked});
            if (auto kept = admit(key, *entry, record, indexes[key][i], now, asked)) fresh.append(*kept);
        }
        if (entry != _entries.end() && entry->records.isEmpty()) _entries.erase(entry);
    }
    // Evictions may have emptied other entries; they go once nothing holds an iterator into the table.
    for (const QString &key : std::exchange(_evictedFrom, {}))
        if (const auto entry = _entries.find(key); entry != _entries.end() && entry->records.isEmpty()) _entries.erase(entry);
    expireDue(); // arms the timer for what was just kept

    const auto waiting = _waiting;
    for (const MdnsRecord &record : fresh) {
        const QString name = foldedName(record.name);
        for (MdnsLookup *lookup : waiting)
            if (lookup->_type == record.type && lookup->_key == name && _waiting.contains(lookup))
                lookup->deliver(record);
    }
}

// Keeps one record of a response in `entry` (of key `key`), the `index`th of the response: a new
// one if there is room, or a record already kept sent again, which takes the new TTL and the place
// of this response. The record as kept, or none if it was dropped.
std::optional<MdnsRecord> MdnsClient::admit(const QString &key, Entry &entry, const MdnsRecord &record, int index,
                                            TimePoint now, bool asked)
{
    using std::chrono::seconds;
    quint32 ttl = std::min<quint32>(record.ttl, quint32(kMaxTtl.count()));
    if (!asked) ttl = std::min<quint32>(ttl, quint32(kUnaskedTtl.count()));
    const TimePoint expires = now + seconds(ttl);
    const QString identity = record.identity();
    auto kept = entry.records.find(identity);
    if (kept == entry.records.end()) {
        const qsizetype cost = recordCost(record, identity);
        if (_count >= kMaxRecords && !makeRoom(asked, now)) return std::nullopt;
        while (_bytes + cost > kMaxCacheBytes)
            if (!makeRoom(asked, now)) return std::nullopt;
        kept = entry.records.insert(identity, Kept{record, now, _responses, expires});
        kept->ownTtl = asked;
        ++_count;
        _bytes += cost;
        _expiries.insert({expires, key, identity});
        _ages.insert(ageOf(key, entry, identity, *kept));
        entry.generation = ++_changes;
    } else if (asked || expires > kept->expires) {
        // An unasked copy never shortens what an answer gave.
        _expiries.erase({kept->expires, key, identity});
        _ages.erase(ageOf(key, entry, identity, *kept));
        kept->received = now;
        kept->arrival = _responses;
        kept->expires = expires;
        kept->record = record;
        kept->ownTtl = asked;
        _expiries.insert({expires, key, identity});
        _ages.insert(ageOf(key, entry, identity, *kept));
    } else {
        ttl = kept->record.ttl;
    }
    kept->record.ttl = ttl;
    planRefresh(key, identity, *kept, entry.wanted, now);
    if (kept->response != _responses && entry.records.size() > 1) entry.generation = ++_changes;
    kept->response = _responses;
    kept->index = index;
    return kept->record;
}

bool MdnsClient::answersOurQuestion(const QString &key, TimePoint now) const
{
    const auto sent = _asked.constFind(key);
    return sent != _asked.cend() && now - *sent <= kAnswerWindow;
}

MdnsClient::Age MdnsClient::ageOf(const QString &key, const Entry &entry, const QString &identity, const Kept &kept)
{
    return {kept.ownTtl ? 1 : entry.wanted ? 2 : 0, kept.arrival, key, identity};
}

// Evicts the first record of the eviction order that a new record may take the place of: one that
// is unasked and unread; for a record that answers a question of ours, an asked one too. Unasked
// records a lookup read are never evicted: in use, they are asked for before their 20 s run out.
// False when none may go.
bool MdnsClient::makeRoom(bool asked, TimePoint now)
{
    noteFull(now);
    // Every kept record is filed once in _ages (admit, remove and lookup keep them in step).
    if (_ages.empty() || std::get<0>(*_ages.begin()) > (asked ? 1 : 0)) return false;
    const auto [rank, arrival, key, identity] = *_ages.begin();
    const auto entry = _entries.find(key);
    if (entry == _entries.end()) {
        _ages.erase(_ages.begin());
        return false;
    }
    remove(key, *entry, identity);
    _evictedFrom.append(key);
    return true;
}

void MdnsClient::remove(const QString &key, Entry &entry, const QString &identity)
{
    const auto kept = entry.records.constFind(identity);
    if (kept == entry.records.cend()) return;
    _expiries.erase({kept->expires, key, identity});
    _ages.erase({kept->ownTtl, kept->arrival, key, identity});
    if (kept->refresh) _refreshes.erase({*kept->refresh, key, identity});
    _bytes -= recordCost(kept->record, identity);
    entry.records.erase(kept);
    --_count;
    entry.generation = ++_changes;
}

// Drops the records whose time has come, soonest first, and sets the timer for the next one; costs
// nothing when none is due.
void MdnsClient::expireDue()
{
    const TimePoint now = _clock->now();
    while (!_expiries.empty() && std::get<0>(*_expiries.begin()) <= now) {
        const auto [when, key, identity] = *_expiries.begin();
        const auto entry = _entries.find(key);
        if (entry == _entries.end() || !entry->records.contains(identity)) {
            _expiries.erase(_expiries.begin()); // filed for a record already gone; never left behind
            continue;
        }
        remove(key, *entry, identity);
        if (entry->records.isEmpty()) _entries.erase(entry);
    }
    QSet<QString> refresh;
    while (!_refreshes.empty() && std::get<0>(*_refreshes.begin()) <= now) {
        const auto [when, key, identity] = *_refreshes.begin();
        _refreshes.erase(_refreshes.begin());
        const auto entry = _entries.find(key);
        if (entry == _entries.end()) continue;
        const auto kept = entry->records.find(identity);
        if (kept == entry->records.end() || kept->refresh != when) continue;
        kept->refresh.reset();
        planRefresh(key, identity, *kept, entry->wanted, now);
        refresh.insert(key);
    }
    if (_socket)
        for (const QString &key : refresh) {
            const Entry &entry = _entries[key];
            ask(entry.type, entry.name, keptOf(entry, now, true));
        }

    std::optional<TimePoint> next;
    if (!_expiries.empty()) next = std::get<0>(*_expiries.begin());
    if (!_refreshes.empty() && (!next || std::get<0>(*_refreshes.begin()) < *next))
        next = std::get<0>(*_refreshes.begin());
    if (!next) {
        _expiryTimer.stop();
        return;
    }
    using namespace std::chrono;
    const auto wait = ceil<milliseconds>(*next - now);
    _expiryTimer.start(int(std::clamp<milliseconds::rep>(wait.count(), 0, duration_cast<milliseconds>(hours(1)).count())));
}

// Files the next time `kept` is asked for again: the first of kRefreshAt still ahead, if its entry
// is wanted; none otherwise.
void MdnsClient::planRefresh(const QString &key, const QString &identity, Kept &kept, bool wanted, TimePoint now)
{
    if (kept.refresh) _refreshes.erase({*kept.refresh, key, identity});
    kept.refresh.reset();
    if (!wanted) return;
    const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(kept.expires - kept.received);
    for (const double fraction : kRefreshAt) {
        const TimePoint at = kept.received + std::chrono::duration_cast<std::chrono::microseconds>(lifetime * fraction);
        if (at > now) {
            kept.refresh = at;
            _refreshes.insert({at, key, identity});
            return;
        }
    }
}

QList<MdnsRecord> MdnsClient::keptOf(const Entry &entry, TimePoint now, bool asKnownAnswers) const
{
    QList<const Kept *> live;
    for (const Kept &k : entry.records)
        if (k.expires > now) live.append(&k);
    std::sort(live.begin(), live.end(), [](const Kept *a, const Kept *b) {
        return a->response != b->response ? a->response > b->response : a->index < b->index;
    });
    QList<MdnsRecord> out;
    for (const Kept *k : live) {
        if (!asKnownAnswers) {
            out.append(k->record);
            continue;
        }
        // Only records with more than half their TTL left may be named as known (RFC 6762 7.1).
        MdnsRecord known = k->record;
        known.ttl = quint32(std::chrono::duration_cast<std::chrono::seconds>(k->expires - now).count());
        if (quint64(known.ttl) * 2 > k->record.ttl) out.append(known);
    }
    return out;
}

void MdnsClient::ask(MdnsType type, const QString &name, const QList<MdnsRecord> &knownAnswers)
{
    const QByteArray question = encodeMdnsQuestion(type, name, knownAnswers, kMaxQuestionBytes);
    if (question.isEmpty()) return; // not a name anyone can answer for: the lookup just runs out
    const TimePoint now = _clock->now();
    // Our own questions are few (one per lookup); forgetting the stale ones keeps the table small.
    if (_asked.size() > 256) _asked.removeIf([&](const auto &it) { return now - it.value() > kAnswerWindow; });
    _asked.insert(keyOf(type, name), now);
    const auto interfaces = multicastInterfaces();
    // Interfaces that came up since the start (a laptop joining Wi-Fi) are joined before asking.
    joinInterfaces(interfaces);
    for (const QNetworkInterface &iface : interfaces) {
        _socket->setMulticastInterface(iface);
        _socket->writeDatagram(question, group(), _port);
    }
}

void MdnsClient::noteFull(TimePoint now)
{
    if (!_fullLog.allow(now)) return;
    emit note(QStringLiteral("mdns: cache cheio (limite de %1 registros ou %2 MiB); os mais antigos dao lugar aos novos")
                  .arg(kMaxRecords)
                  .arg(kMaxCacheBytes / (1024 * 1024)));
}

QList<QNetworkInterface> MdnsClient::multicastInterfaces() const
{
    QList<QNetworkInterface> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            !(flags & QNetworkInterface::CanMulticast))
            continue;
        const auto entries = iface.addressEntries();
        if (std::any_of(entries.begin(), entries.end(), [](const QNetworkAddressEntry &e) {
                return e.ip().protocol() == QAbstractSocket::IPv4Protocol;
            }))
            out.append(iface);
    }
    return out;
}

void MdnsClient::joinInterfaces(const QList<QNetworkInterface> &interfaces)
{
    QSet<int> present;
    for (const QNetworkInterface &iface : interfaces) {
        present.insert(iface.index());
        if (!_joined.contains(iface.index()) && _socket->joinMulticastGroup(group(), iface))
            _joined.insert(iface.index());
    }
    _joined.intersect(present); // one that went down is joined again when it comes back
}

} // namespace quenvar
