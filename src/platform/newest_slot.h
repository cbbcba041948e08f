#pragma once
// The newest value handed from one thread to another, and nothing older: a value put while the last
// one is still untaken replaces it, and counts as skipped. Every place that hands a newest frame on
// uses it: the media thread's news to the window (NewestHandOver), each frame to the virtual camera,
// and the preview's frames to their decoder and back.
#include <QtGlobal>
#include <mutex>
#include <optional>

namespace quenvar {

template <class T>
class NewestSlot {
public:
    // True when the slot was empty: the taker may need waking.
    bool put(T value)
    {
        return edit([&](T &slot) { slot = std::move(value); });
    }
    // Edits the untaken value in place (a fresh one when there is none), for news that gathers
    // changes; true when the slot was empty.
    template <class Change>
    bool edit(Change change)
    {
        std::lock_guard guard(_lock);
        const bool wasEmpty = !_value.has_value();
        if (wasEmpty) _value.emplace();
        else ++_skipped;
        change(*_value);
        return wasEmpty;
    }
    std::optional<T> take()
    {
        std::optional<T> out;
        std::lock_guard guard(_lock);
        out.swap(_value);
        return out;
    }
    bool holds() const
    {
        std::lock_guard guard(_lock);
        return _value.has_value();
    }
    // Values replaced (or edited again) before anyone took them.
    quint64 skipped() const
    {
        std::lock_guard guard(_lock);
        return _skipped;
    }

private:
    mutable std::mutex _lock;
    std::optional<T> _value;
    quint64 _skipped = 0;
};

} // namespace quenvar
