#include "qv_library/sidecar.h"

#include <toml++/toml.h>

#include <limits>
#include <sstream>
#include <system_error>

#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"
#include "qv_library/atomic.h"

namespace fs = std::filesystem;

namespace qv_library::sidecar {

namespace {

using Fail = std::unexpected<LibraryError>;

Fail toml_fail(std::string text) { return Fail(LibraryError::toml(std::move(text))); }

const char* kind_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "nothing";
  }
}

// Reads the fields of one record, naming the record and the key path in every error.
class Fields {
 public:
  Fields(const toml::table& t, std::string where, const char* record)
      : t_(t), where_(std::move(where)), record_(record) {}

  LibraryResult<std::optional<std::string>> opt_text(const char* key) {
    const toml::node* n = t_.get(key);
    if (!n) return std::optional<std::string>{};
    if (auto* s = n->as_string()) return std::optional<std::string>(s->get());
    return wrong(key, *n, "a string");
  }
  LibraryResult<std::string> text(const char* key) {
    auto v = QV_TRY(opt_text(key));
    if (!v) return missing(key);
    return *v;
  }
  LibraryResult<std::string> text_or_empty(const char* key) {
    auto v = QV_TRY(opt_text(key));
    return v.value_or(std::string{});
  }
  LibraryResult<std::optional<int64_t>> opt_int(const char* key, int64_t lo, int64_t hi, const char* what) {
    const toml::node* n = t_.get(key);
    if (!n) return std::optional<int64_t>{};
    auto* i = n->as_integer();
    if (!i) return wrong(key, *n, what);
    int64_t v = i->get();
    if (v < lo || v > hi)
      return toml_fail("invalid value: integer `" + std::to_string(v) + "`, expected " + what + " for key `" +
                       path(key) + "`");
    return std::optional<int64_t>(v);
  }
  LibraryResult<int64_t> i64(const char* key) {
    auto v = QV_TRY(opt_int(key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64"));
    if (!v) return missing(key);
    return *v;
  }
  LibraryResult<std::optional<uint32_t>> opt_u32(const char* key) {
    auto v = QV_TRY(opt_int(key, 0, std::numeric_limits<uint32_t>::max(), "u32"));
    if (!v) return std::optional<uint32_t>{};
    return std::optional<uint32_t>(static_cast<uint32_t>(*v));
  }
  LibraryResult<uint32_t> u32(const char* key) {
    auto v = QV_TRY(opt_u32(key));
    if (!v) return missing(key);
    return *v;
  }
  LibraryResult<bool> boolean(const char* key) {
    const toml::node* n = t_.get(key);
    if (!n) return missing(key);
    if (auto* b = n->as_boolean()) return b->get();
    return wrong(key, *n, "a boolean");
  }
  LibraryResult<std::vector<std::string>> texts(const char* key) {
    std::vector<std::string> out;
    const toml::node* n = t_.get(key);
    if (!n) return out;
    auto* arr = n->as_array();
    if (!arr) return wrong(key, *n, "a sequence");
    for (size_t i = 0; i < arr->size(); ++i) {
      const toml::node& e = *arr->get(i);
      auto* s = e.as_string();
      if (!s) return wrong((std::string(key) + "[" + std::to_string(i) + "]").c_str(), e, "a string");
      out.push_back(s->get());
    }
    return out;
  }
  // The elements of an array of tables, each handed to `each` with its own key path.
  template <class F>
  LibraryResult<void> tables(const char* key, const char* record, F each) {
    const toml::node* n = t_.get(key);
    if (!n) return {};
    auto* arr = n->as_array();
    if (!arr) return wrong(key, *n, "a sequence");
    for (size_t i = 0; i < arr->size(); ++i) {
      const toml::node& e = *arr->get(i);
      std::string at = path(key) + "[" + std::to_string(i) + "]";
      auto* t = e.as_table();
      if (!t)
        return toml_fail(std::string("invalid type: ") + kind_name(e) + ", expected " + record + " for key `" + at +
                         "`");
      Fields sub(*t, at, record);
      QV_TRY(each(sub));
    }
    return {};
  }
  // The fields of a required sub-table, reporting under its own key path.
  LibraryResult<Fields> section(const char* key, const char* record) {
    const toml::node* n = t_.get(key);
    if (!n) return missing(key);
    auto* t = n->as_table();
    if (!t) return wrong(key, *n, record);
    return Fields(*t, path(key), record);
  }
  bool has(const char* key) const { return t_.contains(key); }
  std::string path(const std::string& key) const { return where_.empty() ? key : where_ + "." + key; }

  Fail missing(const char* key) const {
    return toml_fail(std::string("missing field `") + key + "` in " + record_ +
                     (where_.empty() ? "" : " at `" + where_ + "`"));
  }

 private:
  Fail wrong(const std::string& key, const toml::node& n, const char* what) const {
    return toml_fail(std::string("invalid type: ") + kind_name(n) + ", expected " + what + " for key `" + path(key) +
                     "`");
  }

  const toml::table& t_;
  std::string where_;
  const char* record_;
};

LibraryResult<SidecarManifest> build(const toml::table& root) {
  Fields top(root, "", "struct SidecarManifest");
  for (const char* key : {"schema_version", "game", "install"})
    if (!top.has(key)) return top.missing(key);

  SidecarManifest m;
  auto schema = QV_TRY(top.u32("schema_version"));
  m.schema_version = schema;

  {
    Fields g = QV_TRY(top.section("game", "struct SidecarGame"));
    auto id = QV_TRY(g.text("id"));
    auto name = QV_TRY(g.text("name"));
    auto version = QV_TRY(g.text("version"));
    auto exe = QV_TRY(g.text("exe"));
    auto proton = QV_TRY(g.text("proton"));
    m.game = {id, name, version, exe, proton};
  }

  QV_TRY(top.tables("components", "struct SidecarComponent", [&](Fields& f) -> LibraryResult<void> {
    auto id = QV_TRY(f.text("id"));
    auto version = QV_TRY(f.text("version"));
    auto chunks = QV_TRY(f.texts("chunks"));
    m.components.push_back({id, version, chunks});
    return {};
  }));

  QV_TRY(top.tables("plugins_applied", "struct SidecarPlugin", [&](Fields& f) -> LibraryResult<void> {
    auto id = QV_TRY(f.text("id"));
    auto phase = QV_TRY(f.text("phase"));
    auto at = QV_TRY(f.i64("applied_at"));
    m.plugins_applied.push_back({id, phase, at});
    return {};
  }));

  QV_TRY(top.tables("fixes", "struct SidecarFix", [&](Fields& f) -> LibraryResult<void> {
    auto id = QV_TRY(f.text("id"));
    auto at = QV_TRY(f.i64("applied_at"));
    m.fixes.push_back({id, at});
    return {};
  }));

  QV_TRY(top.tables("shortcuts", "struct SidecarShortcut", [&](Fields& f) -> LibraryResult<void> {
    SidecarShortcut s;
    auto key = QV_TRY(f.text("key"));
    auto name = QV_TRY(f.text("name"));
    auto exe = QV_TRY(f.text("exe"));
    auto launch = QV_TRY(f.text_or_empty("launch_options"));
    auto appid = QV_TRY(f.u32("appid"));
    auto owner = QV_TRY(f.boolean("is_owner"));
    auto prefix = QV_TRY(f.text_or_empty("prefix"));
    auto start = QV_TRY(f.opt_text("start_dir"));
    m.shortcuts.push_back({key, name, exe, launch, appid, owner, prefix, start});
    return {};
  }));

  {
    Fields i = QV_TRY(top.section("install", "struct SidecarInstall"));
    auto at = QV_TRY(i.i64("installed_at"));
    auto hash = QV_TRY(i.opt_text("config_hash"));
    auto launch = QV_TRY(i.text_or_empty("launch_options"));
    auto mount = QV_TRY(i.opt_text("mount_uuid"));
    auto input = QV_TRY(i.text_or_empty("steam_input"));
    auto over = QV_TRY(i.opt_u32("over_steam_app"));
    m.install = {at, hash, launch, mount, input, over};
  }
  return m;
}

std::string string_array(const std::vector<std::string>& items) {
  if (items.size() == 1) return "[" + qv_base::toml_string(items[0]) + "]";
  std::string out = "[\n";
  for (const auto& s : items) out += "    " + qv_base::toml_string(s) + ",\n";
  out += "]";
  return out;
}

}  // namespace

fs::path SidecarManifest::file_path(const fs::path& game_dir) { return game_dir / ".quorvex" / "install.toml"; }

LibraryResult<SidecarManifest> SidecarManifest::parse(std::string_view text) {
  try {
    toml::table root = qv_base::parse_toml(text);
    return build(root);
  } catch (const toml::parse_error& e) {
    std::ostringstream where;
    where << e.source().begin;
    return toml_fail(std::string(e.description()) + " at " + where.str());
  }
}

LibraryResult<SidecarManifest> SidecarManifest::read(const fs::path& game_dir) {
  fs::path file = file_path(game_dir);
  auto text = qv_base::read_text_file(file, qv_base::kRecordFileLimit);
  if (!text) return Fail(LibraryError::from_io(std::move(text).error()));
  return parse(*text);
}

std::string SidecarManifest::to_toml() const {
  qv_base::TomlWriter w;
  w.key_uint("schema_version", schema_version);
  if (components.empty()) w.key_raw("components", "[]");
  if (plugins_applied.empty()) w.key_raw("plugins_applied", "[]");
  if (fixes.empty()) w.key_raw("fixes", "[]");
  if (shortcuts.empty()) w.key_raw("shortcuts", "[]");

  w.table("game");
  w.key_string("id", game.id);
  w.key_string("name", game.name);
  w.key_string("version", game.version);
  w.key_string("exe", game.exe);
  w.key_string("proton", game.proton);

  for (const auto& c : components) {
    w.array_table("components");
    w.key_string("id", c.id);
    w.key_string("version", c.version);
    if (!c.chunks.empty()) w.key_raw("chunks", string_array(c.chunks));
  }
  for (const auto& p : plugins_applied) {
    w.array_table("plugins_applied");
    w.key_string("id", p.id);
    w.key_string("phase", p.phase);
    w.key_raw("applied_at", std::to_string(p.applied_at));
  }
  for (const auto& f : fixes) {
    w.array_table("fixes");
    w.key_string("id", f.id);
    w.key_raw("applied_at", std::to_string(f.applied_at));
  }
  for (const auto& s : shortcuts) {
    w.array_table("shortcuts");
    w.key_string("key", s.key);
    w.key_string("name", s.name);
    w.key_string("exe", s.exe);
    w.key_string("launch_options", s.launch_options);
    w.key_uint("appid", s.appid);
    w.key_bool("is_owner", s.is_owner);
    w.key_string("prefix", s.prefix);
    if (s.start_dir) w.key_string("start_dir", *s.start_dir);
  }

  w.table("install");
  w.key_raw("installed_at", std::to_string(install.installed_at));
  if (install.config_hash) w.key_string("config_hash", *install.config_hash);
  w.key_string("launch_options", install.launch_options);
  if (install.mount_uuid) w.key_string("mount_uuid", *install.mount_uuid);
  if (!install.steam_input.empty()) w.key_string("steam_input", install.steam_input);
  if (install.over_steam_app) w.key_uint("over_steam_app", *install.over_steam_app);
  return w.text();
}

LibraryResult<void> SidecarManifest::write(const fs::path& game_dir) const {
  fs::path dir = game_dir / ".quorvex";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(LibraryError::from_io(qv_base::IoError::from_error_code(ec)));
  auto r = atomic::write_atomic(dir / "install.toml", to_toml());
  if (!r) return Fail(LibraryError::from_io(r.error()));
  return {};
}

}  // namespace qv_library::sidecar
