// One device of the registry: its details, the pairing-token entry and the buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

Card {
    id: card
    // The active phone's card stands apart: an accent frame around it.
    Accessible.name: name + (isActive ? qsTr(", ativo") : "") + ", " + mark
    Rectangle {
        objectName: "activeFrame"
        parent: card.background
        anchors.fill: parent
        visible: card.isActive
        radius: 12
        color: "transparent"
        border.width: 2
        border.color: card.dark ? "#90A4AE" : "#455A64"
    }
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
    required property bool canConnectAtClaim
    required property bool reconnecting
    required property string token
    required property bool requiresPairing
    required property string mark
    required property string markKind
    // False when the system keeps no secrets: typed tokens last until the app closes.
    property bool tokensKept: true
    readonly property bool dark: Material.theme === Material.Dark

    signal select()
    signal connectRequested()
    signal connectAtClaimRequested()
    signal disconnectRequested()
    signal reconnect()
    signal forgetRequested()
    signal useRequested()

    // "Usar este celular" was pressed on a phone that asks for a token and has none: the field asks.
    property bool askingToken: false
    function use() {
        askingToken = card.requiresPairing && tokenField.text.trim() === ""
        card.useRequested()
        if (askingToken) tokenField.forceActiveFocus()
    }
    signal tokenEdited(string text)
    signal tokenAccepted()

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

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label { text: card.name; font.weight: 700; font.pixelSize: 16; elide: Text.ElideRight; Layout.fillWidth: true }
            // The connection at a glance.
            Rectangle {
                objectName: "connectionMark"
                readonly property alias text: markLabel.text
                implicitWidth: markLabel.implicitWidth + 16
                implicitHeight: markLabel.implicitHeight + 6
                radius: height / 2
                color: "transparent"
                border.width: 1
                border.color: markLabel.color
                Accessible.role: Accessible.StaticText
                Accessible.name: markLabel.text
                Label {
                    id: markLabel
                    anchors.centerIn: parent
                    text: card.mark
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: UiPalette.markText(card.markKind, card.dark)
                }
            }
        }
        Label { text: card.idText; elide: Text.ElideRight; Layout.fillWidth: true }
        Label { text: card.ipText }
        Label { text: card.statusText }
        Label { text: card.resolutionText }
        Label { text: card.fpsText }
        Label { text: card.latencyText }
        Label { text: card.batteryText }
        Label { text: card.pairedText }
        // Another address claims this phone: it stays where the user confirmed it, unless the user
        // says the new address is it.
        RowLayout {
            visible: card.rivalText !== ""
            Layout.fillWidth: true
            spacing: 6
            Label {
                objectName: "rivalText"
                text: card.rivalText
                color: UiPalette.noticeText(card.dark)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "connectAtClaimButton"
                visible: card.canConnectAtClaim
                text: qsTr("Conectar la")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.connectAtClaimRequested()
            }
        }

        // The app is bringing this phone back by itself; "Cancelar" stops it (as "Desconectar").
        RowLayout {
            objectName: "reconnectingRow"
            visible: card.reconnecting
            Layout.fillWidth: true
            spacing: 6
            Label {
                text: qsTr("reconectando...")
                color: Material.accentColor
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "cancelResumeButton"
                text: qsTr("Cancelar")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.disconnectRequested()
            }
        }

        Label {
            text: qsTr("Token de pareamento")
            font.pixelSize: 12
            color: UiPalette.secondaryText(card.dark)
            Layout.topMargin: 8
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            TextField {
                id: tokenField
                objectName: "tokenField"
                Layout.fillWidth: true
                echoMode: showToken.checked ? TextInput.Normal : TextInput.Password
                Accessible.name: qsTr("Token de pareamento")
                // Filled once; afterwards the field keeps what the user types, whatever the refreshes,
                // until the token is forgotten.
                Component.onCompleted: text = card.token
                Connections {
                    target: card
                    function onTokenChanged() { if (card.token === "") tokenField.clear() }
                }
                onTextEdited: {
                    card.askingToken = false
                    card.tokenEdited(text)
                }
                // Enter greets the phone at once instead of after the pause.
                onAccepted: card.tokenAccepted()
            }
            TextButton {
                id: showToken
                objectName: "showTokenButton"
                checkable: true
                text: checked ? qsTr("ocultar") : qsTr("mostrar")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                Accessible.checkable: true
                Accessible.checked: checked
            }
        }
        Label {
            objectName: "tokenAsked"
            visible: card.askingToken
            text: qsTr("Digite o token de pareamento que o celular mostra; o stream comeca em seguida.")
            font.pixelSize: 12
            color: UiPalette.noticeText(card.dark)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "tokensNotKept"
            visible: !card.tokensKept
            text: qsTr("Sem cofre de senhas no sistema: o token vale so ate fechar o aplicativo.")
            font.pixelSize: 12
            color: UiPalette.noticeText(card.dark)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        // The whole road in one press (connect, the token if the phone asks for one, make active,
        // start the stream), gone once this phone streams; and forgetting the phone, at the far end.
        RowLayout {
            Layout.fillWidth: true
            spacing: card.compact ? 4 : 6
            FilledButton {
                objectName: "useButton"
                visible: !(card.isActive && card.markKind === "streaming")
                text: qsTr("Usar este celular")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.use()
            }
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "forgetButton"
                text: qsTr("Esquecer")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.forgetRequested()
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: card.compact ? 4 : 6
            FilledButton {
                objectName: "selectButton"
                visible: !card.isActive
                text: qsTr("Tornar ativo")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.select()
            }
            // The active card says so in words, not with a greyed button that looks unavailable.
            Label {
                objectName: "activeBadge"
                visible: card.isActive
                text: qsTr("Ativo")
                height: connectionButton.height
                verticalAlignment: Text.AlignVCenter
                leftPadding: card.buttonPadding
                rightPadding: card.buttonPadding
                font.pixelSize: card.buttonFontSize + 1
                font.weight: Font.Bold
                color: card.dark ? "#CFD8DC" : "#37474F"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            OutlinedButton {
                id: connectionButton
                objectName: "connectionButton"
                text: card.connected ? qsTr("Desconectar") : qsTr("Conectar")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.connected ? card.disconnectRequested() : card.connectRequested()
            }
            TextButton {
                objectName: "reconnectButton"
                text: qsTr("Reconectar")
                font.pixelSize: card.buttonFontSize
                horizontalPadding: card.buttonPadding
                onClicked: card.reconnect()
            }
        }
    }
}
