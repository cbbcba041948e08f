// Camera controls of the active device, quality, transport and USB set-up, the virtual camera, status
// chips. The stream button stands by the preview.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

ColumnLayout {
    id: pane
    objectName: "controlPane"
    required property HomeState home
    spacing: 8

    readonly property bool dark: Material.theme === Material.Dark
    // The height of the main controls (camera, quality, transport): the window keeps it in view.
    readonly property real mainControlsHeight: mainControls.implicitHeight

    // Camera, quality and transport on as few lines as the width allows, each control whole.
    Flow {
        id: mainControls
        objectName: "mainControls"
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        spacing: 8

        RowLayout {
            id: zoomUnit
            spacing: 4
            Label { text: qsTr("Zoom"); Layout.rightMargin: 4 }
            IconToolButton {
                objectName: "zoomOutButton"
                iconName: "remove"
                tip: qsTr("Diminuir zoom")
                enabled: pane.home.canControlCamera
                onClicked: pane.home.sendZoomDelta(-0.1)
            }
            Slider {
                id: zoomSlider
                objectName: "zoomSlider"
                // With the value beside it, the unit keeps the width it had before the value came.
                Layout.preferredWidth: 160 - zoomValue.Layout.preferredWidth - zoomUnit.spacing
                from: 1
                to: 8
                stepSize: 0.1 // 70 divisions
                snapMode: Slider.SnapAlways
                value: pane.home.zoomLevel
                enabled: pane.home.canControlCamera
                Accessible.name: qsTr("Zoom")
                onMoved: pane.home.setZoomLevel(Math.round(value * 10) / 10)
            }
            Label {
                id: zoomValue
                objectName: "zoomValue"
                text: pane.home.zoomText
                // As wide as "8,0x", so the buttons beside it stay put while the value changes.
                Layout.preferredWidth: Math.ceil(zoomValueWidth.advanceWidth)
                horizontalAlignment: Text.AlignRight
                color: pane.home.canControlCamera ? Material.foreground : Material.hintTextColor
                TextMetrics {
                    id: zoomValueWidth
                    font: zoomValue.font
                    text: "8,0x"
                }
            }
            IconToolButton {
                objectName: "zoomInButton"
                iconName: "add"
                tip: qsTr("Aumentar zoom")
                enabled: pane.home.canControlCamera
                onClicked: pane.home.sendZoomDelta(0.1)
            }
        }
        FilledButton {
            id: lensButton
            objectName: "switchLensButton"
            text: qsTr("Trocar lente")
            icon.source: "qrc:/qt/qml/Quenvar/icons/camera_switch.png"
            icon.width: 20
            icon.height: 20
            enabled: pane.home.canControlCamera
            onClicked: pane.home.switchLens()
        }
        FilterChip {
            id: stabilizationChip
            objectName: "stabilizationChip"
            text: qsTr("Estabilizacao")
            iconName: "videocam"
            checked: pane.home.stabilizationEnabled
            enabled: pane.home.canControlCamera && pane.home.stabilizationSupported
            onToggled: {
                pane.home.setStabilizationEnabled(checked)
                checked = Qt.binding(() => pane.home.stabilizationEnabled)
            }
        }
        RowLayout {
            spacing: 8
            Label {
                text: qsTr("Qualidade")
                color: UiPalette.secondaryText(pane.dark)
            }
            ComboBox {
                id: qualityList
                objectName: "qualityList"
                // As wide as its longest name ("personalizada"), whole.
                implicitContentWidthPolicy: ComboBox.WidestText
                model: pane.home.qualityNames
                currentIndex: pane.home.qualityIndex
                enabled: pane.home.canControlCamera
                Accessible.name: qsTr("Qualidade do dispositivo ativo")
                Accessible.onPressAction: popup.open()
                readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu { surface: qualityList.background; dark: pane.dark }
                readonly property FlatWithoutGpu listShadowFallback: FlatWithoutGpu { surface: qualityList.popup.background; dark: pane.dark }
                onActivated: (index) => {
                    pane.home.setQualityForActive(index)
                    currentIndex = Qt.binding(() => pane.home.qualityIndex)
                }
            }
        }
        ComboBox {
            id: transportList
            objectName: "transportList"
            model: pane.home.transportNames
            currentIndex: pane.home.transportIndex
            width: 190
            Accessible.name: displayText
            Accessible.onPressAction: popup.open()
            readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu { surface: transportList.background; dark: pane.dark }
            readonly property FlatWithoutGpu listShadowFallback: FlatWithoutGpu { surface: transportList.popup.background; dark: pane.dark }
            onActivated: (index) => {
                pane.home.setTransportMode(index)
                currentIndex = Qt.binding(() => pane.home.transportIndex)
            }
        }
        OutlinedButton {
            id: usbButton
            objectName: "usbButton"
            text: qsTr("Configurar USB")
            onClicked: pane.home.prepareUsbTransport()
        }
    }
    // The custom quality is the phone's own setting: what it is, and where it is changed.
    Flow {
        objectName: "customQuality"
        visible: pane.home.qualityIndex === 3 && pane.home.hasActiveDevice
        Layout.fillWidth: true
        spacing: 16
        Repeater {
            model: [{objectName: "customResolution", label: qsTr("Resolucao"), value: pane.home.resolutionChipValue},
                    {objectName: "customFps", label: qsTr("FPS"), value: pane.home.fpsChipValue},
                    {objectName: "customBitrate", label: qsTr("Taxa de bits"), value: pane.home.bitrateValue}]
            delegate: Column {
                required property var modelData
                objectName: modelData.objectName
                Label {
                    text: modelData.label
                    font.pixelSize: 12
                    color: UiPalette.secondaryText(pane.dark)
                }
                Label {
                    text: modelData.value
                    font.weight: 600
                }
            }
        }
    }
    Label {
        objectName: "customQualityNote"
        visible: pane.home.qualityIndex === 3 && pane.home.hasActiveDevice
        text: qsTr("Qualidade personalizada: estes valores sao ajustados no app do celular.")
        color: UiPalette.secondaryText(pane.dark)
        wrapMode: Text.WordWrap
        Layout.preferredWidth: 1
        Layout.fillWidth: true
    }
    Label {
        objectName: "stabilizationNote"
        visible: pane.home.hasActiveDevice && !pane.home.stabilizationSupported
        text: qsTr("Estabilizacao indisponivel neste dispositivo/lente.")
        color: UiPalette.secondaryText(pane.dark)
        wrapMode: Text.WordWrap
        Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
        Layout.fillWidth: true
    }
    Label {
        id: usbStatusText
        objectName: "usbStatus"
        text: pane.home.usbStatus
        color: UiPalette.secondaryText(pane.dark)
        wrapMode: Text.WordWrap
        Layout.preferredWidth: 1
        Layout.fillWidth: true
    }
    Label {
        objectName: "localIps"
        visible: text !== ""
        text: pane.home.localIpsText
        color: UiPalette.secondaryText(pane.dark)
        wrapMode: Text.WordWrap
        Layout.preferredWidth: 1
        Layout.fillWidth: true
    }
    // The phone as a camera for every program (PipeWire), and the resume switch; what the camera is
    // doing on its own line below them, so a long status never runs into a switch.
    Flow {
        objectName: "virtualCameraRow"
        Layout.fillWidth: true
        spacing: 8
        Switch {
            id: virtualCameraSwitch
            objectName: "virtualCameraSwitch"
            Accessible.onPressAction: { toggle(); toggled() }
            Accessible.onToggleAction: { toggle(); toggled() }
            readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu { surface: virtualCameraSwitch.indicator.handle; dark: pane.dark }
            text: qsTr("Camera virtual")
            checked: pane.home.virtualCameraEnabled
            onToggled: {
                pane.home.setVirtualCameraEnabled(checked)
                checked = Qt.binding(() => pane.home.virtualCameraEnabled)
            }
        }
        // The active phone comes back by itself when its channel drops, and after a restart.
        Switch {
            id: autoReconnectSwitch
            objectName: "autoReconnectSwitch"
            Accessible.onPressAction: { toggle(); toggled() }
            Accessible.onToggleAction: { toggle(); toggled() }
            readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu { surface: autoReconnectSwitch.indicator.handle; dark: pane.dark }
            text: qsTr("Reconectar automaticamente")
            checked: pane.home.autoReconnectEnabled
            onToggled: {
                pane.home.setAutoReconnectEnabled(checked)
                checked = Qt.binding(() => pane.home.autoReconnectEnabled)
            }
        }
    }
    Label {
        objectName: "virtualCameraStatus"
        visible: text !== ""
        text: pane.home.virtualCameraStatus
        color: UiPalette.secondaryText(pane.dark)
        wrapMode: Text.WordWrap
        Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
        Layout.fillWidth: true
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
            StatusChip { id: latencyChip; objectName: "latencyChip"; label: qsTr("Latencia"); value: pane.home.latencyChipValue }
        }
        Item {
            width: statusChip.implicitWidth + 8
            height: statusChip.implicitHeight
            StatusChip { id: statusChip; objectName: "statusChip"; label: qsTr("Status"); value: pane.home.statusChipValue }
        }
        Item {
            width: resolutionChip.implicitWidth + 8
            height: resolutionChip.implicitHeight
            StatusChip { id: resolutionChip; objectName: "resolutionChip"; label: qsTr("Resolucao"); value: pane.home.resolutionChipValue }
        }
        Item {
            width: fpsChip.implicitWidth + 8
            height: fpsChip.implicitHeight
            StatusChip { id: fpsChip; objectName: "fpsChip"; label: qsTr("FPS"); value: pane.home.fpsChipValue }
        }
    }
}
