// One row of the OBS guide: the setting's name, an optional copy button, and the value below.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quenvar

ColumnLayout {
    id: field
    property string label
    property string value
    property bool selectable: false
    property bool copyable: false
    signal copy()
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: field.label
            font.pixelSize: 12
            color: UiPalette.secondaryText(Material.theme === Material.Dark)
            wrapMode: Text.WordWrap
            Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
            Layout.fillWidth: true
        }
        IconToolButton {
            objectName: "copyButton"
            visible: field.copyable
            iconName: "copy"
            iconSize: 18
            tip: qsTr("Copiar")
            Layout.preferredHeight: 36
            Layout.preferredWidth: 36
            padding: 0
            onClicked: field.copy()
        }
    }
    TextEdit {
        id: valueText
        objectName: "fieldValue"
        text: field.value
        readOnly: true
        selectByMouse: field.selectable
        persistentSelection: false
        activeFocusOnPress: field.selectable
        wrapMode: TextEdit.Wrap
        Layout.preferredWidth: 1 // wrapped text takes the width it is given, never sizes the layout
        font.pixelSize: 14
        font.weight: 600
        color: Material.foreground
        selectionColor: Material.accentColor
        selectedTextColor: Material.primaryHighlightedTextColor
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        // The system's text-selection menu for the selectable values.
        TapHandler {
            enabled: field.selectable
            acceptedButtons: Qt.RightButton
            onTapped: selectionMenu.popup()
        }
        Menu {
            id: selectionMenu
            readonly property FlatWithoutGpu shadowFallback: FlatWithoutGpu {
                surface: selectionMenu.background
                dark: selectionMenu.Material.theme === Material.Dark
            }
            MenuItem {
                text: qsTr("Copiar")
                enabled: valueText.selectedText !== ""
                onTriggered: valueText.copy()
            }
            MenuItem { text: qsTr("Selecionar tudo"); onTriggered: valueText.selectAll() }
        }
    }
}
