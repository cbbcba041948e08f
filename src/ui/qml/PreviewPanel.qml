// The preview box, 16:9, growing with the window, and beside it (or, where the width is short,
// right below it) the stream button and the status lines.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

ColumnLayout {
    id: panel
    required property HomeState home
    property bool wide: true
    // The tallest box the window leaves room for while the main controls below stay in view.
    property real maxBoxHeight: Number.POSITIVE_INFINITY
    // Something opaque lies over the whole panel (the full-screen page): the preview decodes nothing
    // meanwhile, and the newest frame when it is uncovered.
    property bool covered: false
    signal openFullscreen()

    spacing: 12

    readonly property bool dark: Material.theme === Material.Dark
    readonly property color secondaryText: UiPalette.secondaryText(dark)

    Label {
        id: header
        objectName: "activeHeader"
        text: panel.home.activeHeader
        font.pixelSize: 22
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    // The box never gets smaller than 520 x 292 (360 x 202 in a narrow window); it grows at 16:9 with
    // the width, as far as the height leaves room. The side column stands beside it when there is
    // room for both, else right below it.
    readonly property real minimumBoxWidth: wide ? 520 : 360
    readonly property real sideWidth: 240
    readonly property bool sideBeside: arrangement.width - minimumBoxWidth - 16 >= sideWidth
    readonly property real boxWidth: Math.max(minimumBoxWidth,
                                              Math.min(sideBeside ? arrangement.width - 16 - sideWidth : arrangement.width,
                                                       maxBoxHeight * 16 / 9))
    // Everything of the panel but the box: what the window must leave besides it.
    readonly property real heightBesideBox: header.implicitHeight + spacing + (sideBeside ? 0 : side.implicitHeight + 12)

    Item {
        id: arrangement
        objectName: "previewArrangement"
        Layout.fillWidth: true
        implicitWidth: panel.minimumBoxWidth
        implicitHeight: panel.sideBeside ? Math.max(previewBox.height, side.implicitHeight)
                                         : previewBox.height + 12 + side.implicitHeight

        Rectangle {
            id: previewBox
            objectName: "previewBox"
            width: Math.floor(panel.boxWidth)
            height: Math.floor(width * 9 / 16)
            color: Qt.rgba(0, 0, 0, 0.87)

            FrameView {
                id: frameView
                objectName: "previewFrame"
                anchors.fill: parent
                visible: panel.home.previewEnabled && !panel.covered
                frame: panel.home.latestFrame
            }
            Label {
                objectName: "previewPlaceholder"
                anchors.centerIn: parent
                visible: !panel.home.previewEnabled || !panel.home.hasFrame
                text: panel.home.previewEnabled ? qsTr("Aguardando imagem...") : qsTr("Preview desligado")
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            MouseArea {
                anchors.fill: parent
                enabled: panel.home.previewEnabled
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: panel.openFullscreen()
            }
        }

        ColumnLayout {
            id: side
            objectName: "previewSide"
            x: panel.sideBeside ? previewBox.width + 16 : 0
            y: panel.sideBeside ? 0 : previewBox.height + 12
            width: panel.sideBeside ? arrangement.width - x : arrangement.width
            spacing: 6

            Flow {
                Layout.fillWidth: true
                spacing: 8
                FilledButton {
                    objectName: "streamButton"
                    text: panel.home.previewEnabled ? qsTr("Parar stream") : qsTr("Iniciar stream")
                    // Stopping works whenever the preview runs, even after the active phone's card
                    // went; starting needs the active phone's open channel, which carries the request.
                    enabled: panel.home.previewEnabled || panel.home.canStartStream
                    onClicked: panel.home.previewEnabled ? panel.home.stopStreamNow() : panel.home.startStreamNow()
                }
                OutlinedButton {
                    id: fullscreenButton
                    objectName: "fullscreenButton"
                    visible: panel.home.previewEnabled
                    text: qsTr("Tela cheia")
                    onClicked: panel.openFullscreen()
                }
            }
            Label {
                objectName: "blockedReason"
                visible: text !== ""
                text: panel.home.blockedReason
                color: UiPalette.noticeText(panel.dark)
                wrapMode: Text.WordWrap
                Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
                Layout.fillWidth: true
            }
            Label {
                objectName: "previewStatus"
                // The preview's own word on the frame, while it has one, before the receiver's.
                text: qsTr("Preview: ") + (frameView.notice !== "" ? frameView.notice : panel.home.previewStatus)
                color: panel.secondaryText
                wrapMode: Text.Wrap
                Layout.preferredWidth: 1
                Layout.fillWidth: true
            }
            Label {
                objectName: "streamStatus"
                text: qsTr("Stream: ") + panel.home.streamStatus
                color: panel.secondaryText
                // The status names the OBS address: it wraps rather than widen the column.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Layout.preferredWidth: 1
                Layout.fillWidth: true
            }
            TextEdit {
                objectName: "obsLine"
                visible: panel.home.previewEnabled
                text: qsTr("OBS: ") + panel.home.obsUrl
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                Layout.preferredWidth: 1
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                color: panel.secondaryText
                selectionColor: Material.accentColor
                font.pixelSize: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Label {
                objectName: "previewHint"
                text: panel.home.previewEnabled ? qsTr("Clique no preview para tela cheia.") : ""
                visible: text !== ""
                color: panel.secondaryText
                wrapMode: Text.WordWrap
                Layout.preferredWidth: 1
                Layout.fillWidth: true
            }
        }
    }
}
