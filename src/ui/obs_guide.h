#pragma once
// The values to enter in an OBS Studio Browser source, as the guide lists them.
#include "devices/device_entry.h"

#include <QList>
#include <QString>

namespace quenvar {

// What the row's copy button puts on the clipboard; the label is also the message's first word.
enum class ObsCopy { none, url, css };

struct ObsField {
    QString label;
    QString value;
    bool selectable = false;
    ObsCopy copy = ObsCopy::none;
    bool operator==(const ObsField &) const = default;
};

// Transparent page background, so the picture is all that OBS composes.
QString obsStyleSheet();
// The twelve rows; width, height and frame rate come from the active device's profile when there
// is one (`active` may be null).
QList<ObsField> obsGuideFields(const DeviceEntry *active, const QString &previewUrl);

} // namespace quenvar
