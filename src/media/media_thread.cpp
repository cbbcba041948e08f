#include "media/media_thread.h"

#include "platform/time_slice.h"

namespace quenvar {

MediaThread::MediaThread() : _anchor(new QObject)
{
    _thread.setObjectName(QStringLiteral("media"));
    _anchor->moveToThread(&_thread);
    // Runs on the thread as its loop ends: the adopted objects close their sockets where they
    // opened them.
    QObject::connect(&_thread, &QThread::finished, _anchor, &QObject::deleteLater);
    // Runs on the thread as it starts. A short slice lets it take the CPU at once from a thread of
    // the window that has just been given it, where the kernel supports that (Linux 6.12 and later);
    // its share of the CPU stays the same.
    QObject::connect(&_thread, &QThread::started, [] { requestTimeSlice(); });
    // Little work, all of it waited for by readers: ahead of the window's threads where the system
    // has priorities for ordinary threads (Windows; Linux gives them all the same one).
    _thread.start(QThread::HighPriority);
}

MediaThread::~MediaThread()
{
    _thread.quit();
    _thread.wait();
}

void MediaThread::post(std::function<void()> step)
{
    QMetaObject::invokeMethod(_anchor, std::move(step), Qt::QueuedConnection);
}

} // namespace quenvar
