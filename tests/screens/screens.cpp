// Renders the wizard window with fixture properties to PNG files, for people to look at:
//   qv-screens OUT_DIR [FIXTURE.json ...]
// Without fixture files it renders the built-in set (start sheet, and each frame around each kind
// of screen, in both looks and both languages, and a gallery of the shared widgets). A fixture
// without "w" gets the built-in captions of its language. A fixture file holds one object
// {"name": ..., "props": {...}, "root": {...}} or a list of them; "props" are contract properties
// by name, "root" the window root's own properties (such as `restart_steam`), put back afterwards.
// A text "qr:ADDRESS" anywhere in them stands for the QR plate of ADDRESS, as the controller draws it.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/key_probe_window.h"
#include "qv_installer/gui/main_window.h"
#include "qv_installer/gui/window_view.h"
#include "qv_installer/i18n.h"
#include "support/environment.h"

using namespace qv_installer::gui;

namespace {

// A key that is not in the built-in catalogue comes back as the key itself, so a missing caption
// shows in the picture as, say, "ready.title" and does not stop the run.
QString text(const char* key, bool ru) {
  return QString::fromUtf8(std::string(qv_installer::i18n::built_in(key, ru).value_or(key)));
}

// The ready screen in three states: everything to decide (runtime missing, installers, earlier
// install, Steam running), Steam to be kept open (blocked), and a short demo page with the fix
// package's problem.
QJsonObject ready_fixture(bool mouse, const char* lang, const QString& state) {
  const bool ru = QString::fromLatin1(lang) == "ru";
  auto t = [ru](const char* key) { return text(key, ru); };
  // `s` is taken by value, so the replacement changes only this copy. The name is given with its
  // braces: "{name}" with "setup.sh" replaces each "{name}" in the caption.
  auto fill = [](QString s, const char* name, const QString& v) { return s.replace(QLatin1String(name), v); };
  // The properties common to the three states. `at` counts from zero: 5 matches "Ready", the sixth
  // of the eight `step_names` added at the end, and `total_steps` has to agree with the length of
  // that list. What a state does not set keeps the value that `restore_defaults` in main gave it.
  QJsonObject p{
      {"mode", mouse},
      {"lang", lang},
      {"screen_kind", "ready"},
      {"at", 5},
      {"total_steps", 8},
      {"ready_title", t("ready.title")},
      {"ready_contents_caption", t("ready.contents")},
      {"ready_changes_caption", t("ready.changes")},
      {"ready_depots_caption", t("ready.depots")},
      {"ready_depots_note", t("ready.depots-note")},
      {"ready_verify_label", t("ready.verify")},
      {"ready_verify_note", t("ready.verify-note")},
      {"ready_close_steam_label", t("ready.close-steam")},
      {"ready_close_steam_note", t("ready.close-steam-note")},
      {"ready_blocked_note", t("ready.blocked")},
      {"media", QJsonArray{QJsonObject{{"name", ru ? "Диск C: (Система)" : "Disk C: (System)"}}}},
      {"medium", 0},
  };
  // Stays empty except in the "steam" state.
  QJsonObject root;
  // "full" and "steam" are matched by name; any other text, "short" among them, gives the demo
  // page of the last branch.
  if (state == "full") {
    p.insert("ready_size_line", ru ? "12,4 ГБ · осталось 88,1 ГБ" : "12.4 GB · 88.1 GB left");
    // The last row has an empty size, so the list is also drawn with a row that shows a label
    // alone.
    p.insert(
        "ready_contents",
        QJsonArray{
            QJsonObject{{"label", ru ? "Основная игра" : "Base game"}, {"size", ru ? "11,9 ГБ" : "11.9 GB"}},
            QJsonObject{{"label", ru ? "Русская озвучка" : "Russian voice-over"}, {"size", ru ? "512 МБ" : "512 MB"}},
            QJsonObject{{"label", ru ? "Исправление 1.2" : "Patch 1.2"}, {"size", ""}}});
    p.insert("ready_runtime_shown", true);
    p.insert("ready_runtime_ok", false);
    p.insert("ready_runtime_line", fill(t("ready.runtime-missing"), "{runtime}", "Proton 9.0"));
    p.insert("ready_runtime_note", t("ready.runtime-asked"));
    p.insert("ready_runtime_check", t("ready.runtime-check"));
    p.insert("ready_runtime_install", t("ready.runtime-install"));
    p.insert("ready_skip_shown", true);
    p.insert("ready_skip_on", false);
    p.insert("ready_skip_line", t("ready.base-fresh"));
    p.insert("ready_skip_action", t("ready.base-fresh-action"));
    // One row on and one off, so a single picture shows both states.
    p.insert("ready_depots", QJsonArray{QJsonObject{{"label", "Visual C++ 2015-2022 x64"}, {"on", true}},
                                        QJsonObject{{"label", "DirectX June 2010"}, {"on", false}}});
    p.insert(
        "ready_changes",
        QJsonArray{QJsonObject{{"label", fill(t("ready.change-shortcut-desktop"), "{name}", ru ? "Игра" : "Game")},
                               {"tone", "warn"}},
                   QJsonObject{{"label", t("ready.change-admin")}, {"tone", "warn"}},
                   QJsonObject{{"label", fill(t("ready.change-script"), "{name}", "setup.sh")}, {"tone", "warn"}}});
    p.insert("steam_running", true);
    // The index depends on the look, because the two looks put the focus on different controls
    // here.
    p.insert("focus_index", mouse ? 2 : 6);  // an installer row; the runtime install button
  } else if (state == "steam") {
    p.insert("ready_size_line", ru ? "3,1 ГБ" : "3.1 GB");
    p.insert("ready_contents", QJsonArray{QJsonObject{{"label", ru ? "Основная игра" : "Base game"},
                                                      {"size", ru ? "3,1 ГБ" : "3.1 GB"}}});
    p.insert("ready_changes", QJsonArray{QJsonObject{{"label", t("ready.desktop-shortcut")}, {"tone", "warn"}}});
    p.insert("ready_skip_shown", true);
    p.insert("ready_skip_on", true);
    p.insert("ready_skip_line", t("ready.base-skipped"));
    p.insert("ready_skip_action", t("ready.base-skipped-action"));
    p.insert("steam_running", true);
    p.insert("focus_index", 0);
    // `restart_steam` belongs to the window root and not to the contract, so it travels under
    // "root". Put among the props, it would go to `contract->assign` instead.
    root.insert("restart_steam", false);
  } else {
    p.insert("ready_size_line", ru ? "7,4 ГБ" : "7.4 GB");
    p.insert("ready_contents",
             QJsonArray{QJsonObject{{"label", t("ready.demo-contents")}, {"size", ru ? "7,4 ГБ" : "7.4 GB"}}});
    p.insert("ready_runtime_shown", true);
    p.insert("ready_runtime_line", t("ready.runtime-native"));
    p.insert("ready_runtime_check", t("ready.runtime-check"));
    p.insert("verify_first", true);
    p.insert("fix_trouble", ru ? "Не найдена установленная игра, которую чинит этот пакет"
                               : "The installed game this package fixes was not found");
    p.insert("focus_index", 1);
  }
  p.insert("step_names",
           ru ? QJsonArray{"Язык", "О сборке", "Компоненты", "Настройки", "Папка", "Готово", "Установка", "Итог"}
              : QJsonArray{"Language", "About", "Components", "Settings", "Folder", "Ready", "Install", "Done"});
  // The name becomes the file name, for example "ready-mouse-full-ru.png". It has to differ for
  // every mix of look, state and language, or a later picture replaces an earlier one.
  QJsonObject fx{{"name", QStringLiteral("ready-%1-%2-%3").arg(mouse ? "mouse" : "gamepad", state, lang)},
                 {"props", p}};
  // The key is left out when there is nothing to set; main reads a missing "root" as an empty
  // object and touches no root property.
  if (!root.isEmpty()) fx.insert("root", root);
  return fx;
}

// Builds up to 116 fixtures: 8 start sheets, 32 frames, 12 ready screens, 52 questions, 4 choice
// lists and 8 error screens. Their order does not matter to the result, since main resets the
// contract before each one.
QJsonArray builtin() {
  // One start sheet. `ask` turns on the input question, moves the focus from 1 to 3 and adds
  // "-input" to the name, so the two variants of a look and language get separate files, such as
  // "start-mouse-ru.png" and "start-mouse-ru-input.png".
  auto sheet = [](bool mouse, const char* lang, bool ask) {
    bool ru = QString::fromLatin1(lang) == "ru";
    QJsonObject p{
        {"mode", mouse},
        {"lang", lang},
        {"starting", true},
        {"start_ask_input", ask},
        {"start_input", "touch"},
        {"start_subtitle", ru ? "Установщик проверит файлы и добавит игру в Steam"
                              : "The installer checks the files and adds the game to Steam"},
        {"start_ru_label", "Русский"},
        {"start_ru_hint", ru ? "по системе" : "matches your system"},
        {"start_en_label", "English"},
        {"start_en_hint", ""},
        {"start_input_caption", ru ? "ЧЕМ УПРАВЛЯТЬ" : "HOW YOU WILL DRIVE IT"},
        {"start_mouse_label", ru ? "Мышь или тачпад" : "Mouse or trackpad"},
        {"start_mouse_hint", ru ? "Обычное окно, мелкий шрифт" : "A window, at desktop sizes"},
        {"start_touch_label", ru ? "Пальцы или геймпад" : "Fingers or a gamepad"},
        {"start_touch_hint", ru ? "Крупные кнопки во весь экран" : "Large controls, full screen"},
        {"start_cta", ru ? "Начать" : "Start"},
        {"focus_index", ask ? 3 : 1},
    };
    return QJsonObject{
        {"name", QStringLiteral("start-%1-%2%3").arg(mouse ? "mouse" : "gamepad", lang, ask ? "-input" : "")},
        {"props", p}};
  };
  QJsonArray out;
  for (bool mouse : {false, true})
    for (const char* lang : {"ru", "en"}) {
      out.append(sheet(mouse, lang, false));
      out.append(sheet(mouse, lang, true));
    }
  // Each frame around each kind of screen (the later screens are empty pages until they land),
  // with the step shown and the install run's two states.
  struct Kind {
    const char* name;
    const char* screen;
    int at;
    int stage;
  };
  // `name` goes into the file name and `screen` into the contract. The last two rows share the
  // screen "install" and step 6 and differ in the stage, 2 against 5, so they need names of their
  // own.
  const Kind kinds[] = {{"language", "language", 0, 0},       {"blocks", "blocks", 1, 0},
                        {"components", "components", 2, 0},   {"settings", "settings", 3, 0},
                        {"destination", "destination", 4, 0}, {"ready", "ready", 5, 0},
                        {"install", "install", 6, 2},         {"install-ended", "install", 6, 5}};
  for (bool mouse : {false, true})
    for (const char* lang : {"ru", "en"})
      for (const Kind& k : kinds) {
        QJsonObject p{
            {"mode", mouse},   {"lang", lang}, {"screen_kind", k.screen}, {"at", k.at}, {"install_stage", k.stage},
            {"total_steps", 8}};
        // Only the language screen is given a focus; the other kinds keep the default one.
        if (QString::fromLatin1(k.screen) == "language") p.insert("focus_index", 1);
        bool ru = QString::fromLatin1(lang) == "ru";
        p.insert("step_names",
                 ru ? QJsonArray{"Язык", "О сборке", "Компоненты", "Настройки", "Папка", "Готово", "Установка", "Итог"}
                    : QJsonArray{"Language", "About", "Components", "Settings", "Folder", "Ready", "Install", "Done"});
        // Uses `k.name` and not `k.screen`: with the screen, both install rows would write
        // "frame-mouse-install-ru.png" and the second would replace the first.
        out.append(QJsonObject{
            {"name", QStringLiteral("frame-%1-%2-%3").arg(mouse ? "mouse" : "gamepad", k.name, lang)}, {"props", p}});
      }
  for (bool mouse : {false, true})
    for (const char* lang : {"ru", "en"})
      for (const char* state : {"full", "steam", "short"})
        out.append(ready_fixture(mouse, lang, QString::fromLatin1(state)));
  // Every question kind over the ready screen, the choice list, and the error screen with and
  // without retry, a status line and many log lines.
  for (bool mouse : {false, true})
    for (const char* lang : {"ru", "en"}) {
      const bool ru = QString::fromLatin1(lang) == "ru";
      // From here on the captions come from a loaded catalogue, which the question builders take
      // as an argument, and not from `text`.
      const auto c = qv_installer::i18n::Catalog::load(lang);
      // Each call returns a fresh object, so what one fixture inserts does not reach the next.
      auto base = [&] {
        return QJsonObject{{"mode", mouse}, {"lang", lang}, {"screen_kind", "ready"}, {"at", 5}, {"total_steps", 8}};
      };
      // The previews, and the variants of two of them: a stop over a complete install, and a
      // folder where another game's install was cut short.
      const char* kinds[] = {"quit",  "stop",    "folder", "taken",     "space",    "corrupt",
                             "steam", "runtime", "resume", "stop-over", "taken-cut"};
      for (const char* name : kinds) {
        const std::string n(name);
        // The two variants are built directly with their own arguments; the other names go to
        // `preview_question`. The direct results are wrapped in an optional so that all three
        // branches have one type and the check below serves them all.
        auto q = n == "stop-over"   ? std::optional(qv_installer::modal::stop_install(c, ru ? "13.4 ГБ" : "13.4 GB",
                                                                                      "/home/deck/Games/Otter", true))
                 : n == "taken-cut" ? std::optional(qv_installer::modal::folder_taken(
                                          c, "/home/deck/Games/Otter", "Otter Q.T. on Duty! (otter)", false))
                                    : preview_question(c, n);
        // A name without a preview is left out silently: no picture is written for it and the exit
        // code is not affected.
        if (!q) continue;
        // Cuts the variant off to get the question's kind: "stop-over" has its dash at 4 and gives
        // "stop", "taken-cut" gives "taken". Without a dash `find` returns npos and the whole name
        // stays, as with "quit".
        const QString k = QString::fromStdString(n.substr(0, n.find('-')));
        QJsonArray rows;
        for (const auto& a : answer_rows(*q))
          rows.append(QJsonObject{{"detail", QString::fromStdString(a.detail)},
                                  {"id", QString::fromStdString(a.id)},
                                  {"tone", QString::fromStdString(a.tone)},
                                  {"label", QString::fromStdString(a.label)}});
        // For "space" and "corrupt" the same properties are used twice, the second time with root
        // values that show the hold at 0.4; the two pictures differ in nothing else.
        QJsonObject p = base();
        p.insert("asking", true);
        p.insert("ask_kind", k);
        p.insert("ask_tone", QString::fromStdString(q->tone));
        p.insert("ask_title", QString::fromStdString(q->title));
        p.insert("ask_body", QString::fromStdString(q->body));
        p.insert("ask_technical", QString::fromStdString(q->technical));
        p.insert("ask_hint", QString::fromStdString(c.get("ask.hint")));
        p.insert("ask_safe_id", "safe");
        p.insert("ask_actions", rows);
        p.insert("focus_index", 0);
        // The file name takes the full `n`, not the shortened kind, so "stop" and "stop-over" do
        // not write to the same file.
        out.append(QJsonObject{
            {"name", QStringLiteral("ask-%1-%2-%3").arg(QString::fromStdString(n), mouse ? "mouse" : "gamepad", lang)},
            {"props", p}});
        // Raised by the wizard itself: keys are held, and the focused answer's ring shows it.
        if (n == "space" || n == "corrupt")
          out.append(QJsonObject{
              {"name",
               QStringLiteral("ask-%1-held-%2-%3").arg(QString::fromStdString(n), mouse ? "mouse" : "gamepad", lang)},
              {"props", p},
              {"root", QJsonObject{{"holding", true}, {"hold_fill", 0.4}}}});
      }
      QJsonObject ch = base();
      ch.insert("choosing", true);
      ch.insert("choice_title", QString::fromStdString(c.get("choose.runtime.title")));
      // This `fill` takes the bare placeholder name "wanted", unlike the lambda in
      // `ready_fixture`, which is given the braces too.
      ch.insert("choice_body", QString::fromStdString(
                                   qv_installer::modal::fill(c.get("choose.runtime.body"), "wanted", "GE-Proton9-27")));
      ch.insert("choice_cancel", QString::fromStdString(c.get("choose.runtime.cancel")));
      // The last option is longer than a row on purpose, so the picture shows how the list treats
      // text that does not fit.
      ch.insert("choice_options", QJsonArray{"Proton 9.0 (Beta)", "GE-Proton10-32",
                                             "Proton Experimental — a very long runtime name that does not fit on the "
                                             "row at all, not even in the gamepad look"});
      ch.insert("focus_index", 1);
      out.append(
          QJsonObject{{"name", QStringLiteral("choose-%1-%2").arg(mouse ? "mouse" : "gamepad", lang)}, {"props", ch}});
      // Variant 0 has no retry label, no status line and the focus at 0. Variant 1 has both texts
      // and the focus at 1. Null strings stand for the absent texts.
      for (int variant = 0; variant < 2; ++variant) {
        QJsonObject e = base();
        // Replaces the "ready" that `base` put in: `insert` overwrites an existing key.
        e.insert("screen_kind", "install");
        e.insert("showing_error", true);
        e.insert("error_heading",
                 QString::fromStdString(c.get("error.heading")) + " · " + (ru ? "ШАГ 3 ИЗ 4" : "STEP 3 OF 4"));
        e.insert("error_title", QString::fromStdString(c.get("error.disk-space.title")));
        e.insert("error_body", QString::fromStdString(c.get("error.disk-space.advice")));
        e.insert("error_hint", QString::fromStdString(c.get("error.hint")));
        e.insert("error_facts", QJsonArray{QJsonObject{{"label", QString::fromStdString(c.get("error.fact.installer"))},
                                                       {"value", "0.1.0-alpha.15"}},
                                           QJsonObject{{"label", QString::fromStdString(c.get("error.fact.game"))},
                                                       {"value", "Otter Q.T. on Duty! · basegame"}},
                                           QJsonObject{{"label", QString::fromStdString(c.get("error.fact.stage"))},
                                                       {"value", ru ? "3 · Распаковка" : "3 · Unpacking"}},
                                           QJsonObject{{"label", QString::fromStdString(c.get("error.fact.code"))},
                                                       {"value", "DISK_SPACE_INSUFFICIENT"}}});
        QJsonArray log;
        // Eight lines, from "12:04:10 … level_0.pak" to "12:04:17 … level_7.pak". The chained
        // `arg` calls fill the lowest-numbered marker left, so the seconds come first and the file
        // number second. The failure appended afterwards continues with level_8.
        for (int i = 0; i < 8; ++i)
          log.append(QStringLiteral("12:04:%1  [unpack] basegame/data/level_%2.pak — written").arg(10 + i).arg(i));
        log.append(
            "12:04:19  [unpack] No space left on device (os error 28) while writing "
            "/home/deck/Games/Otter/basegame/data/level_8.pak");
        e.insert("error_log", log);
        e.insert("error_retry_label", variant ? QString::fromStdString(c.get("error.retry")) : QString());
        e.insert("error_copy_label", QString::fromStdString(c.get("error.copy")));
        e.insert("error_save_label", QString::fromStdString(c.get("error.save")));
        e.insert("error_close_label", QString::fromStdString(c.get("error.close")));
        e.insert("error_status", variant ? QString::fromStdString(c.get("error.copied")) : QString());
        // The glyphs go with the gamepad look only.
        e.insert("show_glyphs", !mouse);
        e.insert("focus_index", variant ? 1 : 0);
        out.append(QJsonObject{
            {"name",
             QStringLiteral("error-%1-%2-%3").arg(variant ? "retry" : "plain", mouse ? "mouse" : "gamepad", lang)},
            {"props", e}});
      }
    }
  return out;
}

// The caption record of the built-in catalogue, for fixtures that give none.
Words built_in_words(bool ru) {
  Words w;
// The included list is made of QV_WORD(field, key) entries, and each one expands here to an
// assignment to `w`. The macro has to be defined before the include and is removed after it, so
// its name is free again. A key without a caption falls back to the key, as in `text`.
#define QV_WORD(field, key) \
  w.field = QString::fromUtf8(std::string(qv_installer::i18n::built_in(key, ru).value_or(key)));
#include "qv_installer/gui/words.inc"
#undef QV_WORD
  return w;
}

// Shows nothing by itself: the caller must already have shown and sized the window. Returns false,
// with a message on stderr, if the grab is empty or the file cannot be written; a written path
// goes to stdout. The image format follows from the suffix of `path`.
bool save(QQuickWindow* win, const QString& path, int settle_ms = 0) {
  // Two turns of the event loop let bindings, positioners and image loads settle.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QTimer t;
    t.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Only the first round is lengthened; the later ones pick up work that the end of an animation
    // sets off. With `settle_ms` 400 the rounds take 430, 30 and 30 ms, with 0 they take 30 each.
    t.start(i == 0 ? 30 + settle_ms : 30);
    // A nested event loop and not a plain sleep, because animations, image loads and rendering
    // move on only while events are handled.
    loop.exec();
  }
  QImage img = win->grabWindow();
  if (img.isNull() || !img.save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

// Fixture texts "qr:ADDRESS" become the plate the controller would make for ADDRESS in the look.
static QVariant with_plates(const QVariant& v, uint32_t size) {
  // Cuts the three characters "qr:" and passes on the rest as the address. Text with "qr:" further
  // in is left as it is, since only the start is compared.
  if (v.typeId() == QMetaType::QString && v.toString().startsWith(QLatin1String("qr:")))
    return QVariant::fromValue(plate(v.toString().mid(3).toStdString(), size));
  if (v.typeId() == QMetaType::QVariantList) {
    // JSON arrays and objects arrive here as variant lists and maps, so recursion reaches texts at
    // any depth, such as one inside a row of a list. Numbers, flags and other texts come back
    // unchanged.
    QVariantList out;
    for (const auto& e : v.toList()) out.append(with_plates(e, size));
    return out;
  }
  if (v.typeId() == QMetaType::QVariantMap) {
    // Works on a copy: the keys stay and only the values are replaced, so the fixture's own map is
    // not changed.
    QVariantMap out = v.toMap();
    for (auto it = out.begin(); it != out.end(); ++it) it.value() = with_plates(it.value(), size);
    return out;
  }
  return v;
}

// Exits with 2 for a missing OUT_DIR, and with 1 if a fixture file cannot be opened, a window
// cannot be made or a picture fails. A failed picture does not stop the run, so the others are
// still written. Unknown property names are only reported.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qv-screens OUT_DIR [FIXTURE.json ...]\n");
    return 2;
  }
  // The pictures are the same whatever the caller's shell exports.
  qv_test::drop_steering_variables();
  // Both settings must be in place before the QGuiApplication is built, because it picks its
  // platform plugin then. "offscreen" needs no display and the software backend no graphics card.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  QDir out(QString::fromLocal8Bit(argv[1]));
  // Also creates missing parent folders, and succeeds if the folder is already there.
  if (!out.mkpath(".")) return 1;

