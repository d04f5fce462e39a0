// The window contract against its own tables: every property exists with its type, default and
// change signal; equal writes notify nothing; callbacks replace, no-op and nest.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QSignalSpy>
#include <set>
#include <string>
#include <thread>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/main_window.h"

namespace qv_installer::gui {
namespace {

QGuiApplication& app() { return test_app(); }

// The three texts are stringised macro arguments, so they are literals that outlive each row, and
// the pointers need no owner.
struct Row {
  const char* type;
  const char* name;
  // Invalid when the table writes `_`; def_of then supplies the empty value that goes with the
  // type.
  QVariant def;
  const char* dir;
};

// The macro in table() puts `_` into table_value(def) even on rows where that branch is not taken,
// so the name has to compile. Its value is never used.
[[maybe_unused]] constexpr bool _ = false;  // the table's "empty value of the type"
// Gives the value a fresh window should read. An explicit default passes through unchanged. For
// list types and Words without one the result stays invalid, which tells the caller to skip the
// comparison.
QVariant def_of(const char* type, QVariant given) {
  std::string t = type;
  if (!given.isValid()) {
    if (t == "String" || t == "Image") return QString();
    if (t == "Bool") return false;
    if (t == "Int") return 0;
    // The f suffix matters: the property's type is float, and the default is kept in that same
    // type.
    if (t == "Float") return 0.0f;
    return {};
  }
  return given;
}

// Taking the argument by value turns a string literal into const char*, which then becomes a
// QString. Without that branch the variant would hold a bare pointer and could not equal a QString
// property.
template <class V>
QVariant table_value(V v) {
  if constexpr (std::is_same_v<V, const char*>)
    return QString::fromUtf8(v);
  else
    return QVariant::fromValue(v);
}

std::vector<Row> table() {
  std::vector<Row> rows;
// The test for `_` compares the written text, not the value: `_` is a false bool, so by value it
// could not be told from a real default of false.
#define QV_PROP(type, name, def, dir) \
  rows.push_back({#type, #name, std::string_view(#def) == "_" ? QVariant() : table_value(def), #dir});
#include "qv_installer/gui/properties.inc"
#undef QV_PROP
  return rows;
}

// Maps a table type to the name the meta-object reports. Image is a QString because QML gets an
// address, not pixels. A type not named here counts as a list model, so a new scalar type in the
// table needs its own line.
const char* qt_type(const std::string& t) {
  if (t == "String" || t == "Image") return "QString";
  if (t == "Bool") return "bool";
  if (t == "Int") return "int";
  if (t == "Float") return "float";
  if (t == "Words") return "qv_installer::gui::Words";
  return "QAbstractListModel*";
}

TEST(Contract, MetaObjectMatchesTheTable) {
  app();
  auto w = MainWindow::create();
  const QMetaObject* mo = w->metaObject();
  auto rows = table();
  // Pins the table's size, so adding or removing a property means changing this number too.
  ASSERT_EQ(rows.size(), 184u);
  std::set<std::string> names;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(names.insert(r.name).second) << "listed twice";
    int i = mo->indexOfProperty(r.name);
    // indexOfProperty returns -1 for an unknown name; the assertion ends the test before that
    // index is used.
    ASSERT_GE(i, 0);
    QMetaProperty p = mo->property(i);
    EXPECT_STREQ(p.typeName(), qt_type(r.type));
    EXPECT_TRUE(p.hasNotifySignal());
    std::string dir = r.dir;
    // `installing` is left out whatever its dir says: it is computed from install_stage and QML
    // cannot write it.
    bool qml_writes = (dir == "WC" || dir == "WCR" || dir == "W") && std::string(r.name) != "installing";
    EXPECT_EQ(p.isWritable(), qml_writes);
    QVariant want = def_of(r.type, r.def);
    // Lists and Words arrive here invalid; one list and the caption record are checked after the
    // loop instead.
    if (want.isValid()) {
      EXPECT_EQ(p.read(w.get()), want);
    }
  }
  // Lists start as empty models; the caption record starts empty.
  auto* m = qobject_cast<QAbstractListModel*>(w->property("component_rows").value<QAbstractListModel*>());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rowCount(), 0);
  EXPECT_EQ(w->w(), Words{});
}

TEST(Contract, EqualWriteNotifiesNothing) {
  app();
  auto w = MainWindow::create();
  // The spies must exist before the first write, or a wrong notification would go uncounted.
  QSignalSpy kind(w.get(), &WindowContract::screen_kindChanged);
  QSignalSpy at(w.get(), &WindowContract::atChanged);
  QSignalSpy words(w.get(), &WindowContract::wChanged);
  QSignalSpy depots(w.get(), &WindowContract::ready_depotsChanged);
  QSignalSpy image(w.get(), &WindowContract::finish_wallet_codeChanged);
  // These five writes repeat the values a new window already holds. Counts cannot be negative, so
  // a sum of zero proves that each one is zero.
  w->set_screen_kind("language");
  w->set_at(0);
  w->set_w(Words{});
  w->set_ready_depots(std::vector<DepotChoice>{});
  w->set_finish_wallet_code(QImage());
  EXPECT_EQ(kind.count() + at.count() + words.count() + depots.count() + image.count(), 0);

  w->set_screen_kind(std::string("ready"));
  w->set_screen_kind("ready");
  EXPECT_EQ(kind.count(), 1);
  Words ww;
  ww.action_next = "Next";
  w->set_w(ww);
  w->set_w(ww);
  EXPECT_EQ(words.count(), 1);
  // Both calls pass a separate vector with the same content, so the single signal shows that rows
  // are compared by value.
  w->set_ready_depots(std::vector<DepotChoice>{{"VC", true}});
  w->set_ready_depots(std::vector<DepotChoice>{{"VC", true}});
  EXPECT_EQ(depots.count(), 1);
  QImage img(4, 4, QImage::Format_RGB32);
  img.fill(Qt::white);
  w->set_finish_wallet_code(img);
  w->set_finish_wallet_code(img);
  EXPECT_EQ(image.count(), 1);
  EXPECT_TRUE(w->finish_wallet_code().startsWith("image://qv/"));
  // A copy differing in one pixel: same size and format, so only comparing the content can tell
  // the two apart.
  QImage other = img.copy();
  other.setPixel(0, 0, qRgb(0, 0, 0));
  QString before = w->finish_wallet_code();
  w->set_finish_wallet_code(other);
  EXPECT_NE(w->finish_wallet_code(), before) << "a new image gets a new address";
}

TEST(Contract, ComputedProperties) {
  app();
  auto w = MainWindow::create();
  // The cases sit on both sides of each edge: stages 1 and 4 count as installing, while 0, 5, 6
  // and -1 do not.
  struct Case {
    int stage;
    bool installing;
  } cases[] = {{0, false}, {1, true}, {4, true}, {5, false}, {6, false}, {-1, false}};
  for (auto c : cases) {
    w->set_install_stage(c.stage);
    EXPECT_EQ(w->get_installing(), c.installing) << c.stage;
  }
  // Fetches the model anew on each call, since a language change or a set value may put another
  // one in its place.
  auto names = [&] {
    auto* m = qobject_cast<RowModelBase*>(w->step_names());
    std::vector<std::string> out;
    for (int i = 0; i < m->count(); ++i) out.push_back(m->get(i, "text").toString().toStdString());
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Язык", "О сборке", "Установка"}));
  // Upper case on purpose: "RU" is not taken for "ru", so the names turn English.
  w->set_lang("RU");
  EXPECT_EQ(names(), (std::vector<std::string>{"Language", "About", "Install"}));
  w->set_step_names(std::vector<std::string>{"A", "B"});
  // Were the binding still alive, going back to "ru" would bring the three Russian names back over
  // A and B.
  w->set_lang("ru");
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"})) << "a set value ends the binding";
}

TEST(Contract, ListModelsShareTheModelAndNameFieldsByRole) {
  app();
  auto w = MainWindow::create();
  auto folders = RowModel<FolderRow>::make({{"Games", ""}, {"Old", "no room"}});
  w->set_browse_folders(folders);
  EXPECT_EQ(w->get_browse_folders(), folders);
  // Written through the test's own pointer after the window took the model; the window must show
  // the change without another set call.
  folders->set_row(0, {"Games2", ""});
  auto* m = qobject_cast<RowModelBase*>(w->browse_folders());
  EXPECT_EQ(m->get(0, "name").toString(), "Games2");
  EXPECT_EQ(m->get(1, "refusal").toString(), "no room");
  EXPECT_EQ(m->get(1, "note").toString(), "no room") << "alias of the same field";
  // Row 2 is one past the end: the read gives an invalid variant.
  EXPECT_FALSE(m->get(2, "name").isValid());

  // Aliases follow meaning: the depot's tick is `on`, called `checked` elsewhere, whatever the order.
  w->set_ready_depots(std::vector<DepotChoice>{{"DirectX", true}});
  auto* d = qobject_cast<RowModelBase*>(w->ready_depots());
  EXPECT_EQ(d->get(0, "on").toBool(), true);
  EXPECT_EQ(d->get(0, "checked").toBool(), true);
  EXPECT_EQ(d->get(0, "label").toString(), "DirectX");

  BlockView b;
  b.kind = "rich-log";
  OptionView line;
  line.text = "line";
  line.readonly = true;
  // A new BlockView already owns a rows model, so it can be appended to straight away.
  b.rows->append(line);
  w->set_page_blocks(std::vector<BlockView>{b});
  auto* pb = qobject_cast<RowModelBase*>(w->page_blocks());
  // The nested model crosses to QML as a QObject pointer inside the variant, hence the two steps
  // to get it back.
  auto* inner = qobject_cast<RowModelBase*>(pb->get(0, "rows").value<QObject*>());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->get(0, "text").toString(), "line");
  EXPECT_EQ(pb->get(0, "picture").toString(), "");

  // Created after the first set_row, so it counts just the repeated write below.
  QSignalSpy changed(folders.get(), &QAbstractItemModel::dataChanged);
  folders->set_row(0, {"Games2", ""});
  EXPECT_EQ(changed.count(), 0) << "an equal row changes nothing";
  folders->append(FolderRow{"x", ""});
  // Two rows plus the appended one make three; taking two from the front leaves one.
  folders->remove_front(2);
  EXPECT_EQ(folders->size(), 1);
}

TEST(Contract, Callbacks) {
  app();
  auto w = MainWindow::create();
  w->quit();  // no handler: nothing happens
  w->invoke_finish_action("primary", 0);

  int first = 0, second = 0;
  w->on_quit([&] { ++first; });
  w->on_quit([&] { ++second; });
  w->quit();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  // A handler raising its own callback runs the inner call to completion first.
  std::vector<std::string> seen;
  // The inner call passes "primary", which fails the test for "activate", so the nesting ends
  // after one level. The order seen is activate:2, primary:0, end primary, end activate.
  w->on_finish_action([&](std::string action, int i) {
    seen.push_back(action + ":" + std::to_string(i));
    if (action == "activate") w->invoke_finish_action("primary", 0);
    seen.push_back("end " + action);
  });
  w->finish_action(QStringLiteral("activate"), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"activate:2", "primary:0", "end primary", "end activate"}));

