#include "ui/window_priority.h"

#include "platform/time_slice.h"
#include "ui/thread_priority.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QRunnable>
#include <QThread>

namespace quenvar {

namespace {

// Runs on the thread that draws the window, once its graphics context exists: Mesa starts the
// software rasterizer's threads with the context, before this runs, so they are lowered by name.
// Where the GUI thread draws (in software, without a GPU), it keeps its priority, as it runs the
// controller, but takes the short time slice: a frame that arrives while it draws is read at once,
// not at the next scheduler tick.
void lowerDrawingThreads()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        lowerCurrentThreadPriority();
    else
        requestTimeSlice();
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
