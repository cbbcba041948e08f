#pragma once
// Shows one JPEG frame, scaled down to fit the item with its aspect ratio kept; enlarged only where
// `enlarge` says so (the full-screen page).
// Decoding happens only for a new buffer (or a new size), once per frame, at the size the image is
// drawn: the JPEG decoder scales while it decodes, so a 1920x1080 frame in a 520x292 box costs a
// fraction of a full decode. It runs on a worker thread, newest frame only; this item only uploads
// the finished image. The shown image is replaced only once the next one has decoded, so the item
// never flashes empty between frames; bytes that do not decode as a JPEG, and frames larger than the
// preview decodes, leave it as it was.
#include "ui/frame_buffer.h"
#include "ui/frame_decode_worker.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace quenvar {

class FrameView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The frame to show; while the item or its window is hidden, minimised or not exposed, nothing is
    // decoded, and the newest frame is decoded when it is shown again.
    Q_PROPERTY(quenvar::FrameBuffer frame READ frameBuffer WRITE setFrameBuffer NOTIFY frameChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    // The frame's own size, and the size the image is drawn at (logical pixels, like Image's).
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY imageChanged)
    Q_PROPERTY(qreal paintedWidth READ paintedWidth NOTIFY imageChanged)
    Q_PROPERTY(qreal paintedHeight READ paintedHeight NOTIFY imageChanged)
    // What the decoder produced (device pixels), and how many decodes ran: the cost of showing.
    Q_PROPERTY(QSize decodedSize READ decodedSize NOTIFY imageChanged)
    Q_PROPERTY(int decodeCount READ decodeCount NOTIFY imageChanged)
    // What the preview has to say about the newest frame ("quadro grande demais: WxH"); empty once a
    // frame is shown again.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // Scale a frame smaller than the item up to fit it too (false: drawn at most at its own size).
    Q_PROPERTY(bool enlarge READ enlarge WRITE setEnlarge NOTIFY enlargeChanged)
public:
    explicit FrameView(QQuickItem *parent = nullptr);

    QByteArray frame() const { return _frame; }
    void setFrame(const QByteArray &frame);
    FrameBuffer frameBuffer() const { return FrameBuffer(_frame); }
    void setFrameBuffer(const FrameBuffer &frame) { setFrame(frame.bytes); }

    bool hasImage() const { return !_image.isNull(); }
    QSize sourceSize() const { return _sourceSize; }
    qreal paintedWidth() const { return _painted.isValid() ? _painted.width() : 0; }
    qreal paintedHeight() const { return _painted.isValid() ? _painted.height() : 0; }
    QSize decodedSize() const { return _image.size(); }
    int decodeCount() const { return _decodeCount; }
    // Decodes handed to the worker so far, counted as they are handed over (decodeCount counts them
    // as they come back).
    quint64 decodesAsked() const { return _requested; }
    QString notice() const { return _notice; }
    bool enlarge() const { return _enlarge; }
    void setEnlarge(bool enlarge);
    // A frame or size waits to be decoded, or a decode has not come back yet.
    bool decoding() { return _frameDirty || _worker.busy(); }

signals:
    void frameChanged();
    void imageChanged();
    void noticeChanged();
    void enlargeChanged();

protected:
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _shown() const; // laid out, visible and in a window on screen: worth decoding for
    void _windowShownOrHidden();
    void _scheduleDecode();
    void _decodeNewFrame();
    void _decode(const QByteArray &bytes);
    void _decoded(FrameDecodeWorker::Result result);
    qreal _devicePixelRatio() const;
    void _clear();
    void _setNotice(const QString &notice);

    QByteArray _frame;      // the newest buffer handed in; shared with the controller, never copied
    QByteArray _imageFrame; // the buffer the shown image came from, for a decode at a new size
    bool _frameDirty = false;
    bool _enlarge = false;
    bool _decodeScheduled = false;
    QImage _image;
    QSize _sourceSize;
    QSize _painted;
    qreal _decodedDpr = 1.0;
    int _decodeCount = 0;
    QString _notice;
    bool _textureDirty = false;
    quint64 _requested = 0; // number of the last decode asked for
    quint64 _clearedAt = 0; // decodes asked for up to this number come back to an emptied item
    QPointer<QQuickWindow> _watchedWindow; // the window whose showing and exposure are watched
    FrameDecodeWorker _worker{[this](FrameDecodeWorker::Result r) { _decoded(std::move(r)); }};
};

} // namespace quenvar
