// QuenvarDesktopApp: blank until the stored theme is read, then the home screen.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quenvar

ApplicationWindow {
    id: window
    width: 1440
    height: 900
    minimumWidth: 760
    minimumHeight: 560
    visible: true
    title: app.prefsLoaded ? "Quenvar" : ""

    AppState { id: app }

    readonly property bool dark: app.themeMode !== "light"
    // Both schemes come from the blue-grey seed #607D8B, a shade darker where white text stands on
    // them (the top bar, filled buttons), so that it reads at 4.5:1 or better.
    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: dark ? "#37474F" : "#546E7A"
    Material.accent: "#546E7A"
    Material.background: UiPalette.windowBackground(dark)

    Loader {
        id: home
        objectName: "homeLoader"
        anchors.fill: parent
        active: app.prefsLoaded
        sourceComponent: QuenvarDesktopHome {
            objectName: "homeScreen"
            themeMode: app.themeMode
            onThemeModeChangeRequested: (mode) => themeFade.switchTo(mode)
            uiLanguage: app.uiLanguage
            onUiLanguageChangeRequested: (choice) => app.setUiLanguage(choice)
        }
    }

    // Keyboard focus, drawn the same way on every control and in both renderers (the style's own
    // focus look is a faint tint, and nothing at all where the window is drawn in software): a ring
    // around the focused control, an outer line that stands out from the surface around it and an
    // inner one in the opposite tone, so one of the two reads at 3:1 or more on any colour. It
    // follows the focus only when the keyboard moved it there (visualFocus), not after a click.
    Item {
        id: focusRing
        objectName: "focusRing"
        readonly property Item target: {
            const item = window.activeFocusItem
            if (!item || !item.visible) return null
            // Controls say it themselves; text fields give the reason their focus came for.
            const byKeyboard = item.visualFocus === true
                || (item.visualFocus === undefined
                    && [Qt.TabFocusReason, Qt.BacktabFocusReason, Qt.ShortcutFocusReason].includes(item.focusReason))
            return byKeyboard ? item : null
        }
        parent: target ? target : window.contentItem
        visible: target !== null
        anchors.fill: parent
        anchors.margins: -4
        z: 10000
        Rectangle {
            anchors.fill: parent
            radius: 6
            color: "transparent"
            border.width: 2
            border.color: UiPalette.focusRingOuter(window.dark)
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 4
                color: "transparent"
                border.width: 2
                border.color: UiPalette.focusRingInner(window.dark)
            }
        }
    }

    // The theme change fades over 200 ms: a snapshot of the old look fades out above the new one.
    Image {
        id: themeFade
        objectName: "themeFade"
        anchors.fill: parent
        opacity: 0
        visible: opacity > 0
        property string pendingMode: ""

        function switchTo(mode) {
            pendingMode = mode
            const grabbing = home.grabToImage(function (result) {
                themeFade.source = result.url
                themeFade.opacity = 1
                app.setThemeMode(themeFade.pendingMode)
                fadeOut.restart()
            })
            if (!grabbing)
                app.setThemeMode(mode) // nothing to fade from (window not shown yet)
        }
        NumberAnimation on opacity {
            id: fadeOut
            running: false
            from: 1; to: 0; duration: 200; easing.type: Easing.Linear
        }
    }
}
