// The OBS Studio set-up guide: an expandable section, collapsed when the card is created.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

Card {
    id: card
    required property HomeState home
    property bool expanded: false
    signal copyRequested(string label, string text)
    padding: 0

    function copyUrl() { copyRequested("URL", home.obsUrl) }
    function copyCss() { copyRequested("CSS", home.obsStyleSheet) }

    ColumnLayout {
        width: parent.width
        spacing: 0

        ItemDelegate {
            id: heading
            objectName: "obsGuideHeading"
            Layout.fillWidth: true
            padding: 16
            Accessible.name: qsTr("Config OBS Studio")
            Accessible.role: Accessible.Button
            Accessible.onPressAction: card.expanded = !card.expanded
            onClicked: card.expanded = !card.expanded
            Keys.onReturnPressed: card.expanded = !card.expanded
            Keys.onEnterPressed: card.expanded = !card.expanded
            // A tint inside the heading's own box on hover and press. The style's ripple is drawn
            // by a shader; in software it spreads as a large circle over the whole window.
            background: Rectangle {
                radius: 12
                readonly property color tint: heading.Material.foreground
                color: heading.down ? Qt.rgba(tint.r, tint.g, tint.b, 0.12)
                                    : heading.hovered ? Qt.rgba(tint.r, tint.g, tint.b, 0.06) : "transparent"
            }
            contentItem: RowLayout {
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label {
                        text: qsTr("Config OBS Studio")
                        font.pixelSize: 16
                        font.weight: Font.Medium
                    }
                    Label {
                        text: qsTr("Expandir para ver os campos")
                        font.pixelSize: 12
                        color: UiPalette.secondaryText(Material.theme === Material.Dark)
                    }
                }
                IconToolButton {
                    iconName: "expand_more"
                    tip: card.expanded ? qsTr("Recolher") : qsTr("Expandir")
                    rotation: card.expanded ? 180 : 0
                    Behavior on rotation { NumberAnimation { duration: 150 } }
                    onClicked: card.expanded = !card.expanded
                }
            }
        }

        ColumnLayout {
            objectName: "obsGuideBody"
            visible: card.expanded
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            spacing: 10

            Flow {
                Layout.fillWidth: true
                spacing: 8
                OutlinedButton {
                    objectName: "copyUrlButton"
                    text: qsTr("Copiar URL")
                    icon.source: "qrc:/qt/qml/Quenvar/icons/link.png"
                    icon.width: 18
                    icon.height: 18
                    onClicked: card.copyUrl()
                }
                OutlinedButton {
                    objectName: "copyCssButton"
                    text: qsTr("Copiar CSS")
                    icon.source: "qrc:/qt/qml/Quenvar/icons/copy.png"
                    icon.width: 18
                    icon.height: 18
                    onClicked: card.copyCss()
                }
            }

            // The MJPEG server's port, which the URL carries: another one moves the server there (OBS
            // then needs the new URL), and it is kept for the next start.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: qsTr("Porta do servidor MJPEG")
                }
                TextField {
                    id: portField
                    objectName: "previewPortField"
                    Layout.preferredWidth: 96
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: IntValidator { bottom: 1; top: 65535 }
                    Accessible.name: qsTr("Porta do servidor MJPEG")
                    // Follows the port in use, unless the user is typing another.
                    readonly property string inUse: String(card.home.previewHttpPort)
                    text: inUse
                    onInUseChanged: if (!activeFocus) text = inUse
                    onAccepted: card.home.setPreviewPort(text)
                }
                OutlinedButton {
                    objectName: "applyPreviewPortButton"
                    text: qsTr("Aplicar")
                    enabled: portField.acceptableInput && portField.text !== portField.inUse
                    onClicked: card.home.setPreviewPort(portField.text)
                }
            }

            // The rows are fixed; only their values follow the refreshes, so a selection survives.
            Repeater {
                model: card.home.obsRows
                delegate: ObsField {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    label: modelData.label
                    value: card.home.obsValues[index]
                    selectable: modelData.selectable
                    copyable: modelData.copyLabel !== ""
                    onCopy: modelData.copyLabel === "URL" ? card.copyUrl() : card.copyCss()
                }
            }
        }
    }
}