  std::string lang;
  w->on_language_picked([&](std::string l) { lang = std::move(l); });
  // Caller and window share a thread, so the call runs at once and `lang` is set before the next
  // line.
  QMetaObject::invokeMethod(w.get(), "language_picked", Q_ARG(QString, "en"));
  EXPECT_EQ(lang, "en") << "QML raises through the meta-object";
}

TEST(Contract, WeakHandleAndPosting) {
  app();
  auto w = MainWindow::create();
  WeakWindow weak = w->as_weak();
  EXPECT_EQ(weak.upgrade(), w);
  std::shared_ptr<MainWindow> from_other;
  // join() makes the other thread's result visible here. The window is alive at this point, so the
  // null comes from the thread check.
  std::thread([&] { from_other = weak.upgrade(); }).join();
  EXPECT_EQ(from_other, nullptr) << "only the making thread upgrades";

  std::thread([weak] { post_to_window(weak, [](MainWindow& m) { m.set_at(3); }); }).join();
  // The posted closure waits in the event queue of the window's thread; without this call `at`
  // would still be 0.
  QCoreApplication::processEvents();
  EXPECT_EQ(w->at(), 3);

  bool ran = false;
  post_to_window(weak, [&](MainWindow&) { ran = true; });
  // Has to come before the events are processed, or the closure would find the window alive and
  // run.
  w.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran) << "a closure for a window that is gone does nothing";
  EXPECT_EQ(weak.upgrade(), nullptr);
}

