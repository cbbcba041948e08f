// The home screen. The body comes with the window work; for now it shows the state of start-up.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

Page {
    id: root
    property string themeMode: "dark"
    signal themeModeChangeRequested(string mode)

    HomeState { id: home }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Label { text: "Quenvar Desktop"; font.pixelSize: 20; Layout.leftMargin: 16; Layout.fillWidth: true }
            Label { text: "Claro" }
            Switch {
                Accessible.name: "Escuro"
                checked: root.themeMode === "dark"
                onToggled: root.themeModeChangeRequested(checked ? "dark" : "light")
            }
            Label { text: "Escuro"; Layout.rightMargin: 16 }
        }
    }

    Label {
        anchors.centerIn: parent
        visible: home.startupError !== ""
        text: home.startupError
        color: Material.color(Material.Red)
        wrapMode: Text.WordWrap
        width: Math.min(parent.width - 48, 640)
    }
}