  QJsonArray fixtures;
  for (int i = 2; i < argc; ++i) {
    QFile f(QString::fromLocal8Bit(argv[i]));
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    // A list adds its elements one by one, so several files, with lists or single objects, end up
    // as one flat sequence in the order of the arguments.
    if (doc.isArray())
      for (const auto& v : doc.array()) fixtures.append(v);
    else
      fixtures.append(doc.object());
  }
  // True without fixture files, and also if the given ones hold only empty lists. It also decides
  // whether the galleries and the input-check window are drawn further down.
  bool own = fixtures.isEmpty();
  if (own) fixtures = builtin();

  // One contract and one window serve every fixture, so each round of the loop has to undo what
  // the round before it set. The contract is declared before the view and therefore outlives it.
  auto contract = MainWindow::create();
  auto view = WindowView::open(contract);
  if (!view) {
    std::fprintf(stderr, "%s\n", view.error().c_str());
    return 1;
  }
  QQuickWindow* win = (*view)->window();
  win->show();
  bool ok = true;
  for (const auto& v : fixtures) {
    QJsonObject fx = v.toObject();
    // Without this, a property set by one fixture would still hold in the next one that does not
    // mention it.
    contract->restore_defaults();
    const QVariantMap props = fx.value("props").toObject().toVariantMap();
    // The look first: several layers and sizes follow it.
    if (props.contains("mode")) contract->assign("mode", props.value("mode"));
    // Read back from the contract, so a fixture without "mode" gets the plate size of the default
    // look: 320 for the mouse look, 440 for the gamepad one.
    const uint32_t code_size = contract->mode() ? 320 : 440;
    for (auto it = props.begin(); it != props.end(); ++it)
      if (!contract->assign(it.key(), with_plates(it.value(), code_size)))
        std::fprintf(stderr, "unknown property %s\n", qPrintable(it.key()));
    // Comes after the loop because it needs the fixture's final language. Any language but "ru"
    // gets the English captions.
    if (!props.contains("w")) contract->set_w(built_in_words(contract->lang() == QStringLiteral("ru")));
    // The root's own properties, put back once the picture is taken.
    QObject* root = win->findChild<QObject*>(QStringLiteral("root"));
    QVariantMap before;
    const QVariantMap root_props = fx.value("root").toObject().toVariantMap();
    for (auto it = root_props.begin(); it != root_props.end(); ++it) {
      // The check comes first because `setProperty` with an unknown name would add a dynamic
      // property to the object without any sign of it. Skipped names do not enter `before`, so
      // without a root that map stays empty and the loop that puts values back does not touch the
      // null pointer.
      if (!root || !root->property(qPrintable(it.key())).isValid()) {
        std::fprintf(stderr, "unknown root property %s\n", qPrintable(it.key()));
        continue;
      }
      before.insert(it.key(), root->property(qPrintable(it.key())));
      root->setProperty(qPrintable(it.key()), it.value());
    }
    // The mouse look is drawn as a smaller window than the gamepad look. The size is set before
    // `save`, whose event rounds give the layout time to follow.
    win->resize(contract->mode() ? QSize(1024, 640) : QSize(1280, 800));
    // "settle_ms" lets a screen's own animations (a sliding panel, an easing bar) end first.
    ok &= save(win, out.filePath(fx.value("name").toString() + ".png"), fx.value("settle_ms").toInt());
    // Has to wait until the picture is taken, and cannot be left out: the next fixture is drawn
    // with the same root.
    for (auto it = before.begin(); it != before.end(); ++it) root->setProperty(qPrintable(it.key()), it.value());
  }