TEST(Contract, CopyToClipboard) {
  app();
  auto w = MainWindow::create();
  w->set_clip_text("line one\nстрока два");
  EXPECT_TRUE(w->invoke_copy_to_clipboard());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "line one\nстрока два");
}

}  // namespace
}  // namespace qv_installer::gui

namespace qv_installer::gui {
namespace {

TEST(Contract, EveryCallbackIsRaisableFromQml) {
  app();
  auto w = MainWindow::create();
  const QMetaObject* mo = w->metaObject();
  int n = 0;
// Expects no parameters for V, two for SI and one for any other args. Starting at methodOffset
// skips inherited methods, so a callback must be declared on the window's own class, and as an
// invokable: signals and slots have another method type.
#define QV_CALLBACK(cb, args, raised)                                                       \
  {                                                                                         \
    ++n;                                                                                    \
    std::string a = #args;                                                                  \
    int want = a == "V" ? 0 : a == "SI" ? 2 : 1;                                            \
    bool found = false;                                                                     \
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)                            \
      if (mo->method(i).name() == #cb && mo->method(i).methodType() == QMetaMethod::Method) \
        found = mo->method(i).parameterCount() == want;                                     \
    EXPECT_TRUE(found) << #cb;                                                              \
  }
#include "qv_installer/gui/callbacks.inc"
#undef QV_CALLBACK
  EXPECT_EQ(n, 40);
}

}  // namespace
}  // namespace qv_installer::gui

