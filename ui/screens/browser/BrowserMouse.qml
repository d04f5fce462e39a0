// The mouse browser's panel: title, breadcrumbs, the places and the sub-folders side by side,
// the install folder that choosing gives, the new-folder field with its button, and Cancel, Up
// and the choose button. Everything shown is an in-property; every action a callback.
import QtQuick
import QtQuick.Controls
import Quorvex

Item {
    id: panel
    property string title: ""
    property var crumbs: null
    property string at: ""
    property string places_caption: ""
    property var places: null
    property string folders_caption: ""
    property var folders: null
    property string error: ""
    property string chosen_caption: ""
    property string destination: ""
    property string refusal: ""
    property string new_folder_name: ""
    property string new_folder_label: ""
    property string cancel_label: ""
    property string up_label: ""
    property string here_label: ""
    // The keys' stop (places, folders, Up, choose); -1 marks nothing.
    property int focus_stop: -1
    signal crumb(int index)
    signal place(int index)
    signal enter(int index)
    signal make_folder(string name)
    signal cancel()
    signal up()
    signal choose()

    // The window root takes the keys back (it acts only while it holds them itself): no scope
    // between the field and the root keeps the focus.
    function hand_keys_back() {
        var top = typeof root !== "undefined" ? root : null
        for (var p = field_input; p && p !== top; p = p.parent) p.focus = false
        if (top) top.forceActiveFocus()
    }

    readonly property bool refused: refusal !== ""
    readonly property int place_count: places ? places.count : 0
    readonly property int folder_count: folders ? folders.count : 0
    // While the new-folder field holds the keys, no stop is drawn beside its own border.
    readonly property int shown_stop: field_input.activeFocus ? -1 : focus_stop

    readonly property real body_min: Math.max(places_caption_text.height + 6 + 16 + 50 * place_count,
                                              folders_caption_text.height + 6 + 50)
    readonly property real fixed_h: title_text.height + 34 + 52 + 34 + 40 + 5 * 10
    implicitHeight: fixed_h + body_min
    readonly property real body_h: Math.max(body_min, height - fixed_h)

    Text {
        id: title_text
        objectName: "browser_title"
        width: panel.width
        clip: true
        text: panel.title
        font.family: "Manrope"
        font.pixelSize: 20
        font.weight: 800
        color: "#F2F3F5"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        objectName: "crumb_bar"
        y: title_text.height + 10
        height: 34
        spacing: 4
        Repeater {
            model: panel.crumbs
            delegate: CrumbPiece {
                label: model.label
                index_in_bar: index
                current: index === panel.crumbs.count - 1
                onClicked: panel.crumb(index)
            }
        }
    }

    Item {
        id: body
        objectName: "browser_body"
        y: title_text.height + 10 + 34 + 10
        width: panel.width
        height: panel.body_h

        Text {
            id: places_caption_text
            width: 220
            clip: true
            text: panel.places_caption
            font.pixelSize: 11
            font.letterSpacing: 1
            color: "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            objectName: "places_panel"
            y: places_caption_text.height + 6
            width: 220
            height: body.height - y
            color: "#13161B"
            border.width: 1
            border.color: "#16191F"
            radius: 10
            Column {
                x: 8
                y: 8
                spacing: 4
                Repeater {
                    model: panel.places
                    delegate: PlaceRowMouse {
                        label: model.title
                        detail: model.detail
                        current: model.path === panel.at
                        focused: index === panel.shown_stop
                        onClicked: panel.place(index)
                    }
                }
            }
        }

        Text {
            id: folders_caption_text
            objectName: "folders_caption"
            x: 234
            width: body.width - 234
            clip: true
            text: panel.error !== "" ? panel.error : panel.folders_caption
            font.pixelSize: 11
            font.letterSpacing: 1
            color: panel.error !== "" ? "#ECCC54" : "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: folder_panel
            objectName: "folder_panel"
            x: 234
            y: folders_caption_text.height + 6
            width: body.width - 234
            height: body.height - y
            color: "#0B0E12"
            border.width: 1
            border.color: panel.error !== "" ? "#4A3517" : "#16191F"
            radius: 10
            Flickable {
                id: folder_view
                objectName: "folder_view"
                anchors.fill: parent
                clip: true
                interactive: false
                contentWidth: width
                contentHeight: Math.max(height, folder_column.height + 12)
                // Shown whenever the folders overflow, not only while the pointer is over it.
                ScrollBar.vertical: ScrollBar {
                    objectName: "folder_vbar"
                    width: 14
                    policy: folder_view.contentHeight > folder_view.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                // The wheel scrolls the list even though dragging does not.
                WheelHandler {
                    onWheel: (event) => {
                        var most = Math.max(0, folder_view.contentHeight - folder_view.height)
                        folder_view.contentY = Math.max(0, Math.min(most, folder_view.contentY - event.angleDelta.y / 2))
                    }
                }
                Column {
                    id: folder_column
                    x: 6
                    y: 6
                    width: folder_view.width - 12
                    spacing: 1
                    Repeater {
                        model: panel.folders
                        delegate: FolderRowMouse {
                            width: folder_column.width
                            name: model.name
                            note: model.refusal
                            focused: panel.place_count + index === panel.shown_stop
                            onClicked: panel.enter(index)
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: dest_card
        objectName: "destination_card"
        y: body.y + body.height + 10
        width: panel.width
        height: 52
        color: "#0B0E12"
        border.width: 1
        border.color: panel.refused ? "#4A3517" : "#16191F"
        radius: 8
        Column {
            x: 12
            width: parent.width - 24
            y: (52 - height) / 2
            spacing: 1
            Text {
                width: parent.width
                clip: true
                text: panel.chosen_caption
                font.pixelSize: 10
                font.letterSpacing: 1
                color: "#6C737F"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "destination_path"
                width: parent.width
                text: panel.destination
                font.family: "JetBrains Mono"
                font.pixelSize: 13
                color: panel.refused ? "#ECCC54" : "#F2F3F5"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Item {
        objectName: "new_folder_row"
        y: dest_card.y + 52 + 10
        width: panel.width
        height: 34
        Rectangle {
            objectName: "new_folder_field"
            width: parent.width - new_folder_button.width - 10
            height: 34
            color: "#0B0E12"
            border.width: 1
            border.color: field_input.activeFocus ? "#E8A33D" : "#23262D"
            radius: 4
            TextInput {
                id: field_input
                objectName: "new_folder_input"
                x: 10
                width: parent.width - 20
                height: 34
                // Shows the controller's suggestion until the user edits it; then the user's text stays.
                text: panel.new_folder_name
                font.pixelSize: 13
                color: "#F2F3F5"
                selectionColor: "#4A3517"
                selectedTextColor: "#F2F3F5"
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                Accessible.role: Accessible.EditableText
                Accessible.name: text
                onTextEdited: text = text
                // Return makes the folder and goes no further (the root would act on a stop);
                // Tab leaves the field, so the keys walk the stops again.
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        panel.make_folder(text)
                        event.accepted = true
                    } else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                        panel.hand_keys_back()
                        event.accepted = false
                    }
                }
            }
        }
        SecondaryButton {
            id: new_folder_button
            objectName: "new_folder_button"
            x: parent.width - width
            compact: true
            text: panel.new_folder_label
            onClicked: panel.make_folder(field_input.text)
        }
    }

    Item {
        objectName: "action_row"
        y: dest_card.y + 52 + 10 + 34 + 10
        width: panel.width
        height: 40
        SecondaryButton {
            objectName: "cancel_button"
            compact: true
            text: panel.cancel_label
            onClicked: panel.cancel()
        }
        SecondaryButton {
            id: up_button
            objectName: "up_button"
            x: choose_button.x - 10 - width
            compact: true
            text: panel.up_label
            focused: panel.shown_stop === panel.place_count + panel.folder_count
            onClicked: panel.up()
        }
        PrimaryButton {
            id: choose_button
            objectName: "choose_button"
            x: parent.width - width
            width: implicitWidth
            compact: true
            text: panel.refused ? panel.refusal : panel.here_label
            focused: panel.shown_stop === panel.place_count + panel.folder_count + 1
            onClicked: if (panel.refusal === "") panel.choose()
        }
    }
}
