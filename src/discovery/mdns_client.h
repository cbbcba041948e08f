#pragma once
// A multicast DNS querier (RFC 6762) for DNS-SD browsing: it keeps the records of every response it
// hears until their TTL runs out, and answers lookups from them or by asking the network once.
#include "controller/clock.h"
#include "discovery/mdns_lookup.h"
#include "discovery/mdns_packet.h"

#include <QHash>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QObject>
#include <QSet>
#include <QUdpSocket>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace quenvar {

// The client could not start, or a lookup was asked of a client that is not running.
class MdnsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MdnsClient : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 5353;
    static constexpr std::chrono::milliseconds kLookupDuration{5000};
    static QHostAddress group(); // 224.0.0.251

    // `clock` decides when kept records expire.
    explicit MdnsClient(std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~MdnsClient() override; // stops first

    // Binds 0.0.0.0:5353, shared with other responders on this machine, and joins the group on every
    // up, running, multicast-capable IPv4 interface. Throws MdnsError when the port cannot be bound.
    QCoro::Task<> start();
    // Releases the socket and ends every waiting lookup as if it had completed. Lookups asked
    // afterwards throw.
    void stop();
    bool running() const { return _socket != nullptr; }

    // The records of `type` named `name` (no trailing dot). Unexpired kept records are the whole
    // sequence; otherwise one question goes out on every interface and the sequence is the matching
    // records of the responses that arrive until kLookupDuration after this call. Throws MdnsError
    // unless running.
    std::unique_ptr<MdnsLookup> lookup(MdnsType type, const QString &name);

private:
    friend class MdnsLookup;
    struct Kept {
        MdnsRecord record;
        TimePoint expires;
    };

    void forget(MdnsLookup *lookup);
    void readDatagrams();
    void keep(const QList<MdnsRecord> &records);
    void dropExpired();
    void ask(MdnsType type, const QString &name);
    QList<QNetworkInterface> multicastInterfaces() const;
    void joinInterfaces(const QList<QNetworkInterface> &interfaces);

    std::shared_ptr<Clock> _clock;
    QUdpSocket *_socket = nullptr;    // a child; none unless running
    QSet<int> _joined;                // indexes of the interfaces the socket joined the group on
    QHash<QString, QList<Kept>> _kept; // by type and folded name, in the order received
    QList<MdnsLookup *> _waiting;     // owned by their readers; each one removes itself when it goes
};

} // namespace quenvar
