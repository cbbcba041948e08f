// A raised surface with rounded corners.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

Pane {
    id: card
    padding: 16
    Material.elevation: 1
    Material.background: Material.theme === Material.Dark ? "#263238" : "#FFFFFF"

    background: Rectangle {
        radius: 12
        color: card.Material.backgroundColor
        layer.enabled: card.Material.elevation > 0
        layer.effect: ElevationEffect { elevation: card.Material.elevation }
    }
}
