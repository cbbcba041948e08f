// A filled button in the accent colour. Screen readers find it by its text and can press it.
import QtQuick
import QtQuick.Controls

Button {
    id: button
    highlighted: true
    font.capitalization: Font.MixedCase // texts show exactly as written
    Accessible.name: text
    Accessible.onPressAction: pressByKey()
    Accessible.onToggleAction: pressByKey()
    readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu { surface: button.background; outlined: false }
    // Enter presses it too, as Space does.
    Keys.onReturnPressed: pressByKey()
    Keys.onEnterPressed: pressByKey()
    function pressByKey() {
        if (!enabled) return
        if (checkable) { toggle(); toggled() }
        clicked()
    }
}
