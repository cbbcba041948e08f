#include "ui/frame_view.h"

#include "ui/frame_decoder.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace quenvar {

FrameView::FrameView(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void FrameView::setFrame(const QByteArray &frame)
{
    // Buffers are immutable and shared: the same data pointer is the same frame, which we still
    // hold, so a new frame can never reuse its address. No byte comparison needed.
    if (frame.constData() == _frame.constData() && frame.size() == _frame.size()) return;
    _frame = frame;
    emit frameChanged();
    if (_frame.isEmpty()) {
        _clear();
        return;
    }
    _frameDirty = true;
    _scheduleDecode();
}

void FrameView::_scheduleDecode()
{
    // Once per event-loop turn, after every frame handed in during it, so only the newest is
    // decoded. Not through a polish: a polish makes the window draw a frame of its own, a whole
    // redraw that shows nothing new; the decoded image brings the one redraw needed.
    if (_decodeScheduled) return;
    _decodeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _decodeScheduled = false;
            if (!_frameDirty) return;
            // Hidden: nothing at all, not even a polish, which would have a window that is minimised
            // but still mapped draw a frame of its own. Showing the window or the item again
            // polishes, and that decodes the newest frame.
            if (_shown()) _decodeNewFrame();
        },
        Qt::QueuedConnection);
}

void FrameView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        polish();
        update();
    }
}

void FrameView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && value.boolValue) polish(); // decode what came while hidden
    if (change == ItemSceneChange) {
        if (_watchedWindow) {
            _watchedWindow->removeEventFilter(this);
            disconnect(_watchedWindow, &QWindow::visibilityChanged, this, &FrameView::_windowShownOrHidden);
        }
        _watchedWindow = value.window;
        // A window restored or mapped again: its next frame's polish decodes the newest frame.
        if (_watchedWindow) {
            _watchedWindow->installEventFilter(this);
            connect(_watchedWindow, &QWindow::visibilityChanged, this, &FrameView::_windowShownOrHidden);
        }
    }
}

bool FrameView::eventFilter(QObject *watched, QEvent *event)
{
    // Seen before the window handles it (and draws, when it became exposed), with its exposure
    // already updated: a polish asked for now is part of that first frame.
    if (watched == _watchedWindow && event->type() == QEvent::Expose) _windowShownOrHidden();
    return QQuickItem::eventFilter(watched, event);
}

void FrameView::_windowShownOrHidden()
{
    // The window draws when it is shown anyway; the polish decodes what came while it was hidden, or
    // the shown frame again at a size that changed meanwhile.
    if (_shown()) polish();
}

// Laid out, visible, in a window on screen: worth decoding for. A window that is hidden, minimised or
// not exposed (unmapped, on another workspace where the system says so) shows nothing, so frames that
// come meanwhile cost nothing but their hand-over; the newest is decoded when it is shown again.
bool FrameView::_shown() const
{
    const QQuickWindow *w = window();
    return !size().toSize().isEmpty() && isVisible() && w && w->isExposed() &&
           w->visibility() != QWindow::Minimized && w->visibility() != QWindow::Hidden;
}

void FrameView::_decodeNewFrame()
{
    _frameDirty = false;
    _decode(_frame);
}

void FrameView::updatePolish()
{
    // Not laid out yet, or hidden: geometryChange, itemChange or the window shown again polishes
    // again.
    if (!_shown()) return;
    if (_frameDirty) {
        _decodeNewFrame();
        return;
    }
    // Same frame, other size or screen: decode it again only when the drawn size changed. A decode
    // under way polishes again when it comes back.
    if (_imageFrame.isEmpty() || _worker.busy()) return;
    if (fittedFrameSize(_sourceSize, size().toSize(), _enlarge) != _painted || _devicePixelRatio() != _decodedDpr)
        _decode(_imageFrame);
}

qreal FrameView::_devicePixelRatio() const { return window() ? window()->effectiveDevicePixelRatio() : 1.0; }

void FrameView::_decode(const QByteArray &bytes)
{
    _worker.decode({bytes, size().toSize(), _devicePixelRatio(), ++_requested, _enlarge});
}

void FrameView::setEnlarge(bool enlarge)
{
    if (enlarge == _enlarge) return;
    _enlarge = enlarge;
    polish(); // the shown frame is fitted again
    emit enlargeChanged();
}

void FrameView::_decoded(FrameDecodeWorker::Result result)
{
    if (result.job.box != size().toSize() || result.job.enlarge != _enlarge) polish(); // changed meanwhile: fit again
    if (result.job.ticket <= _clearedAt) return;     // the frame went away meanwhile
    if (!result.frame) return; // not a JPEG, broken, or no room yet: keep what is shown
    if (result.frame->tooLarge()) {
        const QSize claimed = result.frame->natural;
        _setNotice(tr("quadro grande demais: %1x%2").arg(claimed.width()).arg(claimed.height()));
        return;
    }
    _setNotice(QString());

    _imageFrame = result.job.bytes;
    _image = std::move(result.frame->image);
    _sourceSize = result.frame->natural;
    _painted = result.frame->painted;
    _decodedDpr = result.job.devicePixelRatio;
    ++_decodeCount;
    _textureDirty = true;
    update();
    emit imageChanged();
}

void FrameView::_setNotice(const QString &notice)
{
    if (notice == _notice) return; // said once, not once per frame
    _notice = notice;
    emit noticeChanged();
}

void FrameView::_clear()
{
    _setNotice(QString());
    _frameDirty = false;
    _clearedAt = _requested;
    _imageFrame.clear();
    const bool had = !_image.isNull();
    _image = QImage();
    _sourceSize = {};
    _painted = {};
    _textureDirty = true;
    update();
    if (had) emit imageChanged();
}

QSGNode *FrameView::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (_image.isNull()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        _textureDirty = true;
    }
    if (_textureDirty) {
        node->setTexture(window()->createTextureFromImage(_image));
        _textureDirty = false;
    }
    const QSizeF painted(_painted);
    node->setRect(QRectF(QPointF((width() - painted.width()) / 2, (height() - painted.height()) / 2), painted));
    return node;
}

} // namespace quenvar
