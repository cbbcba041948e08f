#pragma once
// The window's drawing gives way to the camera path: its scene graph render thread, the software
// rasterizer's threads that drawing starts, and Qt's thread pool that scales images, run at the
// window threads' lower priority (platform/thread_priority.h). The preview's decode worker lowers itself.
class QQuickWindow;

namespace quenvar {

// Applies to the window's render thread each time its scene graph is set up (also when it already
// is). With a render loop on the GUI thread only the rasterizer's threads are lowered: the GUI thread
// runs the controller.
void yieldWindowToCameraPath(QQuickWindow *window);

} // namespace quenvar
