#pragma once
// One lookup of MdnsClient: the records of one type and name, in order, as a sequence that always
// ends. A coroutine reads it with `co_await lookup->next(limit)` until it gives none.
//
// Ownership: MdnsClient::lookup hands the lookup to the caller as a unique_ptr; the client only
// keeps a plain pointer to it while it waits for records. Destroying the lookup abandons it (the
// client forgets it at once); stopping or destroying the client ends it, and the reader then gets
// the records already delivered followed by the end.
#include "discovery/mdns_packet.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <optional>
#include <stdexcept>

namespace quenvar {

class MdnsClient;

// The limit given to next() passed without a record and without the end.
class MdnsTimeout : public std::runtime_error {
public:
    MdnsTimeout() : std::runtime_error("mdns lookup: no record in time") {}
};

class MdnsLookup : public QObject {
    Q_OBJECT
public:
    ~MdnsLookup() override;

    // The next record, or none once the sequence has ended. Throws MdnsTimeout when `limit` passes
    // while it waits. One reader at a time.
    QCoro::Task<std::optional<MdnsRecord>> next(std::chrono::milliseconds limit);

    MdnsType type() const { return _type; }
    QString name() const { return _name; }

private:
    friend class MdnsClient;
    struct Wait;

    MdnsLookup(MdnsType type, const QString &name);
    void deliver(const MdnsRecord &record);
    void end();
    void wakeReader(); // resumes the waiting reader on a later turn of the event loop
    void wakeReaderNow();

    MdnsType _type;
    QString _name;
    QString _key; // folded name, what responses are matched against
    QList<MdnsRecord> _pending;
    bool _ended = false;
    QPointer<MdnsClient> _client; // set while the client delivers to this lookup
    std::coroutine_handle<> _reader;
    quint64 _wait = 0; // counts the reader's waits, so a stale wake-up never ends a later wait
};

} // namespace quenvar
