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
    // The language of the window: "system", "pt_BR" or "en" (AppState).
    property string uiLanguage: "system"
    signal uiLanguageChangeRequested(string choice)

    // Wide from 1000 logical pixels on; a width that is not a number is narrow.
    readonly property bool wide: width >= 1000
    readonly property alias home: homeState
    readonly property color errorColor: Material.color(Material.Red, themeMode === "dark" ? Material.Shade300 : Material.Shade800)
    readonly property color noticeColor: Material.color(Material.Amber, themeMode === "dark" ? Material.Shade300 : Material.Shade900)

    HomeState {
        id: homeState
        onMessage: (text) => toast.show(text)
    }

    // The control the keyboard moves to is scrolled into view, in the list or in the right-hand column.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.revealFocusedItem() }
    }
    function revealFocusedItem() {
        const item = root.Window.activeFocusItem
        if (!item) return
        for (const view of [rightSide, deviceList]) {
            let inside = false
            for (let p = item.parent; p; p = p.parent)
                if (p === view.contentItem) { inside = true; break }
            if (!inside) continue
            const r = item.mapToItem(view.contentItem, 0, 0, item.width, item.height)
            const margin = 12
            const top = view.originY
            const bottom = Math.max(top, view.originY + view.contentHeight - view.height)
            if (r.y - margin < view.contentY)
                view.contentY = Math.max(top, r.y - margin)
            else if (r.y + r.height + margin > view.contentY + view.height)
                view.contentY = Math.min(bottom, Math.min(r.y - margin, r.y + r.height + margin - view.height))
        }
    }

    function showLogs() { logDialog.openWith(homeState.logText()) }
    function showBrandInfo() { brandDialog.open() }
    function openFullscreenPreview() { fullscreen.open() }

    header: ToolBar {
        id: topBar
        objectName: "topBar"
        // White on the bar's blue-grey in both themes (the style picks near-black on the light one).
        Material.foreground: "#FFFFFF"
        readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu { surface: topBar.background; outlined: false }
        RowLayout {
            anchors.fill: parent
            spacing: 4
            Label {
                text: qsTr("Quenvar Desktop")
                font.pixelSize: 20
                font.weight: Font.Medium
                elide: Text.ElideRight
                Layout.leftMargin: 16
                Layout.fillWidth: true
            }
            IconToolButton {
                objectName: "rediscoverButton"
                iconName: "refresh"
                tip: qsTr("Redescobrir")
                onClicked: homeState.triggerDiscovery()
            }
            IconToolButton {
                objectName: "logsButton"
                iconName: "document"
                tip: qsTr("Logs")
                onClicked: root.showLogs()
            }
            IconToolButton {
                objectName: "siteButton"
                iconName: "qr_code"
                tip: qsTr("Site Quenvar")
                onClicked: root.showBrandInfo()
            }
            ComboBox {
                id: languageList
                objectName: "languageList"
                flat: true
                textRole: "text"
                valueRole: "value"
                implicitContentWidthPolicy: ComboBox.WidestText
                // A language's name is written in that language, whatever the window speaks.
                model: [{value: "system", text: qsTr("Sistema")}, {value: "pt_BR", text: qsTr("Portugues")},
                        {value: "en", text: "English"}]
                currentIndex: Math.max(0, ["system", "pt_BR", "en"].indexOf(root.uiLanguage))
                // The list opens on the window's surface: its entries in the window's text colour,
                // not the bar's white.
                delegate: MenuItem {
                    required property var modelData
                    required property int index
                    width: ListView.view ? ListView.view.width : implicitWidth
                    text: modelData.text
                    Material.foreground: root.Material.foreground
                    highlighted: languageList.highlightedIndex === index
                    hoverEnabled: languageList.hoverEnabled
                }
                Accessible.name: qsTr("Idioma")
                Accessible.onPressAction: popup.open()
                ToolTip.text: qsTr("Idioma")
                ToolTip.visible: hovered || visualFocus
                ToolTip.delay: 500
                readonly property FlatWithoutGpu listShadowFallback: FlatWithoutGpu {
                    surface: languageList.popup.background
                    dark: root.themeMode === "dark"
                }
                onActivated: (index) => {
                    root.uiLanguageChangeRequested(valueAt(index))
                    currentIndex = Qt.binding(() => Math.max(0, ["system", "pt_BR", "en"].indexOf(root.uiLanguage)))
                }
            }
            Label { text: qsTr("Claro"); Layout.leftMargin: 12 }
            Switch {
                id: themeSwitch
                objectName: "themeSwitch"
                Accessible.name: qsTr("Escuro")
                Accessible.onToggleAction: { toggle(); toggled() }
                Accessible.onPressAction: { toggle(); toggled() }
                Material.accent: "#CFD8DC"
                readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu {
                    surface: themeSwitch.indicator.handle
                    dark: root.themeMode === "dark"
                }
                checked: root.themeMode === "dark"
                // The switch follows the stored theme: it moves once the choice has been written.
                onToggled: {
                    root.themeModeChangeRequested(checked ? "dark" : "light")
                    checked = Qt.binding(() => root.themeMode === "dark")
                }
            }
            Label { text: qsTr("Escuro"); Layout.rightMargin: 16 }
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
            Accessible.name: qsTr("Dispositivos")
            ScrollBar.vertical: ScrollBar {}
            // Delegates are kept while their rows stay; the typed token also lives in the model.
            reuseItems: false
            cacheBuffer: 4000

            header: ColumnLayout {
                width: ListView.view.width
                spacing: 0
                Label {
                    objectName: "deviceListHeading"
                    text: qsTr("Dispositivos")
                    font.pixelSize: 18
                    font.weight: Font.Medium
                    leftPadding: 16
                    topPadding: 16
                    bottomPadding: 12
                }
                // For networks that drop broadcast and multicast: the phone by its address.
                TextButton {
                    objectName: "addByAddressButton"
                    text: qsTr("Adicionar por IP")
                    Layout.leftMargin: 8
                    onClicked: addByAddress.open()
                }
                Label {
                    objectName: "manualAddStatus"
                    visible: text !== ""
                    text: homeState.manualAddStatus
                    color: UiPalette.secondaryText(Material.theme === Material.Dark)
                    wrapMode: Text.WordWrap
                    leftPadding: 16
                    rightPadding: 16
                    bottomPadding: 8
                    Layout.fillWidth: true
                }
                // Where users get stuck: nothing found. What usually stands in the way, and the ways round.
                Label {
                    objectName: "emptyListHelp"
                    visible: deviceList.count === 0
                    text: (homeState.localIpsText === "" && homeState.startupDone
                           ? qsTr("Este computador nao esta em nenhuma rede: conecte-o ao Wi-Fi ou a um cabo de rede.") + "\n\n" : "")
                          + qsTr("Nenhum celular encontrado ainda.") + "\n"
                          + "\u2022 " + qsTr("Abra o app Quenvar no celular, na mesma rede Wi-Fi deste computador.") + "\n"
                          + "\u2022 " + qsTr("Um firewall pode bloquear a busca: libere as respostas da porta UDP 8854 (descoberta), UDP 5353 (mDNS) e TCP 54567 (imagens do celular).") + "\n"
                          + "\u2022 " + qsTr("Por cabo USB: escolha \"USB (TCP/ADB)\" e toque em \"Configurar USB\".") + "\n"
                          + "\u2022 " + qsTr("Ou adicione o celular pelo endereco IP que ele mostra.")
                    color: UiPalette.secondaryText(Material.theme === Material.Dark)
                    wrapMode: Text.WordWrap
                    leftPadding: 16
                    rightPadding: 16
                    bottomPadding: 12
                    Layout.fillWidth: true
                }
            }
            footer: Item { width: 1; height: 16 }
            delegate: DeviceCard {
                objectName: "deviceCard"
                x: 12
                width: ListView.view.width - 24
                onSelect: homeState.selectDevice(deviceId)
                onConnectRequested: homeState.connectDevice(deviceId)
                onConnectAtClaimRequested: homeState.connectAtClaim(deviceId)
                onDisconnectRequested: homeState.disconnectDevice(deviceId)
                onReconnect: homeState.reconnectDevice(deviceId)
                onForgetRequested: forgetDevice.ask(deviceId, name)
                onUseRequested: homeState.useDevice(deviceId)
                onTokenEdited: (text) => homeState.setPairingToken(deviceId, text)
                onTokenAccepted: homeState.greetNow(deviceId)
                tokensKept: homeState.pairingTokensKept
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
                spacing: 16
                // The start-up lines above the preview, while there are any.
                readonly property real heightAbovePreview: {
                    let h = 0
                    for (const item of [startupErrorLabel, servicesErrorRow, previewPortNoticeRow, startupNoticeLabel])
                        if (item.visible) h += item.implicitHeight + spacing
                    return h
                }

                Label {
                    id: startupErrorLabel
                    objectName: "startupError"
                    visible: text !== ""
                    text: homeState.startupError
                    color: root.errorColor
                    wrapMode: Text.WordWrap
                    Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
                    Layout.fillWidth: true
                }
                RowLayout {
                    id: servicesErrorRow
                    objectName: "servicesErrorRow"
                    visible: homeState.servicesError !== ""
                    Layout.fillWidth: true
                    spacing: 12
                    Label {
                        objectName: "servicesError"
                        text: homeState.servicesError
                        color: root.errorColor
                        wrapMode: Text.WordWrap
                        Layout.preferredWidth: 1
                        Layout.fillWidth: true
                    }
                    OutlinedButton {
                        objectName: "retryServicesButton"
                        text: qsTr("Tentar novamente")
                        onClicked: homeState.retryFailedServices()
                    }
                }
                // Another program holds the port OBS was set up with: keep the one in use for good, or
                // try the first one again.
                ColumnLayout {
                    id: previewPortNoticeRow
                    visible: homeState.previewPortNotice !== ""
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        objectName: "previewPortNotice"
                        text: homeState.previewPortNotice
                        color: root.noticeColor
                        wrapMode: Text.WordWrap
                        Layout.preferredWidth: 1
                        Layout.fillWidth: true
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        visible: homeState.previewHttpPort !== homeState.previewPortPreferred
                        OutlinedButton {
                            objectName: "keepPreviewPortButton"
                            text: qsTr("Usar %1 sempre").arg(homeState.previewHttpPort)
                            onClicked: homeState.setPreviewPort(String(homeState.previewHttpPort))
                        }
                        TextButton {
                            objectName: "retryPreviewPortButton"
                            text: qsTr("Tentar %1 de novo").arg(homeState.previewPortPreferred)
                            onClicked: homeState.setPreviewPort(String(homeState.previewPortPreferred))
                        }
                    }
                }
                Label {
                    id: startupNoticeLabel
                    objectName: "startupNotice"
                    visible: text !== ""
                    text: homeState.startupNotice
                    color: root.noticeColor
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere // the kept file's path has no spaces to break at
                    Layout.preferredWidth: 1
                    Layout.fillWidth: true
                }
                PreviewPanel {
                    id: previewPanel
                    objectName: "previewPanel"
                    home: homeState
                    wide: root.wide
                    Layout.fillWidth: true
                    // The box grows while the main controls below it stay in view.
                    maxBoxHeight: rightSide.height - 32 - rightColumn.heightAbovePreview - heightBesideBox
                                  - rightColumn.spacing - controlPane.mainControlsHeight
                    onOpenFullscreen: root.openFullscreenPreview()
                    covered: fullscreen.opened
                }
                ControlPane {
                    id: controlPane
                    home: homeState
                    Layout.fillWidth: true
                }
                // There before streaming too: OBS can be set up first.
                ObsGuideCard {
                    objectName: "obsGuideCard"
                    home: homeState
                    Layout.fillWidth: true
                    onCopyRequested: (label, text) => homeState.copyToClipboard(label, text)
                }
            }
        }
    }

    AddByAddressDialog {
        id: addByAddress
        onAddRequested: (address, port) => {
            if (homeState.addDeviceByAddress(address, port)) close()
        }
        status: homeState.manualAddStatus
    }
    ForgetDeviceDialog {
        id: forgetDevice
        onForgetRequested: (deviceId) => homeState.forgetDevice(deviceId)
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
