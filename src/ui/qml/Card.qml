// A raised surface with rounded corners.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quenvar

Pane {
    id: card
    padding: 16
    Material.elevation: 1
    Material.background: UiPalette.cardBackground(Material.theme === Material.Dark)

    background: Rectangle {
        radius: 12
        color: card.Material.backgroundColor
        layer.enabled: card.Material.elevation > 0
        layer.effect: ElevationEffect { elevation: card.Material.elevation }
    }
    readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu {
        surface: card.background
        dark: card.Material.theme === Material.Dark
    }
}
