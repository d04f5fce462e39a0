// The finish screen's shared parts in the look the contract's `mode` names: note rows of each
// tone with pills and focus, the note panels, QR tiles (one focused), the wallet block, and
// action pills with their ring and glyph.
import QtQuick
import Quorvex
import "qrc:/Quorvex/Assets.js" as Assets

Item {
    width: 1280
    height: 800
    readonly property bool mouse: qv.mode
    readonly property bool ru: qv.lang === "ru"
    readonly property var sizes: mouse ? { text: 13, detail: 12, action: 12, height: 28, dot: 18, px: 12, py: 10, min: 36 }
                                       : { text: 16, detail: 14, action: 15, height: 40, dot: 22, px: 18, py: 14, min: 52 }

    Column {
        x: 32
        y: 24
        width: 760
        spacing: 12
        Text { text: (mouse ? "mouse look" : "gamepad look") + " · " + qv.lang; color: "#6C737F"; font.pixelSize: 13 }
        Repeater {
            model: [
                { tone: "ok", text: ru ? "Ярлык игры на рабочем столе" : "A shortcut to the game is on the desktop",
                  detail: ru ? "Двойной щелчок запускает игру" : "Double-click it to play", main: "", alt: "", mf: false, af: false },
                { tone: "warn", text: ru ? "Русская озвучка ставится отдельно из меню игры" : "The voice pack is switched on from the game's menu",
                  detail: "", main: ru ? "Открыть" : "Open", alt: "", mf: true, af: false },
                { tone: "error", text: ru ? "Не удалось добавить игру в коллекцию Steam" : "The game could not be added to the Steam collection",
                  detail: ru ? "Добавьте её вручную: Библиотека → Коллекции" : "Add it by hand: Library → Collections",
                  main: ru ? "Как это сделать" : "How to", alt: ru ? "Позже" : "Later", mf: false, af: true },
                { tone: "Warn", text: ru ? "Тон с другой буквой — нейтральный вид, длинный текст переносится по словам внутри колонки" : "A tone in another letter case looks neutral, and a long text wraps by words inside its column",
                  detail: "", main: "", alt: ru ? "Пропустить" : "Skip", mf: false, af: false }
            ]
            NoteRow {
                width: 760
                tone: modelData.tone
                text: modelData.text
                detail: modelData.detail
                main_label: modelData.main
                alt_label: modelData.alt
                main_focused: modelData.mf
                alt_focused: modelData.af
                text_size: sizes.text
                detail_size: sizes.detail
                action_text_size: sizes.action
                action_height: sizes.height
                dot_size: sizes.dot
                padding_x: sizes.px
                padding_y: sizes.py
                row_min_height: sizes.min
            }
        }
        Row {
            spacing: 24
            NotePanel {
                width: mouse ? 226 : 344
                title: ru ? "ОТЧЁТ" : "REPORT"
                body: "Unpack: No space left on device (os error 28)"
                title_size: mouse ? 11 : 13
                body_size: mouse ? 11 : 13
                body_color: "#C9CFD8"
                mono: true
                padding: mouse ? 10 : 16.08
            }
            NotePanel {
                width: 344
                visible: !mouse
                title: ru ? "ВЫДРА ГОВОРИТ" : "THE OTTER SAYS"
                body: ru ? "Всё на месте. Можно играть!" : "Everything is in place. Off you go!"
                title_size: 13
                body_size: 16
                body_color: "#E8A33D"
                padding: 16.08
            }
        }
        Row {
            spacing: 22
            ActionPill { text: ru ? "Ещё ссылки" : "More links"; glyph: Assets.glyph_y; glyph_size: 24; pill_height: 42; show_glyph: !mouse; focused: true }
            ActionPill { text: ru ? "Сохранить журнал" : "Save the log"; focused: true }
            ActionPill { text: ru ? "Закрыть" : "Close"; accent: true; width: 160 }
        }
    }
    Column {
        x: 830
        y: 24
        spacing: 24
        Row {
            spacing: 24
            QrTile {
                size: mouse ? 49 : 165
                width: size
                code: qv.finish_wallet_code
                caption: mouse ? "" : (ru ? "Сообщество" : "Community")
                caption_size: mouse ? 12 : 14
                focused: true
            }
            QrTile {
                size: mouse ? 49 : 165
                width: size
                code: qv.finish_wallet_code
                caption: mouse ? "" : (ru ? "Поддержка" : "Support")
                caption_size: mouse ? 12 : 14
            }
        }
        WalletBlock {
            width: mouse ? 226 : 344
            compact: mouse
            heading: ru ? "КОШЕЛЁК TON" : "TON WALLET"
            address: "UQBvW8Z5huBkMJYdnfAEM5JqTNkuWX3diqYENkWsIL0XggGG"
            code: qv.finish_wallet_code
            copy_label: ru ? "Скопировать адрес" : "Copy the address"
            copied_label: ru ? "Скопировано" : "Copied"
        }
        WalletBlock {
            width: mouse ? 226 : 344
            compact: mouse
            heading: ru ? "КОШЕЛЁК TON" : "TON WALLET"
            address: "x"
            copy_label: ru ? "Скопировать адрес" : "Copy the address"
            copied_label: ru ? "Скопировано" : "Copied"
            Component.onCompleted: copied = true
        }
    }
}
