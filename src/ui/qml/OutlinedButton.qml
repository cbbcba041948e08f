// A button drawn with an outline and no fill.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

Button {
    id: button
    flat: true
    font.capitalization: Font.MixedCase // texts show exactly as written
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    Rectangle {
        parent: button.background
        anchors.fill: parent
        color: "transparent"
        radius: 4
        border.width: 1
        border.color: button.enabled ? button.Material.accentColor : button.Material.hintTextColor
    }
}
