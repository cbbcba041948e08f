#include "discovery/mdns_client.h"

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

MdnsClient::MdnsClient(std::shared_ptr<Clock> clock, QObject *parent) : QObject(parent), _clock(std::move(clock)) {}

MdnsClient::~MdnsClient() { stop(); }

QCoro::Task<> MdnsClient::start()
{
    if (_socket) co_return;
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress::AnyIPv4, kPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        const QString why = socket->errorString();
        delete socket;
        throw MdnsError("mdns: cannot bind port 5353: " + why.toStdString());
    }
    // Link-local traffic: responders drop packets whose IP TTL is not 255 (RFC 6762 11).
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(255));
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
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

std::unique_ptr<MdnsLookup> MdnsClient::lookup(MdnsType type, const QString &name)
{
    if (!_socket) throw MdnsError("mdns: client not running");
    dropExpired();
    std::unique_ptr<MdnsLookup> lookup(new MdnsLookup(type, name));
    const auto kept = _kept.constFind(keyOf(type, name));
    if (kept != _kept.cend()) {
        for (const Kept &k : *kept) lookup->_pending.append(k.record);
        lookup->_ended = true;
        return lookup;
    }
    lookup->_client = this;
    _waiting.append(lookup.get());
    MdnsLookup *l = lookup.get();
    QTimer::singleShot(kLookupDuration, Qt::PreciseTimer, l, [l] { l->end(); });
    ask(type, name);
    return lookup;
}

void MdnsClient::forget(MdnsLookup *lookup) { _waiting.removeAll(lookup); }

void MdnsClient::readDatagrams()
{
    while (_socket && _socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        const QList<MdnsRecord> records = decodeMdnsResponse(datagram.data());
        if (records.isEmpty()) continue;
        // Every record is kept before any is delivered, so a reader that goes on to its next lookup
        // finds the rest of this response already kept.
        keep(records);
        const auto waiting = _waiting;
        for (const MdnsRecord &record : records) {
            if (record.ttl == 0) continue;
            const QString key = foldedName(record.name);
            for (MdnsLookup *lookup : waiting)
                if (lookup->_type == record.type && lookup->_key == key && _waiting.contains(lookup))
                    lookup->deliver(record);
        }
    }
}

// A response replaces the kept records of a name and type when it sets the cache-flush bit on them
// (the sender owns that name). Shared records, such as the PTR records that many phones send for the
// one service type, are added next to the kept ones, so one phone's answer never hides another's.
// A record sent again only gets its new TTL; one sent with TTL 0 is withdrawn.
void MdnsClient::keep(const QList<MdnsRecord> &records)
{
    dropExpired();
    const TimePoint now = _clock->now();
    QStringList order;
    QHash<QString, QList<MdnsRecord>> byKey;
    for (const MdnsRecord &record : records) {
        const QString key = keyOf(record.type, record.name);
        if (!byKey.contains(key)) order.append(key);
        byKey[key].append(record);
    }
    for (const QString &key : order) {
        const QList<MdnsRecord> &fresh = byKey[key];
        QList<Kept> &kept = _kept[key];
        for (const MdnsRecord &record : fresh)
            if (record.ttl == 0) kept.removeIf([&](const Kept &k) { return k.record.sameRecord(record); });
        const bool flush = std::any_of(fresh.begin(), fresh.end(),
                                       [](const MdnsRecord &r) { return r.ttl > 0 && r.cacheFlush; });
        if (flush) kept.clear();
        for (const MdnsRecord &record : fresh) {
            if (record.ttl == 0) continue;
            const Kept entry{record, now + std::chrono::seconds(record.ttl)};
            auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept &k) { return k.record.sameRecord(record); });
            if (same != kept.end()) *same = entry;
            else kept.append(entry);
        }
        if (kept.isEmpty()) _kept.remove(key);
    }
}

void MdnsClient::dropExpired()
{
    const TimePoint now = _clock->now();
    for (auto it = _kept.begin(); it != _kept.end();) {
        it->removeIf([now](const Kept &k) { return k.expires <= now; });
        it = it->isEmpty() ? _kept.erase(it) : std::next(it);
    }
}

void MdnsClient::ask(MdnsType type, const QString &name)
{
    const QByteArray question = encodeMdnsQuestion(type, name);
    if (question.isEmpty()) return; // not a name anyone can answer for: the lookup just runs out
    const auto interfaces = multicastInterfaces();
    // Interfaces that came up since the start (a laptop joining Wi-Fi) are joined before asking.
    joinInterfaces(interfaces);
    for (const QNetworkInterface &iface : interfaces) {
        _socket->setMulticastInterface(iface);
        _socket->writeDatagram(question, group(), kPort);
    }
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
