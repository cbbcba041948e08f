// The preview box with its status lines, beside (wide) or above (narrow) the logo and OBS guide.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

ColumnLayout {
    id: panel
    required property HomeState home
    property bool wide: true
    signal openFullscreen()
    signal copyRequested(string label, string text)

    spacing: 12

    Label {
        text: panel.home.activeHeader
        font.pixelSize: 22
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    // Wide: the right panel beside the preview column, tops aligned, 24 apart, taking the rest of
    // the width, as long as that rest holds the logo card (its 180 area, the logo drawn 1.18 times
    // larger, and the card's padding); with less, and when narrow, the right panel stands below.
    // Placed by hand: plain bindings follow a switch between the two arrangements at once.
    readonly property real rightPanelMinimumWidth: 220
    readonly property bool rightPanelBeside: wide && arrangement.width - previewColumn.width - 24 >= rightPanelMinimumWidth

    Item {
        id: arrangement
        objectName: "previewArrangement"
        Layout.fillWidth: true
        implicitWidth: previewColumn.width
        implicitHeight: panel.rightPanelBeside ? Math.max(previewColumn.implicitHeight, rightPanel.implicitHeight)
                                               : previewColumn.implicitHeight + 16 + rightPanel.implicitHeight

        ColumnLayout {
            id: previewColumn
            objectName: "previewColumn"
            width: previewBox.implicitWidth // the lines below fit the box's width, however long their text
            height: implicitHeight
            spacing: 6

            Rectangle {
                id: previewBox
                objectName: "previewBox"
                implicitWidth: panel.wide ? 520 : 360
                implicitHeight: panel.wide ? 292 : 202
                color: Qt.rgba(0, 0, 0, 0.87)

                FrameView {
                    id: frameView
                    objectName: "previewFrame"
                    anchors.fill: parent
                    visible: panel.home.previewEnabled
                    frame: panel.home.latestFrame
                }
                Label {
                    objectName: "previewPlaceholder"
                    anchors.centerIn: parent
                    visible: !panel.home.previewEnabled || !panel.home.hasFrame
                    text: panel.home.previewEnabled ? "Aguardando imagem..." : "Preview desligado"
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: panel.home.previewEnabled
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: panel.openFullscreen()
                }
            }

            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Label {
                    objectName: "previewStatus"
                    // The preview's own word on the frame, while it has one, before the receiver's.
                    text: "Preview: " + (frameView.notice !== "" ? frameView.notice : panel.home.previewStatus)
                    color: Material.hintTextColor
                    // A long status takes more lines, never more width than the box leaves.
                    wrapMode: Text.Wrap
                    Layout.maximumWidth: previewColumn.width - (fullscreenButton.visible ? fullscreenButton.implicitWidth + 12 : 0)
                }
                OutlinedButton {
                    id: fullscreenButton
                    objectName: "fullscreenButton"
                    visible: panel.home.previewEnabled
                    text: "Tela cheia"
                    onClicked: panel.openFullscreen()
                }
            }
            Label {
                objectName: "streamStatus"
                text: "Stream: " + panel.home.streamStatus
                color: Material.hintTextColor
                // The status names the OBS address: it wraps within the box rather than widen it.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Layout.fillWidth: true
                Layout.maximumWidth: previewColumn.width
            }
            TextEdit {
                objectName: "obsLine"
                visible: panel.home.previewEnabled
                text: "OBS: " + panel.home.obsUrl
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                Layout.fillWidth: true
                Layout.maximumWidth: previewColumn.width
                readOnly: true
                selectByMouse: true
                color: Material.hintTextColor
                selectionColor: Material.accentColor
                font.pixelSize: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Label {
                objectName: "previewHint"
                text: panel.home.previewEnabled ? "Clique no preview para tela cheia." : ""
                color: Material.hintTextColor
            }
        }

        ColumnLayout {
            id: rightPanel
            objectName: "rightPanel"
            x: panel.rightPanelBeside ? previewColumn.width + 24 : 0
            y: panel.rightPanelBeside ? 0 : previewColumn.height + 16
            width: arrangement.width - x
            height: implicitHeight
            spacing: 16

            BrandLogoCard { Layout.fillWidth: true }
            Loader {
                objectName: "obsGuideLoader"
                // A new card, collapsed, each time streaming starts.
                active: panel.home.previewEnabled
                visible: active
                Layout.fillWidth: true
                sourceComponent: ObsGuideCard {
                    home: panel.home
                    onCopyRequested: (label, text) => panel.copyRequested(label, text)
                }
            }
        }
    }
}
