#!/usr/bin/env python3
"""Writes the window contract's class from its tables (moc expands no macros, so the class with
its 181 properties is generated at build time rather than written out by hand)."""
import re
import sys

src, out_h, out_cpp = sys.argv[1], sys.argv[2], sys.argv[3]


def rows(path, macro):
    text = open(f"{src}/{path}", encoding="utf-8").read()
    pat = re.compile(r"^" + macro + r"\((.*)\)\s*$", re.M)
    return [[c.strip() for c in re.split(r",(?=(?:[^\"]*\"[^\"]*\")*[^\"]*$)", m.group(1))] for m in pat.finditer(text)]


props = rows("properties.inc", "QV_PROP")
callbacks = rows("callbacks.inc", "QV_CALLBACK")
words = rows("words.inc", "QV_WORD")

SCALAR = {"String": "QString", "Bool": "bool", "Int": "int", "Float": "float"}


def record_of(t):
    if t == "StringList":
        return "std::string"
    if t == "ImageList":
        return "QImage"
    return t[: -len("List")]


h = []
c = []
h.append("// Generated from properties.inc, callbacks.inc and words.inc; do not edit.")
h.append("#pragma once")
h.append("#include <QImage>\n#include <QObject>\n#include <QString>\n#include <functional>\n#include <memory>\n#include <string>\n#include <utility>\n#include <vector>")
h.append('#include "qv_installer/gui/records.h"')
h.append("namespace qv_installer::gui {")
h.append("// The caption record `w`.")
h.append("struct Words {\n  Q_GADGET")
for f, _ in words:
    h.append(f"  Q_PROPERTY(QString {f} MEMBER {f})")
h.append(" public:")
for f, _ in words:
    h.append(f"  QString {f};")
h.append("  bool operator==(const Words&) const = default;\n};")
h.append("")
h.append("class WindowContract : public QObject {\n  Q_OBJECT")
for t, n, d, dr in props:
    writable = dr in ("WC", "WCR", "W") and n != "installing"
    w = f" WRITE qml_write_{n}" if writable else ""
    if t in SCALAR or t == "Words":
        qt = SCALAR.get(t, "qv_installer::gui::Words")
        h.append(f"  Q_PROPERTY({qt} {n} READ {n}{w} NOTIFY {n}Changed)")
    elif t == "Image":
        h.append(f"  Q_PROPERTY(QString {n} READ {n} NOTIFY {n}Changed)")
    else:
        h.append(f"  Q_PROPERTY(QAbstractListModel* {n} READ {n} NOTIFY {n}Changed)")
h.append("\n public:\n  explicit WindowContract(QObject* parent = nullptr);")
h.append("  ~WindowContract() override;")
h.append("  // QML reads (and for the window's own properties, writes) these.")

