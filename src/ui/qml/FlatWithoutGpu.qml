// The style draws a raised surface's shadow with a shader. Where the window is drawn in software
// (no GPU) no shader draws, and the surface vanishes with its shadow. There the surface is drawn
// flat, with a thin outline where the shadow was. Declared as a property of the control that owns
// the surface, so it never becomes one of its children or entries.
import QtQuick
import Quenvar

QtObject {
    id: fallback
    property Item surface
    property bool outlined: true
    property bool dark: false
    readonly property bool active: surface !== null && UiPalette.flatSurfaces

    readonly property Binding noLayer: Binding {
        target: fallback.surface ? fallback.surface.layer : null
        property: "enabled"
        value: false
        when: fallback.active
    }
    readonly property Binding outlineWidth: Binding {
        target: fallback.surface ? fallback.surface.border : null
        property: "width"
        value: 1
        when: fallback.active && fallback.outlined
    }
    readonly property Binding outlineColor: Binding {
        target: fallback.surface ? fallback.surface.border : null
        property: "color"
        value: UiPalette.surfaceOutline(fallback.dark)
        when: fallback.active && fallback.outlined
    }
}
