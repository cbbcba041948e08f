// Frame receiver, stream control, MJPEG server and USB preparation.
// Placeholder bodies: the media work fills these in.
#include "controller/desktop_controller.h"

namespace quenvar {

QByteArray DesktopController::latestFrame() const { return {}; }
qint64 DesktopController::frameSeq() const { return 0; }
QCoro::Task<> DesktopController::startStreamNow() { co_return; }
QCoro::Task<> DesktopController::startPreview() { co_return; }
QCoro::Task<> DesktopController::stopStreamNow() { co_return; }
void DesktopController::setTransportMode(const QString &) {}
QString DesktopController::previewUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/stream.mjpg").arg(_previewHttpPort);
}
QCoro::Task<> DesktopController::prepareUsbTransport() { co_return; }
QCoro::Task<> DesktopController::_startPreviewHttpServer() { co_return; }
void DesktopController::_stopPreviewInternal(bool) {}
void DesktopController::_stopPreviewStream() {}
void DesktopController::_closePreviewServer() {}
void DesktopController::_startStoppingFrameReceiver() {}

} // namespace quenvar
