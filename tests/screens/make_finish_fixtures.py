#!/usr/bin/env python3
# Writes fixtures/finish.json: the finish screen in both looks and languages for a finished run,
# one with a warning, one that failed, a stopped one whose delete still goes on, and the QR view on a link and on the wallet; and side panels
# fuller than they have room for (a long error report, twelve links).
import json, os

T = {
    "ru": dict(installed="Игра установлена", failed="Установка не завершена", done="готово", unfinished="не завершено",
               stopped="Установка остановлена", deleting="удаляется",
               deleting_note=("Записанное этой установкой удаляется с диска…", "«Завершить» подождёт, пока оно закончится",
                              "warn", "", ""),
               finish="Завершить", close_installer="Закрыть установщик", desktop="Ярлык игры — на рабочем столе",
               hint="Установщик можно закрыть — игра уже ждёт в библиотеке", saved="Лог установки сохранён — его можно приложить к сообщению об ошибке",
               save="Сохранить лог", log="Лог установки", footer="Если игра стоит на съёмном носителе, не извлекайте его, пока играете.",
               support="ПОДДЕРЖАТЬ СБОРКУ", support_note="Сборка бесплатная. Если она пригодилась, можно поддержать её автора.",
               wallet="КОШЕЛЁК TON", copy="Скопировать адрес", copied="Скопировано", report="ОТЧЁТ ОБ ОШИБКЕ",
               qr_hint="Наведите камеру телефона на код", close="Закрыть",
               notes=[("Ярлык в Steam", "Игра появится в библиотеке среди ярлыков", "ok", "", ""),
                      ("Файлы проверены перед установкой", "", "ok", "", ""),
                      ("Патч 1.2 ставится отдельно", "Без него сохранения старых версий не читаются", "warn", "Открыть", "https://example.org/patch")],
               warn_note=("Ярлык на рабочем столе не создан", "Папка рабочего стола недоступна для записи", "warn", "", ""),
               error="Распаковка прервана: на диске закончилось место (нужно ещё 3.2 GB)",
               long_error="Распаковка прервана: на диске закончилось место при записи data/textures/pack_07.bin; "
                          "нужно ещё 12.4 GB на /run/media/deck/SD512. Освободите место или выберите другую папку "
                          "и запустите установку снова.",
               links=[("Сайт", "Сайт сборки", "https://example.org/"), ("Форум", "Обсуждение на форуме", "https://forum.example.org/t/42"),
                      ("Вики", "", "https://wiki.example.org/otter"), ("Чат", "Чат поддержки", "https://chat.example.org/otter")]),
    "en": dict(installed="The game is installed", failed="The install did not finish", done="done", unfinished="unfinished",
               stopped="The install was stopped", deleting="deleting",
               deleting_note=("What this run wrote is being deleted from the disk…", "Finish waits until it has ended",
                              "warn", "", ""),
               finish="Finish", close_installer="Close the installer", desktop="The game's shortcut is on the desktop",
               hint="The installer can be closed; the game is waiting in the library", saved="The install log is saved; it can go with a bug report",
               save="Save the log", log="Install log", footer="If the game is on a removable medium, keep it attached while you play.",
               support="SUPPORT THE BUILD", support_note="The build is free. If it was useful, its author can be supported.",
               wallet="TON WALLET", copy="Copy the address", copied="Copied", report="ERROR REPORT",
               qr_hint="Point a phone camera at the code", close="Close",
               notes=[("Shortcut in Steam", "The game shows up in the library among the shortcuts", "ok", "", ""),
                      ("The files were checked before the install", "", "ok", "", ""),
                      ("Patch 1.2 comes separately", "Without it saves of older versions do not load", "warn", "Open", "https://example.org/patch")],
               warn_note=("No shortcut on the desktop", "The desktop folder cannot be written", "warn", "", ""),
               error="The unpack stopped: the disk ran out of room (3.2 GB more are needed)",
               long_error="The unpack stopped: the disk ran out of room while writing data/textures/pack_07.bin; "
                          "12.4 GB more are needed on /run/media/deck/SD512. Free some room or choose another folder, "
                          "then start the install again.",
               links=[("Site", "The build's site", "https://example.org/"), ("Forum", "Forum thread", "https://forum.example.org/t/42"),
                      ("Wiki", "", "https://wiki.example.org/otter"), ("Chat", "Support chat", "https://chat.example.org/otter")]),
}
WALLET = "UQBvW8Z5huBkMJYdnfAEM5JqTNkuWX3diqYENkWsIL0XggGG"


def notes(rows):
    out, stop = [], 1
    for text, detail, tone, action, target in rows:
        out.append(dict(action=action, alt_action="", detail=detail, text=text, tone=tone, target=target, weight=stop))
        if action:
            stop += 1
    return out, stop - 1


