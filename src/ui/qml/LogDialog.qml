// The controller's log as it was when the dialog opened, to read and to copy.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

Dialog {
    id: dialog
    readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu {
        surface: dialog.background
        dark: dialog.Material.theme === Material.Dark
    }
    objectName: "logDialog"
    property string logText: ""
    signal copyRequested(string text)

    function openWith(text) {
        logText = text
        open()
    }

    title: qsTr("Logs Quenvar")
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: Overlay.overlay
    anchors.centerIn: parent

    // A fixed area 700 x 400; the text scrolls inside it and never sizes the dialog.
    contentItem: Flickable {
        implicitWidth: 700
        implicitHeight: 400
        clip: true
        contentWidth: width
        contentHeight: logArea.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        TextEdit {
            id: logArea
            objectName: "logText"
            width: parent.width
            text: dialog.logText === "" ? qsTr("Sem logs") : dialog.logText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: "monospace"
            font.pixelSize: 13
            color: Material.foreground
            selectionColor: Material.accentColor
            selectedTextColor: Material.primaryHighlightedTextColor
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Logs Quenvar")
        }
    }

    // Buttons in their own row, left to right as listed.
    footer: Pane {
        padding: 8
        background: null
        RowLayout {
            anchors.right: parent.right
            spacing: 8
            TextButton {
                objectName: "logCopyButton"
                text: qsTr("Copiar")
                onClicked: {
                    dialog.copyRequested(dialog.logText)
                    dialog.close()
                }
            }
            TextButton {
                objectName: "logCloseButton"
                text: qsTr("Fechar")
                onClicked: dialog.close()
            }
        }
    }
}
