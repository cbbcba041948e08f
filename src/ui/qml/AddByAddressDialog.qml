// Adds a phone by its address, for networks where discovery cannot reach it.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

Dialog {
    id: dialog
    readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu {
        surface: dialog.background
        dark: dialog.Material.theme === Material.Dark
    }
    objectName: "addByAddressDialog"
    property string status
    signal addRequested(string address, string port)

    title: qsTr("Adicionar por IP")
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: Overlay.overlay
    anchors.centerIn: parent
    onOpened: addressField.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 8
        Label {
            text: qsTr("O endereco aparece no app Quenvar do celular.")
            color: UiPalette.secondaryText(Material.theme === Material.Dark)
            wrapMode: Text.WordWrap
            Layout.preferredWidth: 320
        }
        RowLayout {
            spacing: 8
            TextField {
                id: addressField
                objectName: "addressField"
                placeholderText: "192.168.0.20"
                // The example reads as text does (the style's hint colour is under 3:1).
                placeholderTextColor: UiPalette.secondaryText(Material.theme === Material.Dark)
                Accessible.name: qsTr("Endereco IP")
                inputMethodHints: Qt.ImhPreferNumbers
                Layout.preferredWidth: 200
                onAccepted: dialog.addRequested(addressField.text, portField.text)
            }
            TextField {
                id: portField
                objectName: "portField"
                text: "8855"
                Accessible.name: qsTr("Porta")
                inputMethodHints: Qt.ImhDigitsOnly
                validator: IntValidator { bottom: 1; top: 65535 }
                Layout.preferredWidth: 100
                onAccepted: dialog.addRequested(addressField.text, portField.text)
            }
        }
        Label {
            objectName: "addByAddressStatus"
            visible: text !== ""
            text: dialog.status
            color: UiPalette.secondaryText(Material.theme === Material.Dark)
            wrapMode: Text.WordWrap
            Layout.preferredWidth: 320
        }
    }

    footer: Pane {
        padding: 8
        background: null
        RowLayout {
            anchors.right: parent.right
            spacing: 8
            TextButton {
                objectName: "addAddressButton"
                text: qsTr("Adicionar")
                onClicked: dialog.addRequested(addressField.text, portField.text)
            }
            TextButton {
                objectName: "addByAddressCloseButton"
                text: qsTr("Fechar")
                onClicked: dialog.close()
            }
        }
    }
}