def props(lang, mouse, result, qr=None, wallet=True, nlinks=4, note_rows=None, long_error=False):
    t = T[lang]
    rows = t["notes"] if note_rows is None else note_rows
    if result == "warn":
        rows = rows[:1] + [t["warn_note"]]
    if result == "deleting":
        rows = [t["deleting_note"]]
    ns, note_stops = notes(rows)
    # Past the four links of the table they come round again, each with an address of its own.
    links = []
    for i in range(nlinks):
        a, b, url = t["links"][i % len(t["links"])]
        url = url if i < len(t["links"]) else f"{url}?{i}"
        links.append(dict(code="qr:" + url, title=a, caption=b or a, url=url))
    error = t["long_error"] if long_error else t["error"]
    drawn = nlinks if mouse else min(nlinks, 4)
    p = dict(mode=mouse, lang=lang, screen_kind="finish", focus_index=0,
             finish_tone={"ok": "ok", "warn": "warn", "error": "error", "deleting": "warn"}[result],
             finish_headline=t["failed"] if result == "error" else t["stopped"] if result == "deleting" else t["installed"],
             finish_subtitle=error if result == "error" else "Otter Q.T. on Duty!",
             finish_status_line="Otter Q.T. on Duty!",
             finish_status_badge=t["unfinished"] if result == "error" else t["deleting"] if result == "deleting" else t["done"],
             finish_primary_title=t["close_installer"] if result == "error" else t["finish"],
             finish_primary_detail="" if result in ("error", "deleting") else t["desktop"],
             finish_hint=t["saved"] if result == "error" else "" if result == "deleting" else t["hint"],
             finish_report_heading=t["report"] if result == "error" else "",
             finish_report_body=error if result == "error" else "",
             finish_save_label=t["save"], finish_log_label=t["log"],
             finish_log_path="/tmp/quorvex/otter-qt-on-duty-2026-12-27-0140.log",
             finish_footer_note=t["footer"], finish_support_heading=t["support"], finish_support_body=t["support_note"],
             finish_more_label="", finish_tile_count=4, finish_links=links, finish_notes=ns, finish_note_stops=note_stops,
             finish_stops=note_stops + 3 + drawn, finish_close_label=t["close_installer"],
             finish_wallet_heading=t["wallet"] if wallet else "", finish_wallet_address=WALLET if wallet else "",
             finish_wallet_code=("qr:ton://transfer/" + WALLET) if wallet else "",
             finish_wallet_copy=t["copy"], finish_wallet_copied=t["copied"])
    if qr is not None:
        p.update(finish_qr_open=True, finish_qr_index=qr, finish_qr_hint=t["qr_hint"], finish_qr_close_label=t["close"])
    return p


fixtures = []
for mouse in (False, True):
    look = "mouse" if mouse else "gamepad"
    for lang in ("ru", "en"):
        fixtures.append(dict(name=f"finish-{look}-ok-{lang}", props=props(lang, mouse, "ok")))
    fixtures.append(dict(name=f"finish-{look}-warn-en", props=props("en", mouse, "warn", wallet=False, nlinks=2)))
    fixtures.append(dict(name=f"finish-{look}-error-ru", props=props("ru", mouse, "error", note_rows=[])))
    # "Stop and delete" whose delete still goes on.
    for lang in ("ru", "en"):
        fixtures.append(dict(name=f"finish-{look}-deleting-{lang}", props=props(lang, mouse, "deleting")))
    fixtures.append(dict(name=f"finish-{look}-qr-link-en", props=props("en", mouse, "ok", qr=1)))
    fixtures.append(dict(name=f"finish-{look}-qr-wallet-ru", props=props("ru", mouse, "ok", qr=-1)))
    p = props("en", mouse, "ok")
    p["focus_index"] = 3
    fixtures.append(dict(name=f"finish-{look}-focus-tile-en", props=p))
    for lang in ("ru", "en"):
        fixtures.append(dict(name=f"finish-{look}-error-{lang}-long",
                             props=props(lang, mouse, "error", note_rows=[], long_error=True, nlinks=12 if mouse else 4)))
    fixtures.append(dict(name=f"finish-{look}-ok-en-twelve-links", props=props("en", mouse, "ok", nlinks=12)))
    # The same failed runs after the keys reached the last tile (the stop before close).
    for lang in ("ru", "en"):
        p = props(lang, mouse, "error", note_rows=[], long_error=True, nlinks=12 if mouse else 4)
        p["focus_index"] = p["finish_stops"] - 2
        fixtures.append(dict(name=f"finish-{look}-error-{lang}-long-last-tile", props=p, root=dict(focus_moved=True)))

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "fixtures", "finish.json"), "w", encoding="utf-8") as f:
    json.dump(fixtures, f, ensure_ascii=False, indent=1)
    f.write("\n")
