// One status value, shown as label + ": " + value.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

Rectangle {
    id: chip
    property string label
    property string value
    readonly property alias text: caption.text

    implicitWidth: caption.implicitWidth + 24
    implicitHeight: 32
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: Material.hintTextColor
    Accessible.role: Accessible.StaticText
    Accessible.name: caption.text

    Label {
        id: caption
        anchors.centerIn: parent
        text: chip.label + ": " + chip.value
    }
}
