#pragma once
// Hands news from one thread to another's event loop, coalesced: at most one delivery is queued at a
// time, and it takes the news as it stands when it runs. A receiving thread that is held up (a long
// layout, a debugger) so costs one pending value, not a queue of them replayed afterwards.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>
#include <optional>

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
        {
            std::lock_guard guard(_lock);
            if (!_pending) _pending.emplace();
            change(*_pending);
            if (_queued) return;
            _queued = true;
        }
        QMetaObject::invokeMethod(_context, [this] { _take(); }, Qt::QueuedConnection);
    }

private:
    void _take()
    {
        std::optional<News> news;
        {
            std::lock_guard guard(_lock);
            news.swap(_pending);
            _queued = false;
        }
        if (news) _deliver(std::move(*news));
    }

    QObject *const _context;
    const Deliver _deliver;
    std::mutex _lock;
    std::optional<News> _pending;
    bool _queued = false;
};

} // namespace quenvar
