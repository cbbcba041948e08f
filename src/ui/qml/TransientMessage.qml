// A short message at the bottom of the window, shown for 4 s; a new one replaces it.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

Popup {
    id: toast
    objectName: "transientMessage"
    property alias text: label.text
    readonly property int duration: 4000

    function show(message) {
        label.text = message
        open()
        timer.restart()
    }

    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 24 : 0
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    padding: 14
    leftPadding: 20
    rightPadding: 20
    Material.theme: Material.Dark
    background: Rectangle { radius: 6; color: "#323232" }

    contentItem: Label {
        id: label
        objectName: "transientMessageText"
        color: "white"
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    Timer {
        id: timer
        interval: toast.duration
        onTriggered: toast.close()
    }
}
