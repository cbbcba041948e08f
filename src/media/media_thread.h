#pragma once
// The thread the camera path runs on, with an event loop of its own: bytes go from the phone's
// socket to the readers' sockets here, so the window's work (layout, drawing, decoding the preview)
// never delays a part. Objects handed to it live and die on it; its owner talks to them only through
// call (runs a step there and waits for it) and post (runs a step there later, in order).
//
// The owner's thread may wait for this one (call), never the other way round: what this thread
// reports goes back by queued calls, so neither thread can block the other for good.
#include <QObject>
#include <QThread>
#include <functional>
#include <type_traits>

namespace quenvar {

class MediaThread {
public:
    MediaThread();
    // Deletes every adopted object on this thread, then ends its loop and joins it: nothing of the
    // camera path runs afterwards.
    ~MediaThread();
    MediaThread(const MediaThread &) = delete;
    MediaThread &operator=(const MediaThread &) = delete;

    // Moves an object without a parent onto this thread; it is deleted here when the thread ends.
    template <class T>
    T *adopt(T *object)
    {
        object->moveToThread(&_thread);
        call([this, object] { object->setParent(_anchor); });
        return object;
    }

    // Runs `step` on this thread and waits for its result. Never call it from this thread: a
    // blocking call to itself would wait for ever on its own event loop. A debug build stops there;
    // a release build says so in the log and runs the step in place, where it would have run anyway.
    template <class F>
    auto call(F step) -> std::invoke_result_t<F>
    {
        if (isCurrent()) {
            Q_ASSERT_X(false, "MediaThread::call", "called on the media thread itself");
            qCritical("MediaThread::call on the media thread itself: the step runs in place");
            return step();
        }
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(_anchor, std::move(step), Qt::BlockingQueuedConnection);
        } else {
            R result{};
            QMetaObject::invokeMethod(
                _anchor, [&result, &step] { result = step(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    // Runs `step` on this thread later, after every call and post made before it.
    void post(std::function<void()> step);

    bool isCurrent() const { return QThread::currentThread() == &_thread; }

private:
    QThread _thread;
    QObject *_anchor; // lives on the thread; parent of every adopted object
};

} // namespace quenvar
