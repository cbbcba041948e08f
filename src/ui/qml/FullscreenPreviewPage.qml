// The live preview over the whole screen the window is on: the window goes full screen while the
// page is open (and back to how it was after), black, no bar and no buttons, the picture scaled to
// fit the screen. A click on the frame or text closes it (anywhere, when a frame that does not
// decode leaves nothing to click on), and so does Escape, as users expect of a full-screen view.
import QtQuick
import QtQuick.Controls
import Quenvar

Popup {
    id: page
    required property HomeState home
    objectName: "fullscreenPreview"
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: "black" }
    Overlay.modal: Item {}
    // The window of the page, and how it was shown before the page took the whole screen.
    readonly property Window hostWindow: parent ? parent.Window.window : null
    property int visibilityBefore: Window.Windowed
    property rect geometryBefore
    onAboutToShow: {
        if (!hostWindow || hostWindow.visibility === Window.FullScreen) return
        visibilityBefore = hostWindow.visibility
        geometryBefore = Qt.rect(hostWindow.x, hostWindow.y, hostWindow.width, hostWindow.height)
        // The screen the window is on; set by hand too, for desktops whose window manager does not
        // take the full-screen request (or where there is none).
        const screen = hostWindow.screen
        hostWindow.showFullScreen()
        hostWindow.x = screen.virtualX
        hostWindow.y = screen.virtualY
        hostWindow.width = screen.width
        hostWindow.height = screen.height
    }
    onClosed: {
        if (!hostWindow || hostWindow.visibility !== Window.FullScreen || visibilityBefore === Window.FullScreen) return
        if (visibilityBefore === Window.Maximized) {
            hostWindow.showMaximized()
            return
        }
        hostWindow.showNormal()
        hostWindow.x = geometryBefore.x
        hostWindow.y = geometryBefore.y
        hostWindow.width = geometryBefore.width
        hostWindow.height = geometryBefore.height
    }
    onOpened: hintTimer.restart()

    contentItem: Item {
        FrameView {
            id: frameView
            objectName: "fullscreenFrame"
            anchors.fill: parent
            enlarge: true // a phone's 1280x720 fills a larger screen
            // Hidden while the page is closed: a closed page decodes nothing.
            visible: page.visible && page.home.previewEnabled
            frame: page.home.latestFrame
        }
        Label {
            id: placeholder
            objectName: "fullscreenPlaceholder"
            anchors.centerIn: parent
            visible: !page.home.previewEnabled || !page.home.hasFrame
            text: page.home.previewEnabled ? qsTr("Aguardando imagem...") : qsTr("Preview desligado")
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 18
        }
        // How to leave, for a few seconds after opening: there is no button to find.
        Label {
            objectName: "fullscreenHint"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 32
            text: qsTr("Clique na imagem ou pressione Esc para sair da tela cheia")
            color: "white"
            font.pixelSize: 16
            padding: 10
            background: Rectangle { color: Qt.rgba(0, 0, 0, 0.6); radius: 6 }
            opacity: hintTimer.running ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 400 } }
        }
        Timer {
            id: hintTimer
            interval: 4000
        }
        MouseArea {
            anchors.fill: parent
            onClicked: (mouse) => {
                const content = placeholder.visible
                    ? Qt.rect(placeholder.x, placeholder.y, placeholder.width, placeholder.height)
                    : Qt.rect((width - frameView.paintedWidth) / 2, (height - frameView.paintedHeight) / 2,
                              frameView.paintedWidth, frameView.paintedHeight)
                const nothingShown = !placeholder.visible && !frameView.hasImage
                if (nothingShown || (mouse.x >= content.x && mouse.x < content.x + content.width
                                     && mouse.y >= content.y && mouse.y < content.y + content.height))
                    page.close()
            }
        }
    }
}
