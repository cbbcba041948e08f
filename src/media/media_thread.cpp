#include "media/media_thread.h"

namespace quenvar {

MediaThread::MediaThread() : _anchor(new QObject)
{
    _thread.setObjectName(QStringLiteral("media"));
    _anchor->moveToThread(&_thread);
    // Runs on the thread as its loop ends: the adopted objects close their sockets where they
    // opened them.
    QObject::connect(&_thread, &QThread::finished, _anchor, &QObject::deleteLater);
    _thread.start();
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
