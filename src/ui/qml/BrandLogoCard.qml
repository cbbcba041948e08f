// The product logo, centred in an area 180 high, drawn 1.18 times larger than it is laid out.
import QtQuick
import QtQuick.Controls

Card {
    id: card
    // Room around the area, so the enlarged logo stays on the card.
    padding: 16

    Item {
        objectName: "logoArea"
        width: parent.width
        implicitHeight: 180

        Image {
            id: logo
            objectName: "logo"
            anchors.centerIn: parent
            source: "qrc:/qt/qml/Quenvar/assets/branding/logo.png"
            // Natural size, scaled down to fit 180 x 180 when larger.
            width: Math.min(implicitWidth, 180)
            height: Math.min(implicitHeight, 180)
            fillMode: Image.PreserveAspectFit
            mipmap: true
            smooth: true
            // The enlargement leaves the layout alone; the logo may reach beyond its area.
            scale: 1.18
        }
    }
}
