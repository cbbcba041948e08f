#pragma once
// A multicast DNS querier (RFC 6762) for DNS-SD browsing: it keeps the records of the responses it
// hears until their TTL runs out, and answers lookups from them or by asking the network.
//
// Everything it hears may come from a hostile host on the LAN, so what it keeps is bounded in
// count and time, expiry runs from a timer in order of expiry, and no step walks the whole cache.
#include "platform/clock.h"
#include "platform/log_throttle.h"
#include "discovery/mdns_lookup.h"
#include "discovery/mdns_packet.h"

#include <QHash>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

namespace quenvar {

// The client could not start, or a lookup was asked of a client that is not running.
class MdnsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MdnsClient : public QObject {
    Q_OBJECT
public:
    // Where every mDNS querier and responder listens and sends (RFC 6762).
    static constexpr quint16 kPort = 5353;
    static constexpr std::chrono::milliseconds kLookupDuration{5000};
    // A LAN holds a few phones of four records each; beyond this it is a flood. A full cache makes
    // room for a new record by evicting the oldest record nobody asked for and no lookup read; a
    // record that answers a question of ours may also evict the oldest asked one. A burst heard
    // once never keeps a phone's answer out, and never pushes out unasked records being resolved.
    static constexpr int kMaxRecords = 1024;
    // A phone's TXT record holds four short keys. A larger one is not a phone's, and is dropped as
    // it comes: a record may be 64 KB, so a count alone would let a flood hold hundreds of MB.
    static constexpr qsizetype kMaxTxtBytes = 4096;
    // And the cache as a whole holds at most this much (records as kept, with their keys); beyond
    // it, room is made as for the count.
    static constexpr qsizetype kMaxCacheBytes = 2 * 1024 * 1024;
    // TTLs on the wire reach 136 years; a flood sent once must not stay for longer than this.
    static constexpr std::chrono::seconds kMaxTtl{7200};
    // Records that answer no question of ours (announcements, anyone's chatter, and the records a
    // response carries beside its answer) are kept this long at most; a phone that matters is asked
    // at the next browse and answers with its own TTL.
    static constexpr std::chrono::seconds kUnaskedTtl{20};
    // A record counts as answering our question when its own type and name were asked this soon
    // before it came (responders answer within 20 to 500 ms, RFC 6762 6). Decided record by record:
    // one asked record does not vouch for the rest of its response.
    static constexpr std::chrono::milliseconds kAnswerWindow{1000};
    // Room in the kernel for a burst of a few hundred responses between two turns of the loop.
    static constexpr int kReceiveBufferBytes = 1 << 20;
    // Datagrams read in one readyRead; the rest wait for the next one, which Qt signals on the next
    // turn of the event loop while datagrams wait, so timers and the window keep running during a
    // flood.
    static constexpr int kDatagramsPerTurn = 64;
    // A question with its known answers fits one Ethernet frame (RFC 6762 17).
    static constexpr qsizetype kMaxQuestionBytes = 1472;
    // Records a lookup read are asked for again at these fractions of their lifetime (RFC 6762
    // 5.2), so a phone in use never drops out of the cache: one heard unasked (kept 20 s) thus takes
    // its owner's TTL from the answer, and one a host made up runs out.
    static constexpr double kRefreshAt[] = {0.80, 0.90};

    // When a lookup asks the network.
    enum class Ask {
        unlessKept, // only when no record of its type and name is kept
        always,     // every time, carrying the kept records as known answers
    };

    static QHostAddress group(); // 224.0.0.251

