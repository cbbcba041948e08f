// A filled button in the accent colour. Screen readers find it by its text and can press it.
import QtQuick
import QtQuick.Controls

Button {
    id: button
    highlighted: true
    font.capitalization: Font.MixedCase // texts show exactly as written
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu { surface: button.background; outlined: false }
}
