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
    required property string rivalText
    required property bool reconnecting
    required property string token

    signal select()
    signal connectRequested()
    signal disconnectRequested()
    signal reconnect()
    signal tokenEdited(string text)

    // The three buttons stay on one row: a slightly smaller type than elsewhere, and in the narrow
    // list (the card's content under 300) smaller still, with less padding around each text.
    leftPadding: 12
    rightPadding: 12
    readonly property bool compact: availableWidth < 300
    readonly property int buttonFontSize: compact ? 12 : 13
    readonly property int buttonPadding: compact ? 6 : 8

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
            objectName: "rivalText"
            visible: text !== ""
            text: card.rivalText
            color: Material.color(Material.Orange)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        // The app is bringing this phone back by itself; "Cancelar" stops it (as "Desconectar").
        RowLayout {
            objectName: "reconnectingRow"
            visible: card.reconnecting
            Layout.fillWidth: true
            spacing: 6
            Label {
                text: "reconectando..."
                color: Material.accentColor
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "cancelResumeButton"
                text: "Cancelar"
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.disconnectRequested()
            }
        }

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
            spacing: card.compact ? 4 : 6
            FilledButton {
                objectName: "selectButton"
                text: card.isActive ? "Ativo" : "Tornar ativo"
                enabled: !card.isActive
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.select()
            }
            OutlinedButton {
                objectName: "connectionButton"
                text: card.connected ? "Desconectar" : "Conectar"
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.connected ? card.disconnectRequested() : card.connectRequested()
            }
            TextButton {
                objectName: "reconnectButton"
                text: "Reconectar"
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.reconnect()
            }
        }
    }
}