  if (own) {
    // A gallery file of parts, drawn with the contract in the state `prepare` leaves it in.
    auto gallery = [&](const char* file, const QString& name, const std::function<void()>& prepare) {
      QQuickView v;
      prepare_engine(*v.engine(), *contract);
      contract->restore_defaults();
      prepare();
      v.setColor(QColor("#08090C"));
      v.setSource(QUrl::fromLocalFile(QStringLiteral(QV_SCREENS_DIR "/") + QString::fromLatin1(file)));
      // A file that does not load prints its QML errors and counts as a failed picture; the
      // remaining galleries are still tried.
      if (v.status() != QQuickView::Ready) {
        for (const auto& e : v.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return false;
      }
      // The same size for both looks, unlike the fixtures above.
      v.resize(1280, 800);
      v.show();
      return save(&v, out.filePath(name));
    };
    for (bool mouse : {false, true})
      ok &= gallery("Gallery.qml", mouse ? "widgets-mouse.png" : "widgets-gamepad.png",
                    [&] { contract->set_mode(mouse); });
    // The finish screen's parts in both looks and languages, with a real QR plate.
    for (bool mouse : {false, true})
      for (const char* lang : {"ru", "en"})
        ok &= gallery("FinishParts.qml",
                      QStringLiteral("finish-parts-%1-%2.png").arg(mouse ? "mouse" : "gamepad", lang), [&] {
                        // `gallery` calls this lambda before it returns, so the captured
                        // references to the loop variables are still valid.
                        contract->set_mode(mouse);
                        contract->set_lang(lang);
                        contract->set_finish_wallet_code(
                            plate("ton://transfer/UQBvW8Z5huBkMJYdnfAEM5JqTNkuWX3diqYENkWsIL0XggGG", 240));
                      });
  }
  if (own) {
    // The input-check window, fresh and after a few keys and a click.
    auto probe = KeyProbeWindow::create();
    // Unlike a failed picture this ends the program at once, but the pictures written before it
    // remain.
    if (!probe) {
      std::fprintf(stderr, "%s\n", probe.error().c_str());
      return 1;
    }
    // The window gets this model, and the callback passes each logged name to `note_probe_name`
    // with the same model, so the window shows what its own events produced.
    auto log = RowModel<std::string>::make();
    (*probe)->set_log(log);
    (*probe)->on_logged([&](std::string n) { note_probe_name(*log, n); });
    QQuickWindow* pw = (*probe)->window();
    pw->show();
    pw->requestActivate();
    // Must be taken before the first key is sent, while the log is still empty.
    ok &= save(pw, out.filePath("keys-fresh.png"));
    // Each key comes with the text it would type; the arrow and paging keys type none. Down is
    // there twice in a row, so the log also meets a repeated key.
    for (auto [key, text] : std::initializer_list<std::pair<Qt::Key, const char*>>{{Qt::Key_Return, "\r"},
                                                                                   {Qt::Key_Escape, "\x1b"},
                                                                                   {Qt::Key_Down, ""},
                                                                                   {Qt::Key_Down, ""},
                                                                                   {Qt::Key_Tab, "\t"},
                                                                                   {Qt::Key_A, "a"},
                                                                                   {Qt::Key_PageDown, ""}}) {
      // A press and then a release, sent straight to this window. The last argument marks them as
      // separate strokes and not as auto-repeat.
      QTest::simulateEvent(pw, true, key, {}, QString::fromUtf8(text), false);
      QTest::simulateEvent(pw, false, key, {}, QString::fromUtf8(text), false);
    }
    QQuickItem* box = pw->findChild<QQuickItem*>("click_box");
    // The click needs window coordinates, so the point 20, 20 inside the box is mapped first: an
    // unscaled box at 100, 300 is clicked at 120, 320. Without such an item the click is skipped
    // and the picture is still taken.
    if (box) QTest::mouseClick(pw, Qt::LeftButton, {}, box->mapToScene({20, 20}).toPoint());
    ok &= save(pw, out.filePath("keys-used.png"));
  }
  return ok ? 0 : 1;
}
