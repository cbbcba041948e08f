// The product's QR code and a link to its web site.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

Dialog {
    id: dialog
    readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu {
        surface: dialog.background
        dark: dialog.Material.theme === Material.Dark
    }
    objectName: "brandDialog"
    property string siteUrl
    signal openSiteRequested()

    title: "Quenvar"
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: Overlay.overlay
    anchors.centerIn: parent

    contentItem: Item {
        implicitWidth: 360
        implicitHeight: column.implicitHeight

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 16

            Image {
                objectName: "logo"
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/qt/qml/Quenvar/assets/branding/logo.png"
                // Natural size, scaled down to fit 120 x 120 when larger.
                Layout.preferredWidth: Math.min(implicitWidth, 120)
                Layout.preferredHeight: Math.min(implicitHeight, 120)
                fillMode: Image.PreserveAspectFit
                mipmap: true
                smooth: true
            }
            Rectangle {
                // A white quiet zone keeps the code readable in the dark theme too.
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 220
                Layout.preferredHeight: 220
                color: "white"
                Image {
                    objectName: "qrCode"
                    anchors.fill: parent
                    source: "qrc:/qt/qml/Quenvar/assets/branding/quenvar_qrcode.png"
                    fillMode: Image.PreserveAspectFit
                    smooth: false
                }
            }
            Label {
                objectName: "siteLink"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 360
                text: dialog.siteUrl
                color: Material.theme === Material.Dark ? "#4FC3F7" : "#01579B" // light blue; 4.5:1 or more on both dialogs
                font.underline: true
                elide: Text.ElideRight
                Accessible.role: Accessible.Link
                Accessible.name: text
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.openSiteRequested()
                }
            }
        }
    }

    // Buttons in their own row, left to right as listed.
    footer: Pane {
        padding: 8
        background: null
        RowLayout {
            anchors.right: parent.right
            spacing: 8
            TextButton {
                objectName: "openSiteButton"
                text: qsTr("Abrir site")
                onClicked: dialog.openSiteRequested()
            }
            TextButton {
                objectName: "brandCloseButton"
                text: qsTr("Fechar")
                onClicked: dialog.close()
            }
        }
    }
}
