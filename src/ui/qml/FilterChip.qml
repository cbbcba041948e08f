// A chip that can be selected: its icon turns into a check mark while selected.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

Button {
    id: chip
    property string iconName
    checkable: true
    flat: true
    font.capitalization: Font.MixedCase
    Accessible.name: text
    Accessible.role: Accessible.CheckBox
    Accessible.onToggleAction: if (enabled) { toggle(); toggled() }
    Accessible.onPressAction: if (enabled) { toggle(); toggled() }

    icon.source: "qrc:/qt/qml/Quenvar/icons/" + (checked ? "check" : iconName) + ".png"
    icon.width: 18
    icon.height: 18
    icon.color: enabled ? Material.foreground : Material.hintTextColor
    Material.elevation: 0
    topInset: 4
    bottomInset: 4
    leftPadding: 12
    rightPadding: 14

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 32
        radius: 8
        color: chip.checked ? Qt.rgba(chip.Material.accentColor.r, chip.Material.accentColor.g, chip.Material.accentColor.b, 0.3)
                            : (chip.enabled && chip.hovered ? Qt.rgba(chip.Material.foreground.r, chip.Material.foreground.g, chip.Material.foreground.b, 0.06) : "transparent")
        border.width: chip.checked ? 0 : 1
        border.color: chip.Material.hintTextColor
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
