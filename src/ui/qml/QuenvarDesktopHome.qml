// The home screen: top bar, device list on the left, preview panel and control pane on the right.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

Page {
    id: root
    property string themeMode: "dark"
    signal themeModeChangeRequested(string mode)

    // Wide from 1000 logical pixels on; a width that is not a number is narrow.
    readonly property bool wide: width >= 1000
    readonly property alias home: homeState

    HomeState {
        id: homeState
        onMessage: (text) => toast.show(text)
    }

    function showLogs() { logDialog.openWith(homeState.logText()) }
    function showBrandInfo() { brandDialog.open() }
    function openFullscreenPreview() { fullscreen.open() }

    header: ToolBar {
        objectName: "topBar"
        RowLayout {
            anchors.fill: parent
            spacing: 4
            Label {
                text: "Quenvar Desktop"
                font.pixelSize: 20
                font.weight: Font.Medium
                elide: Text.ElideRight
                Layout.leftMargin: 16
                Layout.fillWidth: true
            }
            IconToolButton {
                objectName: "rediscoverButton"
                iconName: "refresh"
                tip: "Redescobrir"
                onClicked: homeState.triggerDiscovery()
            }
            IconToolButton {
                objectName: "logsButton"
                iconName: "document"
                tip: "Logs"
                onClicked: root.showLogs()
            }
            IconToolButton {
                objectName: "siteButton"
                iconName: "qr_code"
                tip: "Site Quenvar"
                onClicked: root.showBrandInfo()
            }
            Label { text: "Claro"; Layout.leftMargin: 12 }
            Switch {
                id: themeSwitch
                objectName: "themeSwitch"
                Accessible.name: "Escuro"
                Accessible.onToggleAction: { toggle(); toggled() }
                Accessible.onPressAction: { toggle(); toggled() }
                Material.accent: "#CFD8DC"
                checked: root.themeMode === "dark"
                // The switch follows the stored theme: it moves once the choice has been written.
                onToggled: {
                    root.themeModeChangeRequested(checked ? "dark" : "light")
                    checked = Qt.binding(() => root.themeMode === "dark")
                }
            }
            Label { text: "Escuro"; Layout.rightMargin: 16 }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: deviceList
            objectName: "deviceList"
            Layout.preferredWidth: root.wide ? 360 : 320
            Layout.fillHeight: true
            clip: true
            spacing: 12
            model: homeState.devices
            Accessible.role: Accessible.List
            Accessible.name: "Dispositivos"
            ScrollBar.vertical: ScrollBar {}
            // Delegates are kept while their rows stay; the typed token also lives in the model.
            reuseItems: false
            cacheBuffer: 4000

            header: Label {
                objectName: "deviceListHeading"
                width: ListView.view.width
                text: "Dispositivos"
                font.pixelSize: 18
                font.weight: Font.Medium
                leftPadding: 16
                topPadding: 16
                bottomPadding: 12
            }
            footer: Item { width: 1; height: 16 }
            delegate: DeviceCard {
                objectName: "deviceCard"
                x: 12
                width: ListView.view.width - 24
                onSelect: homeState.selectDevice(deviceId)
                onConnectRequested: homeState.connectDevice(deviceId)
                onDisconnectRequested: homeState.disconnectDevice(deviceId)
                onReconnect: homeState.reconnectDevice(deviceId)
                onTokenEdited: (text) => homeState.setPairingToken(deviceId, text)
            }
        }

        Rectangle {
            objectName: "divider"
            visible: root.wide
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Material.dividerColor
        }

        Flickable {
            id: rightSide
            objectName: "rightSide"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // Vertical only: the column is as wide as the window leaves it, and what it holds fits.
            flickableDirection: Flickable.VerticalFlick
            contentWidth: width
            contentHeight: rightColumn.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: rightColumn
                x: 16
                y: 16
                width: rightSide.width - 32
                spacing: 24

                Label {
                    objectName: "startupError"
                    visible: text !== ""
                    text: homeState.startupError
                    color: Material.color(Material.Red)
                    wrapMode: Text.WordWrap
                    Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "startupNotice"
                    visible: text !== ""
                    text: homeState.startupNotice
                    color: Material.color(Material.Amber, root.themeMode === "dark" ? Material.Shade300 : Material.Shade900)
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere // the kept file's path has no spaces to break at
                    Layout.preferredWidth: 1
                    Layout.fillWidth: true
                }
                PreviewPanel {
                    home: homeState
                    wide: root.wide
                    Layout.fillWidth: true
                    onOpenFullscreen: root.openFullscreenPreview()
                    onCopyRequested: (label, text) => homeState.copyToClipboard(label, text)
                }
                ControlPane {
                    home: homeState
                    Layout.fillWidth: true
                }
            }
        }
    }

    LogDialog {
        id: logDialog
        onCopyRequested: (text) => homeState.copyText(text)
    }
    BrandDialog {
        id: brandDialog
        siteUrl: homeState.brandSiteUrl
        onOpenSiteRequested: homeState.openBrandSite()
    }
    FullscreenPreviewPage {
        id: fullscreen
        home: homeState
    }
    TransientMessage { id: toast }
}
