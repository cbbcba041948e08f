#pragma once
// Hands news from one thread to another's event loop, coalesced: at most one delivery is queued at a
// time, and it takes the news as it stands when it runs. A receiving thread that is held up (a long
// layout, a debugger) so costs one pending value, not a queue of them replayed afterwards.
#include "platform/newest_slot.h"

#include <QMetaObject>
#include <QObject>
#include <functional>

namespace quenvar {

template <class News>
class NewestHandOver {
public:
    using Deliver = std::function<void(News)>;

    // `deliver` runs on `context`'s thread; what is pending when `context` goes is dropped with it.
    NewestHandOver(QObject *context, Deliver deliver) : _context(context), _deliver(std::move(deliver)) {}
    NewestHandOver(const NewestHandOver &) = delete;
    NewestHandOver &operator=(const NewestHandOver &) = delete;

    // From any thread: `change` edits the pending news (a fresh News when none is pending), and a
    // delivery is queued unless one already is.
    template <class Change>
    void update(Change change)
    {
        if (_slot.edit(std::move(change))) QMetaObject::invokeMethod(_context, [this] { _take(); }, Qt::QueuedConnection);
    }
    // From any thread: news is pending, not delivered yet.
    bool pending() const { return _slot.holds(); }
    // News that was gathered into a delivery already pending instead of one of its own.
    quint64 coalesced() const { return _slot.skipped(); }

private:
    void _take()
    {
        if (std::optional<News> news = _slot.take()) _deliver(std::move(*news));
    }

    QObject *const _context;
    const Deliver _deliver;
    NewestSlot<News> _slot;
};

} // namespace quenvar
