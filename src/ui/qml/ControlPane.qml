// Stream button, transport and USB set-up, camera controls of the active device, status chips.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

ColumnLayout {
    id: pane
    objectName: "controlPane"
    required property HomeState home
    // The width the right-hand column offers. Side by side from 980 logical pixels on; a width that
    // is not a number is narrow.
    property real availableWidth: width
    readonly property bool sideBySide: availableWidth >= 980
    spacing: 16

    Label {
        text: pane.home.activeHeader
        font.pixelSize: 22
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    // Side by side: tops aligned, 24 apart, the stream group taking what the camera group leaves.
    // Otherwise the stream group above the camera group. Placed by hand, like the preview panel.
    Item {
        id: groups
        Layout.fillWidth: true
        implicitHeight: pane.sideBySide ? Math.max(streamGroup.implicitHeight, cameraGroup.implicitHeight)
                                        : streamGroup.implicitHeight + 16 + cameraGroup.implicitHeight

        ColumnLayout {
            id: streamGroup
            objectName: "streamGroup"
            width: pane.sideBySide ? groups.width - 24 - cameraGroup.width : groups.width
            height: implicitHeight
            spacing: 8

            FilledButton {
                objectName: "streamButton"
                text: pane.home.previewEnabled ? "Parar stream" : "Iniciar stream"
                // Stopping works whenever the preview runs, even after the active phone's card went.
                enabled: pane.home.hasActiveDevice || pane.home.previewEnabled
                onClicked: pane.home.previewEnabled ? pane.home.stopStreamNow() : pane.home.startStreamNow()
            }
            // List, button and status on one line; where the group is too narrow for that, the
            // status (and then the button) goes to the next line instead of past the edge.
            Flow {
                id: transportRow
                objectName: "transportRow"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                spacing: 12
                readonly property real statusMinimumWidth: 120
                readonly property real besideStatus: width - transportList.width - usbButton.width - 2 * spacing
                ComboBox {
                    id: transportList
                    objectName: "transportList"
                    model: pane.home.transportNames
                    currentIndex: pane.home.transportIndex
                    width: 190
                    Accessible.name: displayText
                    onActivated: (index) => {
                        pane.home.setTransportMode(index)
                        currentIndex = Qt.binding(() => pane.home.transportIndex)
                    }
                }
                OutlinedButton {
                    id: usbButton
                    objectName: "usbButton"
                    text: "Configurar USB"
                    onClicked: pane.home.prepareUsbTransport()
                }
                Label {
                    id: usbStatusText
                    objectName: "usbStatus"
                    text: pane.home.usbStatus
                    color: Material.hintTextColor
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    width: transportRow.besideStatus >= transportRow.statusMinimumWidth ? transportRow.besideStatus
                                                                                     : transportRow.width
                    height: transportList.height
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Label {
                objectName: "localIps"
                visible: text !== ""
                text: pane.home.localIpsText
                color: Material.hintTextColor
                wrapMode: Text.WordWrap
                Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
                Layout.fillWidth: true
            }
            // The phone as a camera for every program (PipeWire), and what it is doing.
            RowLayout {
                objectName: "virtualCameraRow"
                Layout.fillWidth: true
                spacing: 8
                Switch {
                    objectName: "virtualCameraSwitch"
                    text: "Camera virtual"
                    checked: pane.home.virtualCameraEnabled
                    onToggled: {
                        pane.home.setVirtualCameraEnabled(checked)
                        checked = Qt.binding(() => pane.home.virtualCameraEnabled)
                    }
                }
                Label {
                    objectName: "virtualCameraStatus"
                    text: pane.home.virtualCameraStatus
                    color: Material.hintTextColor
                    wrapMode: Text.WordWrap
                    Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
                    Layout.fillWidth: true
                }
            }
            // The active phone comes back by itself when its channel drops, and after a restart.
            Switch {
                objectName: "autoReconnectSwitch"
                text: "Reconectar automaticamente"
                checked: pane.home.autoReconnectEnabled
                onToggled: {
                    pane.home.setAutoReconnectEnabled(checked)
                    checked = Qt.binding(() => pane.home.autoReconnectEnabled)
                }
            }
        }

        ColumnLayout {
            id: cameraGroup
            objectName: "cameraGroup"
            // Side by side the group keeps its natural width: the zoom controls, lens button and chip
            // on one line (or the quality list, when wider). One above the other it takes the pane's
            // width, and the line wraps when that is too narrow.
            readonly property real naturalWidth: Math.max(zoomUnit.implicitWidth + lensButton.implicitWidth
                                                          + stabilizationChip.implicitWidth + 2 * cameraRow.spacing,
                                                          qualityList.Layout.preferredWidth)
            x: pane.sideBySide ? groups.width - width : 0
            y: pane.sideBySide ? 0 : streamGroup.height + 16
            width: pane.sideBySide ? naturalWidth : groups.width
            height: implicitHeight
            spacing: 8

            Flow {
                id: cameraRow
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                spacing: 8

                RowLayout {
                    id: zoomUnit
                    spacing: 4
                    Label { text: "Zoom"; Layout.rightMargin: 4 }
                    IconToolButton {
                        objectName: "zoomOutButton"
                        iconName: "remove"
                        tip: "Diminuir zoom"
                        enabled: pane.home.hasActiveDevice
                        onClicked: pane.home.sendZoomDelta(-0.1)
                    }
                    Slider {
                        id: zoomSlider
                        objectName: "zoomSlider"
                        Layout.preferredWidth: 220
                        from: 1
                        to: 8
                        stepSize: 0.1 // 70 divisions
                        snapMode: Slider.SnapAlways
                        value: pane.home.zoomLevel
                        enabled: pane.home.hasActiveDevice
                        Accessible.name: "Zoom"
                        onMoved: pane.home.setZoomLevel(Math.round(value * 10) / 10)
                    }
                    IconToolButton {
                        objectName: "zoomInButton"
                        iconName: "add"
                        tip: "Aumentar zoom"
                        enabled: pane.home.hasActiveDevice
                        onClicked: pane.home.sendZoomDelta(0.1)
                    }
                }
                FilledButton {
                    id: lensButton
                    objectName: "switchLensButton"
                    text: "Trocar lente"
                    icon.source: "qrc:/qt/qml/Quenvar/icons/camera_switch.png"
                    icon.width: 20
                    icon.height: 20
                    enabled: pane.home.hasActiveDevice
                    onClicked: pane.home.switchLens()
                }
                FilterChip {
                    id: stabilizationChip
                    objectName: "stabilizationChip"
                    text: "Estabilizacao"
                    iconName: "videocam"
                    checked: pane.home.stabilizationEnabled
                    enabled: pane.home.hasActiveDevice && pane.home.stabilizationSupported
                    onToggled: {
                        pane.home.setStabilizationEnabled(checked)
                        checked = Qt.binding(() => pane.home.stabilizationEnabled)
                    }
                }
            }
            Label {
                objectName: "stabilizationNote"
                visible: pane.home.hasActiveDevice && !pane.home.stabilizationSupported
                text: "Estabilizacao indisponivel neste dispositivo/lente."
                color: Material.hintTextColor
                wrapMode: Text.WordWrap
                Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
                Layout.fillWidth: true
            }
            Label {
                text: "Qualidade do dispositivo ativo"
                font.pixelSize: 12
                color: Material.hintTextColor
                Layout.topMargin: 4
            }
            ComboBox {
                id: qualityList
                objectName: "qualityList"
                Layout.preferredWidth: 360
                model: pane.home.qualityNames
                currentIndex: pane.home.qualityIndex
                enabled: pane.home.hasActiveDevice
                Accessible.name: "Qualidade do dispositivo ativo"
                onActivated: (index) => {
                    pane.home.setQualityForActive(index)
                    currentIndex = Qt.binding(() => pane.home.qualityIndex)
                }
            }
        }
    }

    // Chips 16 apart side by side and 8 apart between wrapped rows: Flow has one spacing, so each
    // chip carries the other 8 on its right.
    Flow {
        objectName: "statusChips"
        Layout.fillWidth: true
        spacing: 8
        Item {
            width: latencyChip.implicitWidth + 8
            height: latencyChip.implicitHeight
            StatusChip { id: latencyChip; objectName: "latencyChip"; label: "Latencia"; value: pane.home.latencyChipValue }
        }
        Item {
            width: statusChip.implicitWidth + 8
            height: statusChip.implicitHeight
            StatusChip { id: statusChip; objectName: "statusChip"; label: "Status"; value: pane.home.statusChipValue }
        }
        Item {
            width: resolutionChip.implicitWidth + 8
            height: resolutionChip.implicitHeight
            StatusChip { id: resolutionChip; objectName: "resolutionChip"; label: "Resolucao"; value: pane.home.resolutionChipValue }
        }
        Item {
            width: fpsChip.implicitWidth + 8
            height: fpsChip.implicitHeight
            StatusChip { id: fpsChip; objectName: "fpsChip"; label: "FPS"; value: pane.home.fpsChipValue }
        }
    }
}
