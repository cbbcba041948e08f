// QuenvarDesktopApp: blank until the stored theme is read, then the home screen.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quenvar

ApplicationWindow {
    id: window
    width: 1280
    height: 820
    visible: true
    title: app.prefsLoaded ? "Quenvar" : ""

    AppState { id: app }

    Material.theme: app.themeMode === "light" ? Material.Light : Material.Dark
    Material.primary: "#607D8B"
    Material.accent: Material.BlueGrey

    Loader {
        id: home
        anchors.fill: parent
        active: app.prefsLoaded
        sourceComponent: QuenvarDesktopHome {
            themeMode: app.themeMode
            onThemeModeChangeRequested: (mode) => themeFade.switchTo(mode)
        }
    }

    // The theme change fades over 200 ms: a snapshot of the old look fades out above the new one.
    Image {
        id: themeFade
        anchors.fill: parent
        opacity: 0
        visible: opacity > 0
        property string pendingMode: ""

        function switchTo(mode) {
            pendingMode = mode
            window.contentItem.grabToImage(function (result) {
                themeFade.source = result.url
                themeFade.opacity = 1
                app.setThemeMode(themeFade.pendingMode)
                fadeOut.restart()
            })
        }
        NumberAnimation on opacity {
            id: fadeOut
            running: false
            from: 1; to: 0; duration: 200; easing.type: Easing.Linear
        }
    }
}
