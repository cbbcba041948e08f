#pragma once
// Without a GPU (a virtual machine, a remote session, Xvfb) OpenGL is Mesa's software rasterizer.
// Qt Quick then redraws the whole window through it for every preview frame, tens of milliseconds
// of CPU split over every core, just when the media thread, the MJPEG readers and OBS's encoder
// need one: on two cores the readers' parts waited behind it. Qt Quick's own software renderer
// redraws only what changed (the preview's rectangle), so there the window is drawn by it.
#include <QByteArrayView>

namespace quenvar {

// Caps the software rasterizer at half the cores (at least one), unless LP_NUM_THREADS is set
// already (the user's choice stands). To be called before the first window is shown; drivers
// with a GPU ignore it. The cap is this process's alone: programs it starts (a browser) get none.
void limitSoftwareRasterizerThreads();

// Whether an OpenGL renderer's name (GL_RENDERER) is a rasterizer on the CPU rather than a GPU.
bool isSoftwareRasterizer(QByteArrayView glRenderer);

// Where Qt Quick would draw with OpenGL and OpenGL has no GPU behind it (or none at all), makes
// Qt Quick draw every window in software. The user's QT_QUICK_BACKEND or
// QSG_RHI_BACKEND stands. To be called once the QGuiApplication exists, before the first window.
void drawInSoftwareWithoutGpu();

} // namespace quenvar