namespace qv_installer::gui {
namespace {

TEST(Contract, AssignByNameAndRestoreDefaults) {
  app();
  auto w = MainWindow::create();
  EXPECT_TRUE(w->assign("screen_kind", "ready"));
  EXPECT_TRUE(w->assign("verify_first", true));
  EXPECT_TRUE(w->assign("w", QVariantMap{{"action_next", "Next"}}));
  // Uses the alias `checked` on purpose; the row read back below must have `on` set.
  QVariantList depots{QVariantMap{{"label", "VC"}, {"checked", true}}};
  EXPECT_TRUE(w->assign("ready_depots", depots));
  // A list inside a list: the inner maps must become rows of the block's own model.
  QVariantList blocks{QVariantMap{{"kind", "checklist"}, {"rows", QVariantList{QVariantMap{{"text", "a"}}}}}};
  EXPECT_TRUE(w->assign("page_blocks", blocks));
  // Both refusals come back as false: an unknown name, and a property that exists but is computed.
  EXPECT_FALSE(w->assign("no_such_property", 1));
  EXPECT_FALSE(w->assign("installing", true));
  EXPECT_EQ(w->get_screen_kind(), "ready");
  EXPECT_TRUE(w->get_verify_first());
  EXPECT_EQ(w->w().action_next, "Next");
  EXPECT_TRUE(w->get_ready_depots()->row(0).on) << "the alias names the same field";
  EXPECT_EQ(w->get_page_blocks()->row(0).rows->row(0).text, "a");

  // Runs after every kind of value was changed: text, flag, record and list. The list must end up
  // as an empty model, not a null one.
  w->restore_defaults();
  EXPECT_EQ(w->get_screen_kind(), "language");
  EXPECT_FALSE(w->get_verify_first());
  EXPECT_EQ(w->get_ready_depots()->size(), 0);
  EXPECT_EQ(w->w(), Words{});
}

}  // namespace
}  // namespace qv_installer::gui