    // `clock` decides when kept records expire.
    explicit MdnsClient(std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~MdnsClient() override; // stops first

    // Binds 0.0.0.0 on its port (5353), shared with other responders on this machine, and joins the group on every
    // up, running, multicast-capable IPv4 interface. Throws MdnsError when the port cannot be bound.
    QCoro::Task<> start();
    // Releases the socket and ends every waiting lookup as if it had completed. Lookups asked
    // afterwards throw.
    void stop();
    bool running() const { return _socket != nullptr; }
    // The port to bind and to ask on (kPort unless set), before start(): tests that run side by side
    // each hear only their own responders.
    void setPort(quint16 port) { _port = port; }

    // The records of `type` named `name` (no trailing dot): the unexpired kept ones first (in the
    // order of kept()); then, if the network is asked (see Ask), the matching records of the responses that
    // arrive until kLookupDuration after this call.
    // Throws MdnsError unless running.
    std::unique_ptr<MdnsLookup> lookup(MdnsType type, const QString &name, Ask ask = Ask::unlessKept);

    // The unexpired kept records of `type` named `name`: those of the newest response first, in
    // the order that response gave them.
    QList<MdnsRecord> kept(MdnsType type, const QString &name);
    // Changes whenever the kept records of `type` and `name` change: one added, withdrawn, expired
    // or replaced, or, where several are kept, one sent again (their order may change). The one
    // record of a name sent again only takes its new TTL.
    quint64 generation(MdnsType type, const QString &name);
    int keptCount() const { return _count; }
    // What the kept records cost, as counted against kMaxCacheBytes.
    qsizetype keptBytes() const { return _bytes; }

signals:
    // A line for the log, in the words the user reads.
    void note(const QString &text);

private:
    friend class MdnsLookup;
    struct Kept {
        MdnsRecord record;          // its ttl is the one kept (capped or shortened)
        TimePoint received;         // when it was last sent to us
        quint64 arrival = 0;        // the response that set its TTL: larger is newer
        TimePoint expires;
        quint64 response = 0;       // which response last sent it: larger is newer
        int index = 0;              // its place in that response
        bool ownTtl = false;        // kept with its owner's TTL (it answered a question of ours)
        std::optional<TimePoint> refresh; // when it is asked for again, as filed in _refreshes
    };
    struct Entry {
        MdnsType type = MdnsType::A;
        QString name;
        QHash<QString, Kept> records; // by MdnsRecord::identity
        quint64 generation = 0;
        bool wanted = false;          // a lookup read it: its records are refreshed
    };
    using Expiry = std::tuple<TimePoint, QString, QString>; // when, entry key, record identity
    // The order a full cache evicts in: by rank (0 unasked and unread, 1 asked, 2 unasked and read
    // by a lookup: never evicted), then oldest first.
    using Age = std::tuple<int, quint64, QString, QString>; // rank, arrival, entry key, identity
    static Age ageOf(const QString &key, const Entry &entry, const QString &identity, const Kept &kept);

    void forget(MdnsLookup *lookup);
    void readDatagrams();
    void take(const QList<MdnsRecord> &records);
    std::optional<MdnsRecord> admit(const QString &key, Entry &entry, const MdnsRecord &record, int index,
                                    TimePoint now, bool asked);
    bool answersOurQuestion(const QString &key, TimePoint now) const;
    bool makeRoom(bool asked, TimePoint now);
    void remove(const QString &key, Entry &entry, const QString &identity);
    void planRefresh(const QString &key, const QString &identity, Kept &kept, bool wanted, TimePoint now);
    void expireDue();
    QList<MdnsRecord> keptOf(const Entry &entry, TimePoint now, bool asKnownAnswers) const;
    void ask(MdnsType type, const QString &name, const QList<MdnsRecord> &knownAnswers);
    void noteFull(TimePoint now);
    QList<QNetworkInterface> multicastInterfaces() const;
    void joinInterfaces(const QList<QNetworkInterface> &interfaces);

    std::shared_ptr<Clock> _clock;
    quint16 _port = kPort;
    QUdpSocket *_socket = nullptr;    // a child; none unless running
    QSet<int> _joined;                // indexes of the interfaces the socket joined the group on
    QHash<QString, Entry> _entries;   // by type and folded name
    std::set<Expiry> _expiries;       // one per kept record, soonest first
    std::set<Expiry> _refreshes;      // one per kept record that is refreshed, soonest first
    std::set<Age> _ages;              // one per kept record, first to be evicted first
    QStringList _evictedFrom;         // keys of entries an eviction may have left empty
    QTimer _expiryTimer;              // fires at the soonest expiry or refresh
    int _count = 0;                   // records kept, over all entries
    qsizetype _bytes = 0;             // their cost, as recordCost counts it
    quint64 _changes = 0;             // source of generations: only grows
    quint64 _responses = 0;           // responses taken so far
    QHash<QString, TimePoint> _asked; // by type and folded name: when our last question went out
    LogThrottle _fullLog{std::chrono::minutes(1)}; // a full cache is noted at most once a minute
    QList<MdnsLookup *> _waiting;     // owned by their readers; each one removes itself when it goes
};

} // namespace quenvar