for t, n, d, dr in props:
    getter = dr in ("CR", "WCR", "W")
    setter = dr != "W"
    writable = dr in ("WC", "WCR", "W") and n != "installing"
    if t == "String":
        h.append(f"  const QString& {n}() const {{ return m_{n}; }}")
        if setter:
            h.append(f"  void set_{n}(const QString& v);")
            h.append(f"  void set_{n}(const std::string& v) {{ set_{n}(QString::fromStdString(v)); }}")
            h.append(f"  void set_{n}(const char* v) {{ set_{n}(QString::fromUtf8(v)); }}")
            c.append(f"void WindowContract::set_{n}(const QString& v) {{\n  if (m_{n} == v) return;\n  m_{n} = v;\n  emit {n}Changed();{' after_' + n + '();' if n == 'lang' else ''}\n}}")
        if getter:
            h.append(f"  std::string get_{n}() const {{ return m_{n}.toStdString(); }}")
        if writable:
            h.append(f"  void qml_write_{n}(const QString& v) {{ set_{n}(v); }}")
    elif t in ("Bool", "Int", "Float"):
        ct = SCALAR[t]
        h.append(f"  {ct} {n}() const {{ return m_{n}; }}")
        body = f"  if (m_{n} == v) return;\n  m_{n} = v;\n  emit {n}Changed();"
        if n == "install_stage":
            body += "\n  update_installing();"
        if setter:
            h.append(f"  void set_{n}({ct} v);")
            c.append(f"void WindowContract::set_{n}({ct} v) {{\n{body}\n}}")
        elif n != "installing":
            h.append(f"  void qml_write_{n}({ct} v);")
            c.append(f"void WindowContract::qml_write_{n}({ct} v) {{\n{body}\n}}")
        if writable and setter:
            h.append(f"  void qml_write_{n}({ct} v) {{ set_{n}(v); }}")
        if getter:
            h.append(f"  {ct} get_{n}() const {{ return m_{n}; }}")
    elif t == "Words":
        h.append(f"  const Words& {n}() const {{ return m_{n}; }}")
        h.append(f"  void set_{n}(const Words& v);")
        c.append(f"void WindowContract::set_{n}(const Words& v) {{\n  if (m_{n} == v) return;\n  m_{n} = v;\n  emit {n}Changed();\n}}")
    elif t == "Image":
        h.append(f"  const QString& {n}() const {{ return m_{n}_url; }}")
        h.append(f"  void set_{n}(const QImage& v);")
        c.append(
            f"void WindowContract::set_{n}(const QImage& v) {{\n  if (m_{n}.cacheKey() == v.cacheKey() || (m_{n}.isNull() && v.isNull()) || m_{n} == v) return;\n"
            f"  m_{n} = v;\n  m_{n}_url = image_url(v);\n  emit {n}Changed();\n}}"
        )
    else:
        r = record_of(t)
        h.append(f"  QAbstractListModel* {n}() const {{ return m_{n}.get(); }}")
        h.append(f"  void set_{n}(std::shared_ptr<RowModel<{r}>> v);")
        h.append(f"  void set_{n}(std::vector<{r}> rows);")
        extra = "\n  m_step_names_bound = false;" if n == "step_names" else ""
        c.append(
            f"void WindowContract::set_{n}(std::shared_ptr<RowModel<{r}>> v) {{\n  if (!v) v = RowModel<{r}>::make();{extra}\n  if (v == m_{n}) return;\n"
            # The old model outlives the signal, so QML never sees it vanish before the new one.
            f"  auto old = std::exchange(m_{n}, std::move(v));\n  emit {n}Changed();\n}}"
        )
        c.append(
            f"void WindowContract::set_{n}(std::vector<{r}> rows) {{{extra}\n  if (m_{n}->rows() == rows) return;\n"
            f"  set_{n}(RowModel<{r}>::make(std::move(rows)));\n}}"
        )
        if getter:
            h.append(f"  std::shared_ptr<RowModel<{r}>> get_{n}() const {{ return m_{n}; }}")

ARGS = {"V": ([], []), "I": (["int"], ["int"]), "B": (["bool"], ["bool"]), "S": (["std::string"], ["const QString&"]),
        "SI": (["std::string", "int"], ["const QString&", "int"])}
h.append("\n  // Callbacks: on_ registers the handler (replacing any earlier one); the QML-facing method")
h.append("  // of the same name raises it; invoke_ raises it from the controller.")
for n, a, raised in callbacks:
    cpp, qml = ARGS[a]
    sig = ", ".join(cpp)
    h.append(f"  using {n}_handler = std::function<void({sig})>;")
    h.append(f"  void on_{n}({n}_handler h) {{ m_cb_{n} = std::make_shared<{n}_handler>(std::move(h)); }}")
    params = ", ".join(f"{t} a{i}" for i, t in enumerate(qml))
    conv = ", ".join(("a%d.toStdString()" % i) if "QString" in t else ("a%d" % i) for i, t in enumerate(qml))
    h.append(f"  Q_INVOKABLE void {n}({params});")
    # A copy of the handler keeps it alive while it runs, even if it is replaced meanwhile.
    c.append(f"void WindowContract::{n}({params}) {{\n  if (auto h = m_cb_{n}; h && *h) (*h)({conv});\n}}")
    if raised == "1":
        cparams = ", ".join(f"{t} a{i}" for i, t in enumerate(cpp))
        cargs = ", ".join(f"std::move(a{i})" if t == "std::string" else f"a{i}" for i, t in enumerate(cpp))
        h.append(f"  void invoke_{n}({cparams}) {{ if (auto h = m_cb_{n}; h && *h) (*h)({cargs}); }}")

h.append("\n  // The window's copy for QML (the wallet address): puts `text` into `clip_text` and on the")
h.append("  // clipboard; true when the clipboard then holds exactly it. Defined beside the clipboard code.")
h.append("  Q_INVOKABLE bool copy_text(const QString& text);")
h.append("\n  // Sets a property by name from a plain value (texts, numbers, lists of maps by field name,")
h.append("  // image file paths): for fixtures and tests. False for an unknown name or a value that does not fit.")
h.append("  bool assign(const QString& name, const QVariant& value);")
h.append("  // Every property back to its default (handlers stay).")
h.append("  void restore_defaults();")
h.append("\n signals:")
for t, n, d, dr in props:
    h.append(f"  void {n}Changed();")
