// A button drawn with an outline and no fill.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

Button {
    id: button
    flat: true
    font.capitalization: Font.MixedCase // texts show exactly as written
    Accessible.name: text
    Accessible.onPressAction: pressByKey()
    Accessible.onToggleAction: pressByKey()

    Rectangle {
        parent: button.background
        anchors.fill: parent
        color: "transparent"
        radius: 4
        border.width: 1
        border.color: button.enabled ? button.Material.accentColor : button.Material.hintTextColor
    }
    // Enter presses it too, as Space does.
    Keys.onReturnPressed: pressByKey()
    Keys.onEnterPressed: pressByKey()
    function pressByKey() {
        if (!enabled) return
        if (checkable) { toggle(); toggled() }
        clicked()
    }
}
