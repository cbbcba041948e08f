// "Esquecer": asks before everything kept of a phone goes (its token, quality, stabilisation, the
// address it was confirmed at and one typed for it).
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
    objectName: "forgetDeviceDialog"
    property string deviceId
    property string deviceName
    signal forgetRequested(string deviceId)

    function ask(id, name) {
        deviceId = id
        deviceName = name
        open()
    }

    title: qsTr("Esquecer %1?").arg(deviceName)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: Overlay.overlay
    anchors.centerIn: parent

    contentItem: Item {
        implicitWidth: 360
        implicitHeight: body.implicitHeight
        Label {
            id: body
            objectName: "forgetDeviceText"
            width: parent.width
            text: qsTr("O token, a qualidade e os enderecos guardados deste celular serao apagados e ele sera "
                       + "desconectado. Ele continua na lista enquanto se anunciar na rede.")
            wrapMode: Text.WordWrap
        }
    }

    footer: Pane {
        padding: 8
        background: null
        RowLayout {
            anchors.right: parent.right
            spacing: 8
            TextButton {
                objectName: "forgetCancelButton"
                text: qsTr("Cancelar")
                onClicked: dialog.close()
            }
            TextButton {
                objectName: "forgetConfirmButton"
                text: qsTr("Esquecer")
                onClicked: {
                    dialog.forgetRequested(dialog.deviceId)
                    dialog.close()
                }
            }
        }
    }
}
