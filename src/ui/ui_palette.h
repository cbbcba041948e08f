#pragma once
// The window's colours that are not the toolkit's: surfaces, and every text colour chosen here. Kept
// in one place so that each text colour can be checked against each surface it is drawn on (text
// needs a contrast of at least 4.5:1).
#include <QColor>
#include <QObject>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace quenvar {

class UiPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Where the window is drawn in software (no GPU, software_rasterizer.h) the style's shadows draw
    // nothing: raised surfaces are drawn flat and outlined instead (FlatWithoutGpu.qml).
    Q_PROPERTY(bool flatSurfaces READ flatSurfaces CONSTANT)
public:
    using QObject::QObject;

    static bool flatSurfaces() { return QQuickWindow::sceneGraphBackend() == QLatin1String("software"); }

    // Surfaces: the window's background and the cards'.
    Q_INVOKABLE static QColor windowBackground(bool dark) { return dark ? QColor(0x1B2326) : QColor(0xF4F6F7); }
    Q_INVOKABLE static QColor cardBackground(bool dark) { return dark ? QColor(0x263238) : QColor(0xFFFFFF); }
    // The outline a raised surface gets where its shadow cannot be drawn.
    Q_INVOKABLE static QColor surfaceOutline(bool dark) { return dark ? QColor(0x607D8B) : QColor(0xB0BEC5); }

    // Texts below the main ones: statuses, field labels, addresses.
    Q_INVOKABLE static QColor secondaryText(bool dark) { return dark ? QColor(0xB0BEC5) : QColor(0x4E5D64); }
    Q_INVOKABLE static QColor errorText(bool dark) { return dark ? QColor(0xEF9A9A) : QColor(0xB71C1C); }
    Q_INVOKABLE static QColor noticeText(bool dark) { return dark ? QColor(0xFFD54F) : QColor(0x7A4A00); }
    Q_INVOKABLE static QColor goodText(bool dark) { return dark ? QColor(0xA5D6A7) : QColor(0x1B5E20); }

    // The keyboard focus ring: an outer line that stands out from the theme's surfaces, and an inner
    // one in the opposite tone for where the ring lies on a coloured surface (the top bar).
    Q_INVOKABLE static QColor focusRingOuter(bool dark) { return dark ? QColor(0xFFFFFF) : QColor(0x102A43); }
    Q_INVOKABLE static QColor focusRingInner(bool dark) { return dark ? QColor(0x102A43) : QColor(0xFFFFFF); }

    // The colour of a card's connection mark, by its kind ("streaming", "connected", ...).
    Q_INVOKABLE static QColor markText(const QString &kind, bool dark);

    // WCAG contrast ratio of two opaque colours, from 1 (same) to 21 (black on white).
    static double contrast(const QColor &a, const QColor &b);
};

} // namespace quenvar
