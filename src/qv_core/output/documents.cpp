#include "qv_core/output/documents.h"

#include <toml++/toml.h>

#include <array>
#include <limits>

#include "qv_base/text.h"
#include "qv_base/toml_writer.h"

namespace qv_core::output {
namespace {

constexpr std::array<std::string_view, 12> kCodeTexts = {
    "MODULE_CONFLICT",    "MODULE_NOT_FOUND", "RESOLVER_FAILURE", "DISK_SPACE_INSUFFICIENT",
    "PACK_CORRUPT",       "STEAM_RUNNING",    "PROTON_UNAVAILABLE", "IO_ERROR",
    "PLUGIN_FAILED",      "INVALID_FLAGS",    "INSTALLER_BUSY",   "INTERNAL_ERROR",
};

constexpr uint64_t kTomlIntMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

std::expected<void, std::string> check_u64(uint64_t v) {
  if (v > kTomlIntMax) return std::unexpected("out-of-range value for u64 type");
  return {};
}

// Reading back: a thin layer that names the record in its messages like the writer's peers do.
struct Reader {
  const toml::table& t;
  std::string_view record;

  std::expected<const toml::node*, std::string> required(std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return std::unexpected("missing field `" + std::string(key) + "`");
    return n;
  }
  std::string wrong(const toml::node& n, std::string_view expected) const {
    std::string found;
    switch (n.type()) {
      case toml::node_type::string: found = "string " + qv_base::quoted(*n.value<std::string>()); break;
      case toml::node_type::integer: found = "integer `" + std::to_string(*n.value<int64_t>()) + "`"; break;
      case toml::node_type::boolean: found = std::string("boolean `") + (*n.value<bool>() ? "true" : "false") + "`"; break;
      case toml::node_type::table: found = "map"; break;
      case toml::node_type::array: found = "sequence"; break;
      default: found = "value"; break;
    }
    return "invalid type: " + found + ", expected " + std::string(expected);
  }
  std::expected<std::string, std::string> text(std::string_view key) const {
    auto n = required(key);
    if (!n) return std::unexpected(n.error());
    if (auto v = (*n)->value<std::string>()) return *v;
    return std::unexpected(wrong(**n, "a string"));
  }
  std::expected<uint64_t, std::string> u64(std::string_view key) const {
    auto n = required(key);
    if (!n) return std::unexpected(n.error());
    if ((*n)->is_integer()) {
      int64_t v = *(*n)->value<int64_t>();
      if (v < 0) return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected u64");
      return static_cast<uint64_t>(v);
    }
    return std::unexpected(wrong(**n, "u64"));
  }
  std::expected<std::optional<uint64_t>, std::string> opt_u64(std::string_view key) const {
    if (!t.get(key)) return std::optional<uint64_t>{};
    auto v = u64(key);
    if (!v) return std::unexpected(v.error());
    return std::optional<uint64_t>(*v);
  }
  std::expected<std::optional<std::string>, std::string> opt_text(std::string_view key) const {
    if (!t.get(key)) return std::optional<std::string>{};
    auto v = text(key);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string>(*v);
  }
  std::expected<bool, std::string> boolean(std::string_view key) const {
    auto n = required(key);
    if (!n) return std::unexpected(n.error());
    if (auto v = (*n)->value<bool>()) return *v;
    return std::unexpected(wrong(**n, "a boolean"));
  }
  std::expected<const toml::table*, std::string> sub(std::string_view key, std::string_view struct_name) const {
    auto n = required(key);
    if (!n) return std::unexpected(n.error());
    if (auto tb = (*n)->as_table()) return tb;
    return std::unexpected(wrong(**n, struct_name));
  }
  // Absent means an empty list.
  std::expected<std::vector<const toml::table*>, std::string> list(std::string_view key,
                                                                    std::string_view struct_name) const {
    std::vector<const toml::table*> out;
    const toml::node* n = t.get(key);
    if (!n) return out;
    const toml::array* arr = n->as_array();
    if (!arr) return std::unexpected(wrong(*n, "a sequence"));
    for (const auto& el : *arr) {
      const toml::table* tb = el.as_table();
      if (!tb) return std::unexpected(wrong(el, struct_name));
      out.push_back(tb);
    }
    return out;
  }
};

ParseError toml_error(std::string msg) { return ParseError{ParseError::Kind::Toml, std::move(msg), {}}; }

// Parses the envelope: the TOML text, the schema version and the body table.
template <class Doc, class FillBody>
std::expected<Doc, ParseError> parse_doc(std::string_view text, std::string_view body_key, std::string_view doc_struct,
                                         std::string_view body_struct, FillBody fill) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(toml_error(std::string(e.description())));
  }
  Reader r{root, doc_struct};
  auto ver = r.u64("schema_version");
  if (!ver) return std::unexpected(toml_error(ver.error()));
  if (*ver > std::numeric_limits<uint32_t>::max())
    return std::unexpected(toml_error("invalid value: integer `" + std::to_string(*ver) + "`, expected u32"));
  auto body = r.sub(body_key, body_struct);
  if (!body) return std::unexpected(toml_error(body.error()));
  Doc doc;
  doc.schema_version = static_cast<uint32_t>(*ver);
  if (auto ok = fill(Reader{**body, body_struct}, doc); !ok) return std::unexpected(toml_error(ok.error()));
  if (doc.schema_version != 1) {
    ParseError e;
    e.kind = ParseError::Kind::SchemaVersion;
    e.schema = SchemaVersionError{1, doc.schema_version};
    return std::unexpected(e);
  }
  return doc;
}

}  // namespace

