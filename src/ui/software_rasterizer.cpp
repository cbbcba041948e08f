#include "ui/software_rasterizer.h"

#include "platform/process_runner.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QThread>
#include <algorithm>

namespace quenvar {

void limitSoftwareRasterizerThreads()
{
    // Mesa's llvmpipe reads it when the first OpenGL context is made.
    static constexpr char kThreads[] = "LP_NUM_THREADS";
    if (qEnvironmentVariableIsSet(kThreads)) return;
    setVariableForThisProcessOnly(kThreads, QByteArray::number(std::max(1, QThread::idealThreadCount() / 2)));
}

bool isSoftwareRasterizer(QByteArrayView glRenderer)
{
    // Mesa's (llvmpipe, softpipe, the old swrast), Google's SwiftShader, Windows' own without a
    // driver, and the one macOS falls back to.
    static constexpr const char *kNames[] = {"llvmpipe", "softpipe", "software rasterizer", "swiftshader",
                                             "gdi generic", "apple software renderer"};
    const QByteArray name = glRenderer.toByteArray().toLower();
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char *n) { return name.contains(n); });
}

namespace {

// The renderer's name of a throwaway OpenGL context; empty when none can be made.
QByteArray openGlRenderer()
{
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

} // namespace

void drawInSoftwareWithoutGpu()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN) // there Qt Quick draws with Direct3D or Metal, not OpenGL
    const QByteArray renderer = openGlRenderer();
    if (renderer.isEmpty() || isSoftwareRasterizer(renderer)) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#endif
}

} // namespace quenvar
