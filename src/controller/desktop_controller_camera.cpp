// The virtual camera: the PipeWire node that gives the phone's frames to every program that reads
// cameras. The user turns it on and off ("virtualCamera", on by default); while on, the node takes
// each new frame on the media thread, where the MJPEG server takes it, and does its own work on its
// own thread.
#include "controller/desktop_controller.h"

#include "media/camera_node.h"
#include "media/media_path.h"

namespace quenvar {

namespace {

const QString kVirtualCameraKey = QStringLiteral("virtualCamera");

} // namespace

void DesktopController::_initVirtualCamera()
{
    if (_prefs)
        if (auto stored = _prefs->text(kVirtualCameraKey)) _virtualCameraEnabled = *stored != QLatin1String("false");
    if (_virtualCameraEnabled) _startCameraNode();
}

void DesktopController::setVirtualCameraEnabled(bool enabled)
{
    if (_disposed || enabled == _virtualCameraEnabled) return;
    _virtualCameraEnabled = enabled;
    if (_prefs) _prefs->setText(kVirtualCameraKey, enabled ? QStringLiteral("true") : QStringLiteral("false"));
    if (enabled) _startCameraNode();
    else _stopCameraNode();
    log(QStringLiteral("camera virtual: ") + _virtualCameraStatus());
    _notify();
}

QString DesktopController::_virtualCameraStatus() const
{
    if (!_virtualCameraEnabled) return tr("desligada");
    const CameraNode::Status status = _cameraNode ? _cameraNode->status() : CameraNode::Status{};
    switch (status.state) {
    case CameraNode::State::unavailable:
        return tr("PipeWire nao encontrado");
    case CameraNode::State::waiting:
        return tr("aguardando imagem");
    case CameraNode::State::published:
        break;
    }
    if (status.consumers == 0) return tr("pronta, sem programas");
    if (status.consumers == 1) return tr("em uso por 1 programa");
    return tr("em uso por %1 programas").arg(status.consumers);
}

QString DesktopController::_virtualCameraDescription() const
{
    const DeviceEntryPtr active = activeDevice();
    const QString phone = active && !active->info.name.isEmpty() ? active->info.name : QStringLiteral("celular");
    return QStringLiteral("Quenvar: ") + phone;
}

void DesktopController::_startCameraNode()
{
    if (_cameraNode) return;
    _cameraNode = std::make_unique<CameraNode>(_virtualCameraDescription(), [this] {
        // On the node's thread: the window reads the new state on this one.
        QMetaObject::invokeMethod(this, [this] { _notify(); }, Qt::QueuedConnection);
    });
    // Without a daemon yet the node keeps trying (the state says so) and takes frames meanwhile.
    _cameraNode->start();
    _mediaPath->addSink(_cameraNode.get());
}

void DesktopController::_stopCameraNode()
{
    if (!_cameraNode) return;
    // The media thread lets go of the node before it goes.
    if (_mediaPath) _mediaPath->removeSink(_cameraNode.get());
    _cameraNode.reset();
}

} // namespace quenvar