std::string_view code_text(ErrorCode code) { return kCodeTexts[static_cast<size_t>(code)]; }

std::optional<ErrorCode> code_from_text(std::string_view text) {
  for (size_t i = 0; i < kCodeTexts.size(); ++i)
    if (kCodeTexts[i] == text) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

std::expected<std::string, std::string> ErrorOutput::to_toml() const {
  qv_base::TomlWriter w;
  w.key_uint("schema_version", schema_version);
  w.table("error");
  w.key_string("code", code_text(error.code));
  w.key_string("message", error.message);
  for (const auto& c : error.conflicts) {
    w.array_table("error.conflicts");
    w.key_string("module", c.module);
    w.key_string("conflicts_with", c.conflicts_with);
  }
  return w.text();
}

std::expected<std::string, std::string> InstallOutput::to_toml() const {
  qv_base::TomlWriter w;
  w.key_uint("schema_version", schema_version);
  w.table("install");
  w.key_string("status", install.status);
  if (auto ok = check_u64(install.duration_seconds); !ok) return std::unexpected(ok.error());
  w.key_uint("duration_seconds", install.duration_seconds);
  if (install.modules.empty()) w.key_raw("modules", "[]");
  for (const auto& m : install.modules) {
    w.array_table("install.modules");
    w.key_string("id", m.id);
    w.key_string("status", m.status);
    if (m.appid) {
      if (auto ok = check_u64(*m.appid); !ok) return std::unexpected(ok.error());
      w.key_uint("appid", *m.appid);
    }
    if (m.shared_prefix_owner) w.key_string("shared_prefix_owner", *m.shared_prefix_owner);
  }
  return w.text();
}

std::expected<std::string, std::string> PlanOutput::to_toml() const {
  if (!qv_base::is_valid_utf8(plan.installdir)) return std::unexpected("path contains invalid UTF-8 characters");
  for (uint64_t v : {plan.total_size_compressed, plan.total_size_installed})
    if (auto ok = check_u64(v); !ok) return std::unexpected(ok.error());
  qv_base::TomlWriter w;
  w.key_uint("schema_version", schema_version);
  w.table("plan");
  w.key_string("installdir", plan.installdir);
  w.key_uint("total_size_compressed", plan.total_size_compressed);
  w.key_uint("total_size_installed", plan.total_size_installed);
  if (plan.modules.empty()) w.key_raw("modules", "[]");
  for (const auto& m : plan.modules) {
    w.array_table("plan.modules");
    w.key_string("id", m.id);
    w.key_string("type", m.type);
    w.key_bool("selected", m.selected);
    w.key_bool("required", m.required);
    for (uint64_t v : {m.size_compressed, m.size_installed})
      if (auto ok = check_u64(v); !ok) return std::unexpected(ok.error());
    w.key_uint("size_compressed", m.size_compressed);
    w.key_uint("size_installed", m.size_installed);
    if (m.shortcut_appid_predicted) w.key_uint("shortcut_appid_predicted", *m.shortcut_appid_predicted);
  }
  for (const auto& s : plan.shortcuts) {
    w.array_table("plan.shortcuts");
    w.key_string("name", s.name);
    w.key_string("exe", s.exe);
  }
  return w.text();
}

std::string SchemaVersionError::display() const {
  return "unsupported schema_version " + std::to_string(found) + "; expected " + std::to_string(expected);
}

std::string ParseError::display() const {
  if (kind == Kind::SchemaVersion) return schema.display();
  return "TOML deserialization failed: " + toml_message;
}

std::expected<PlanOutput, ParseError> parse_plan(std::string_view text) {
  return parse_doc<PlanOutput>(
      text, "plan", "struct PlanOutput", "struct PlanBody",
      [](const Reader& r, PlanOutput& doc) -> std::expected<void, std::string> {
        auto dir = r.text("installdir");
        if (!dir) return std::unexpected(dir.error());
        auto tc = r.u64("total_size_compressed");
        if (!tc) return std::unexpected(tc.error());
        auto ti = r.u64("total_size_installed");
        if (!ti) return std::unexpected(ti.error());
        doc.plan.installdir = *dir;
        doc.plan.total_size_compressed = *tc;
        doc.plan.total_size_installed = *ti;
        auto mods = r.list("modules", "struct PlanModule");
        if (!mods) return std::unexpected(mods.error());
        for (const toml::table* t : *mods) {
          Reader m{*t, "struct PlanModule"};
          PlanModule pm;
          auto id = m.text("id");
          if (!id) return std::unexpected(id.error());
          auto type = m.text("type");
          if (!type) return std::unexpected(type.error());
          auto sel = m.boolean("selected");
          if (!sel) return std::unexpected(sel.error());
          auto req = m.boolean("required");
          if (!req) return std::unexpected(req.error());
          auto sc = m.u64("size_compressed");
          if (!sc) return std::unexpected(sc.error());
          auto si = m.u64("size_installed");
          if (!si) return std::unexpected(si.error());
          auto ap = m.opt_u64("shortcut_appid_predicted");
          if (!ap) return std::unexpected(ap.error());
          pm = {*id, *type, *sel, *req, *sc, *si, *ap};
          doc.plan.modules.push_back(std::move(pm));
        }
        auto shs = r.list("shortcuts", "struct PlanShortcut");
        if (!shs) return std::unexpected(shs.error());
        for (const toml::table* t : *shs) {
          Reader s{*t, "struct PlanShortcut"};
          auto name = s.text("name");
          if (!name) return std::unexpected(name.error());
          auto exe = s.text("exe");
          if (!exe) return std::unexpected(exe.error());
          doc.plan.shortcuts.push_back({*name, *exe});
        }
        return {};
      });
}

std::expected<InstallOutput, ParseError> parse_install(std::string_view text) {
  return parse_doc<InstallOutput>(
      text, "install", "struct InstallOutput", "struct InstallBody",
      [](const Reader& r, InstallOutput& doc) -> std::expected<void, std::string> {
        auto status = r.text("status");
        if (!status) return std::unexpected(status.error());
        auto dur = r.u64("duration_seconds");
        if (!dur) return std::unexpected(dur.error());
        doc.install.status = *status;
        doc.install.duration_seconds = *dur;
        auto mods = r.list("modules", "struct InstallModule");
        if (!mods) return std::unexpected(mods.error());
        for (const toml::table* t : *mods) {
          Reader m{*t, "struct InstallModule"};
          auto id = m.text("id");
          if (!id) return std::unexpected(id.error());
          auto st = m.text("status");
          if (!st) return std::unexpected(st.error());
          auto ap = m.opt_u64("appid");
          if (!ap) return std::unexpected(ap.error());
          auto owner = m.opt_text("shared_prefix_owner");
          if (!owner) return std::unexpected(owner.error());
          doc.install.modules.push_back({*id, *st, *ap, *owner});
        }
        return {};
      });
}

std::expected<ErrorOutput, ParseError> parse_error(std::string_view text) {
  return parse_doc<ErrorOutput>(
      text, "error", "struct ErrorOutput", "struct ErrorBody",
      [](const Reader& r, ErrorOutput& doc) -> std::expected<void, std::string> {
        auto code = r.text("code");
        if (!code) return std::unexpected(code.error());
        auto parsed = code_from_text(*code);
        if (!parsed) {
          std::string expected;
          for (size_t i = 0; i < kCodeTexts.size(); ++i)
            expected += (i ? (i + 1 == kCodeTexts.size() ? " or `" : ", `") : "one of `") + std::string(kCodeTexts[i]) + "`";
          return std::unexpected("unknown variant `" + *code + "`, expected " + expected);
        }
        auto msg = r.text("message");
        if (!msg) return std::unexpected(msg.error());
        doc.error.code = *parsed;
        doc.error.message = *msg;
        auto cs = r.list("conflicts", "struct ErrorConflict");
        if (!cs) return std::unexpected(cs.error());
        for (const toml::table* t : *cs) {
          Reader c{*t, "struct ErrorConflict"};
          auto m = c.text("module");
          if (!m) return std::unexpected(m.error());
          auto w = c.text("conflicts_with");
          if (!w) return std::unexpected(w.error());
          doc.error.conflicts.push_back({*m, *w});
        }
        return {};
      });
}

bool first_key_is_schema_version(std::string_view text) {
  for (const auto& raw : qv_base::split(text, '\n')) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = qv_base::trim(line);
    if (line.empty() || line.front() == '#') continue;
    return line.starts_with("schema_version");
  }
  return false;
}

uint64_t sum_u64_map(const std::map<std::string, uint64_t>& m) {
  uint64_t total = 0;
  for (const auto& [k, v] : m) total += v;
  return total;
}

}  // namespace qv_core::output
