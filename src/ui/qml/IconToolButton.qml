// A compact icon button; its tooltip is also its accessible name.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ToolButton {
    id: button
    property string iconName
    property string tip
    property int iconSize: 24

    icon.source: "qrc:/qt/qml/Quenvar/icons/" + iconName + ".png"
    icon.width: iconSize
    icon.height: iconSize
    display: AbstractButton.IconOnly
    text: tip
    Accessible.name: tip
    Accessible.onPressAction: pressByKey()
    Accessible.onToggleAction: pressByKey()
    ToolTip.text: tip
    ToolTip.visible: tip !== "" && (hovered || visualFocus)
    ToolTip.delay: 500
    // Enter presses it too, as Space does.
    Keys.onReturnPressed: pressByKey()
    Keys.onEnterPressed: pressByKey()
    function pressByKey() {
        if (!enabled) return
        if (checkable) { toggle(); toggled() }
        clicked()
    }
}