h.append("\n private:")
h.append("  void update_installing();")
h.append("  void after_lang();")
h.append("  bool m_step_names_bound = true;")
for t, n, d, dr in props:
    dv = "" if d == "_" else d
    if t == "String":
        h.append(f"  QString m_{n}" + (f" = QStringLiteral({dv});" if dv else ";"))
    elif t in ("Bool", "Int", "Float"):
        h.append(f"  {SCALAR[t]} m_{n} = {dv or {'Bool': 'false', 'Int': '0', 'Float': '0.0f'}[t]};")
    elif t == "Words":
        h.append(f"  Words m_{n};")
    elif t == "Image":
        h.append(f"  QImage m_{n};\n  QString m_{n}_url;")
    else:
        r = record_of(t)
        h.append(f"  std::shared_ptr<RowModel<{r}>> m_{n} = RowModel<{r}>::make();")
for n, a, raised in callbacks:
    h.append(f"  std::shared_ptr<{n}_handler> m_cb_{n};")
h.append("};\n}  // namespace qv_installer::gui")

cpp = ["// Generated from properties.inc and callbacks.inc; do not edit.",
       f'#include "{out_h.split("/")[-1]}"',
       "namespace qv_installer::gui {",
       "WindowContract::WindowContract(QObject* parent) : QObject(parent) { after_lang(); }",
       "WindowContract::~WindowContract() = default;",
       "void WindowContract::update_installing() {\n  bool v = m_install_stage >= 1 && m_install_stage <= 4;\n"
       "  if (v == m_installing) return;\n  m_installing = v;\n  emit installingChanged();\n}",
       "// The step names follow the language until the controller sets them.\n"
       "void WindowContract::after_lang() {\n  if (!m_step_names_bound) return;\n"
       "  if (m_lang == QStringLiteral(\"ru\"))\n    m_step_names->reset({\"Язык\", \"О сборке\", \"Установка\"});\n"
       "  else\n    m_step_names->reset({\"Language\", \"About\", \"Install\"});\n}"]
cpp += c
a = ["bool WindowContract::assign(const QString& name, const QVariant& v) {"]
r = ["void WindowContract::restore_defaults() {"]
for t, n, d, dr in props:
    dv = "" if d == "_" else d
    a.append(f'  if (name == QLatin1String("{n}")) {{')
    if t == "String":
        setter = f"set_{n}" if dr != "W" else f"qml_write_{n}"
        a.append(f"    if (!v.canConvert<QString>()) return false;\n    {setter}(v.toString());\n    return true;\n  }}")
        lit = dv or "\"\""
        r.append(f"  {setter}(QStringLiteral({lit}));")
    elif t in ("Bool", "Int", "Float"):
        if n == "installing":
            a.append("    return false;\n  }")
            continue
        setter = f"set_{n}" if dr != "W" else f"qml_write_{n}"
        conv = {"Bool": "v.toBool()", "Int": "v.toInt()", "Float": "v.toFloat()"}[t]
        a.append(f"    {setter}({conv});\n    return true;\n  }}")
        r.append(f"  {setter}({dv or {'Bool': 'false', 'Int': '0', 'Float': '0.0f'}[t]});")
    elif t == "Words":
        a.append(f"    set_{n}(words_from_map(v.toMap()));\n    return true;\n  }}")
        r.append(f"  set_{n}(Words{{}});")
    elif t == "Image":
        a.append(f"    set_{n}(image_from_variant(v));\n    return true;\n  }}")
        r.append(f"  set_{n}(QImage());")
    else:
        rec = record_of(t)
        a.append(f"    set_{n}(rows_from_variant<{rec}>(v));\n    return true;\n  }}")
        if n == "step_names":
            r.append("  m_step_names_bound = true;\n  m_step_names = RowModel<std::string>::make();\n  after_lang();\n  emit step_namesChanged();")
        else:
            r.append(f"  set_{n}(std::vector<{rec}>{{}});")
a.append("  return false;\n}")
r.append("}")
wm = ["Words words_from_map(const QVariantMap& m) {", "  Words w;"]
for f, _ in words:
    wm.append(f'  w.{f} = m.value(QStringLiteral("{f}")).toString();')
wm.append("  return w;\n}")
cpp += wm + a + r
cpp.append("}  // namespace qv_installer::gui")

open(out_h, "w", encoding="utf-8").write("\n".join(h) + "\n")
open(out_cpp, "w", encoding="utf-8").write("\n".join(cpp) + "\n")
