// One device of the registry: its details, the pairing-token entry and the buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

Card {
    id: card
    required property string deviceId
    required property string name
    required property string idText
    required property string ipText
    required property string statusText
    required property string resolutionText
    required property string fpsText
    required property string latencyText
    required property string batteryText
    required property string pairedText
    required property bool isActive
    required property bool connected
    required property string token

    signal select()
    signal connectRequested()
    signal disconnectRequested()
    signal reconnect()
    signal tokenEdited(string text)

    ColumnLayout {
        width: parent.width
        spacing: 2

        Label { text: card.name; font.weight: 700; font.pixelSize: 16; elide: Text.ElideRight; Layout.fillWidth: true }
        Label { text: card.idText; elide: Text.ElideRight; Layout.fillWidth: true }
        Label { text: card.ipText }
        Label { text: card.statusText }
        Label { text: card.resolutionText }
        Label { text: card.fpsText }
        Label { text: card.latencyText }
        Label { text: card.batteryText }
        Label { text: card.pairedText }

        Label {
            text: "Token de pareamento"
            font.pixelSize: 12
            color: Material.hintTextColor
            Layout.topMargin: 8
        }
        TextField {
            id: tokenField
            objectName: "tokenField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            Accessible.name: "Token de pareamento"
            // Filled once; afterwards the field keeps what the user types, whatever the refreshes.
            Component.onCompleted: text = card.token
            onTextEdited: card.tokenEdited(text)
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8
            FilledButton {
                objectName: "selectButton"
                text: card.isActive ? "Ativo" : "Tornar ativo"
                enabled: !card.isActive
                onClicked: card.select()
            }
            OutlinedButton {
                objectName: "connectionButton"
                text: card.connected ? "Desconectar" : "Conectar"
                onClicked: card.connected ? card.disconnectRequested() : card.connectRequested()
            }
            TextButton {
                objectName: "reconnectButton"
                text: "Reconectar"
                onClicked: card.reconnect()
            }
        }
    }
}
