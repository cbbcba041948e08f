#include "discovery/mdns_lookup.h"

#include "discovery/mdns_client.h"

#include <QTimer>
#include <utility>

namespace quenvar {

// Suspends the reader until a record, the end or the limit; whichever comes first wakes it.
struct MdnsLookup::Wait {
    MdnsLookup *lookup;
    std::chrono::milliseconds limit;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> reader)
    {
        lookup->_reader = reader;
        const quint64 wait = ++lookup->_wait;
        MdnsLookup *l = lookup;
        QTimer::singleShot(limit, Qt::PreciseTimer, l, [l, wait] {
            if (l->_wait == wait) l->wakeReaderNow();
        });
    }
    void await_resume() const noexcept {}
};

MdnsLookup::MdnsLookup(MdnsType type, const QString &name)
    : _type(type), _name(name), _key(foldedName(name))
{
}

MdnsLookup::~MdnsLookup()
{
    if (_client) _client->forget(this);
}

QCoro::Task<std::optional<MdnsRecord>> MdnsLookup::next(std::chrono::milliseconds limit)
{
    if (_pending.isEmpty() && !_ended) {
        if (_reader) throw std::logic_error("mdns lookup: one reader at a time");
        co_await Wait{this, limit};
        if (_pending.isEmpty() && !_ended) throw MdnsTimeout();
    }
    if (!_pending.isEmpty()) co_return _pending.takeFirst();
    co_return std::nullopt;
}

void MdnsLookup::deliver(const MdnsRecord &record)
{
    if (_ended) return;
    _pending.append(record);
    wakeReader();
}

void MdnsLookup::end()
{
    if (_ended) return;
    _ended = true;
    if (_client) _client->forget(this);
    _client = nullptr;
    wakeReader();
}

void MdnsLookup::wakeReader()
{
    if (!_reader) return;
    // Not resumed here: the client is in the middle of handling a datagram, and the reader may
    // start new lookups or drop this one.
    const quint64 wait = _wait;
    QTimer::singleShot(0, this, [this, wait] {
        if (_wait == wait) wakeReaderNow();
    });
}

void MdnsLookup::wakeReaderNow()
{
    if (auto reader = std::exchange(_reader, {})) {
        ++_wait;
        reader.resume(); // may destroy this lookup: nothing here touches it afterwards
    }
}

} // namespace quenvar
