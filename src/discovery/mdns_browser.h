#pragma once
// DNS-SD browsing for the phones' service type over an MdnsClient. The PTR records of
// "_quenvar._tcp.local" name the instances; each instance is resolved on its own from its SRV, A and
// TXT records and reported (once per SRV record) as a DeviceInfo with the address it was found at.
//
// The browser remembers what it reported and the kept records it read it from: a browse reports
// the resolved instances again from memory and resolves only instances that are new or whose
// records changed, a few at a time, so a LAN full of strangers' instances costs a bounded amount
// of work per browse.
#include "discovery/mdns_client.h"
#include "protocol/device_info.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>

namespace quenvar {

class MdnsBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr auto kServiceType = "_quenvar._tcp.local";
    // Each wait for a record of a lookup, the first one included, may last this long; longer ends
    // the browse's wait for instances, or the resolution of the one instance that waited.
    static constexpr std::chrono::milliseconds kInactivityLimit{2000};
    // Instances resolved at the same time, and started in one turn of the event loop; the others
    // wait their turn (newest first), so a flood of instances sends a bounded number of questions
    // and never holds the loop.
    static constexpr int kMaxResolving = 8;
    // An instance that did not resolve is tried again after this many browses, doubling with each
    // failure up to kMaxRetryBrowses (about 10 minutes), or as soon as its records change.
    static constexpr int kMaxRetryBrowses = 128;

    // `address`: where the phone is, from its A record; `announcer`: the host that sent its SRV
    // record, which may be another (anyone can answer for any name).
    using Found = std::function<void(const DeviceInfo &info, const QString &address, const QString &announcer)>;

    MdnsBrowser(QPointer<MdnsClient> client, Found found, QObject *parent = nullptr);

    // One browse: reports every resolved instance again, starts resolving new and changed ones,
    // and asks the network for the service type (carrying the kept PTR records as known answers),
    // resolving instances that answer as they arrive. Ends when no PTR record has come for
    // kInactivityLimit, or when the client is gone or stopped; resolutions carry on after it.
    QCoro::Task<> browse();

    // Instances known from kept PTR records, and those among them being resolved now.
    int instanceCount() const { return int(_instances.size()); }
    int resolvingCount() const { return _resolving; }

private:
    // The kept records one resolution read, by the generation they had when it read them.
    struct Basis {
        MdnsType type;
        QString name;
        quint64 generation;
    };
    struct Report {
        DeviceInfo info;
        QString address;
        QString announcer;
    };
    struct Instance {
        enum class State { waiting, resolving, resolved, failed };
        QString name;                 // as the PTR record gave it
        State state = State::waiting;
        quint64 order = 0;            // larger: heard of later; also tells a resolution its instance
        QList<Report> reports;        // resolved: what was reported, again at each browse
        QList<Basis> basis;           // resolved or failed: what it was read from
        int failures = 0;
        int browsesToRetry = 0;
    };

    void learn(const QString &instance);
    void enqueue(const QString &key, Instance &instance);
    bool changedSince(const QList<Basis> &basis);
    void startResolving();
    void startResolvingLater();
    QCoro::Task<> resolve(QString key, quint64 order);

    QPointer<MdnsClient> _client;
    Found _found;
    QHash<QString, Instance> _instances;  // by folded instance name
    std::map<quint64, QString> _queue;    // waiting instances by order; the newest resolves first
    quint64 _orders = 0;
    int _resolving = 0;
    bool _startQueued = false;
};

} // namespace quenvar
