#include "ui/window_priority.h"

#include "ui/thread_priority.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QRunnable>
#include <QThread>

namespace quenvar {

namespace {

// Runs on the thread that draws the window, once its graphics context exists: Mesa starts the
// software rasterizer's threads with the context, before this runs, so they are lowered by name.
void lowerDrawingThreads()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) lowerCurrentThreadPriority();
    lowerThreadsNamed(QByteArrayLiteral("llvmpipe-"));
}

} // namespace

void yieldWindowToCameraPath(QQuickWindow *window)
{
    QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window, &lowerDrawingThreads, Qt::DirectConnection);
    if (window->isSceneGraphInitialized())
        window->scheduleRenderJob(QRunnable::create(&lowerDrawingThreads), QQuickWindow::NoStage);
}

} // namespace quenvar
