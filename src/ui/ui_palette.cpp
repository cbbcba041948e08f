/*
 * Picks the text colour for a connection state and measures the contrast between two colours.
 */
#include "ui/ui_palette.h"

#include <algorithm>
#include <cmath>

namespace quenvar {

QColor UiPalette::markText(const QString &kind, bool dark)
{
    if (kind == QLatin1String("streaming")) return errorText(dark); // on air: the colour of a recording light
    if (kind == QLatin1String("connected")) return goodText(dark);
    if (kind == QLatin1String("connecting") || kind == QLatin1String("reconnecting")) return noticeText(dark);
    // An unknown or empty kind ends here too.
    return secondaryText(dark);
}

// Undoes the sRGB curve, weighs the channels, then divides lighter by darker, so argument order
// does not matter; alpha is ignored. Black and white give 1.05 / 0.05 = 21, equal colours 1.
double UiPalette::contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace quenvar
