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
    // Both schemes come from the blue-grey seed #607D8B.
    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: dark ? "#37474F" : "#607D8B"
    Material.accent: dark ? "#607D8B" : "#546E7A"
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
