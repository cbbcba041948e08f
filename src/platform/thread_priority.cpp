#include "platform/thread_priority.h"

#include "platform/time_slice.h"

#include <QThread>

#ifdef Q_OS_LINUX
#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quenvar {

#ifdef Q_OS_LINUX

namespace {

// Linux keeps a nice value per thread: setpriority on a task id changes that thread alone. The short
// slice goes with it: a lowered thread that has just been given the CPU would otherwise keep it for
// a whole usual slice against the camera path waking up, and the kernel looks again only at its
// next tick (4 ms at 250 Hz).
void lowerThread(pid_t tid, int nice)
{
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno != 0) return; // gone
    if (now < nice) ::setpriority(PRIO_PROCESS, id_t(tid), nice); // never raise
    requestTimeSlice(tid);
}

} // namespace

void lowerCurrentThreadPriority(int nice) { lowerThread(::gettid(), nice); }

void lowerThreadsNamed(const QByteArray &namePrefix)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readLine().startsWith(namePrefix)) lowerThread(pid_t(tid.toInt()), kWindowThreadNice);
    }
}

qint64 currentSystemThreadId() { return ::gettid(); }

std::optional<int> threadNiceValue(qint64 systemThreadId)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(systemThreadId));
    if (errno != 0) return std::nullopt;
    return nice;
}

#else

void lowerCurrentThreadPriority(int nice)
{
    if (QThread *thread = QThread::currentThread())
        thread->setPriority(nice >= kLowestThreadNice ? QThread::IdlePriority : QThread::LowestPriority);
}

void lowerThreadsNamed(const QByteArray &) {}

qint64 currentSystemThreadId() { return qint64(reinterpret_cast<quintptr>(QThread::currentThreadId())); }

std::optional<int> threadNiceValue(qint64) { return std::nullopt; }

#endif

} // namespace quenvar
