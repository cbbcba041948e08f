#include "ui/window_priority.h"

#include "platform/thread_priority.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <memory>
#include <mutex>

namespace quenvar {

namespace {

// Runs on the thread that draws the window, once its graphics context exists: Mesa starts the
// software rasterizer's threads with the context, before this runs, so they are lowered by name.
void lowerDrawingThreads()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) lowerCurrentThreadPriority();
    lowerThreadsNamed(QByteArrayLiteral("llvmpipe-"));
}

// Qt splits large image scaling and the drawing of a scaled image (the preview, drawn in software)
// over its global thread pool, whose threads would run at the GUI thread's priority. The app gives
// the pool nothing else, so its threads are window threads: all of them are started now, each
// lowered from inside, and kept (a thread made later would start at the usual priority).
void lowerImageThreadPool()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    struct Gate {
        QSemaphore lowered, release;
    };
    auto gate = std::make_shared<Gate>();
    // Each task holds its thread until every one is lowered, so each lands on a thread of its own.
    for (int i = 0; i < threads; ++i)
        pool->start([gate] {
            lowerCurrentThreadPriority();
            gate->lowered.release();
            gate->release.acquire();
        });
    // Bounded: were the pool busy elsewhere, the window must still come up.
    gate->lowered.tryAcquire(threads, 2000);
    gate->release.release(threads);
}

} // namespace

void yieldWindowToCameraPath(QQuickWindow *window)
{
    static std::once_flag poolLowered;
    std::call_once(poolLowered, lowerImageThreadPool);
    QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window, &lowerDrawingThreads, Qt::DirectConnection);
    if (window->isSceneGraphInitialized())
        window->scheduleRenderJob(QRunnable::create(&lowerDrawingThreads), QQuickWindow::NoStage);
}

} // namespace quenvar
