/*
 * Turns the text of a game recipe into a checked GameConfig. Static record tables bind TOML keys
 * to struct members, and the root table nests the readers of the section tables. from_file reads
 * the text and hands it to from_str, which fills the value through the root table, then converts
 * the single-shortcut layout, then validates. That order matters, because the converted shortcut
 * has to pass the same rules as a declared one. The lookups for runtime, media and shortcuts work
 * on the filled value; several return views or pointers into it.
 */
#include "qv_config/game.h"

#include <algorithm>
#include <array>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_config/config_file.h"
#include "qv_config/phase_spellings.h"
#include "qv_config/record.h"

namespace qv_config::game {
namespace {

using namespace qv_config::record;

// Being a function-local static, the table is built on first use, so other tables can use it
// during their own initialisation. The record reads through it and spelling() writes through it,
// which keeps both directions in step. A new enumerator needs a row here.
const EnumSpec<ProtonSource>& proton_source_spec() {
  static const EnumSpec<ProtonSource> spec{"enum ProtonSource",
                                           {{"auto", ProtonSource::auto_},
                                            {"bundle", ProtonSource::bundle},
                                            {"url", ProtonSource::url},
                                            {"installed_only", ProtonSource::installed_only}}};
  return spec;
}

// The TOML spelling has a dot where the enumerator has an underscore, so messages and output must
// go through spelling() and not through the enumerator's name.
const EnumSpec<ArchiveFormat>& archive_format_spec() {
  static const EnumSpec<ArchiveFormat> spec{
      "enum ArchiveFormat",
      {{"tar.zstd", ArchiveFormat::tar_zstd}, {"tar.gz", ArchiveFormat::tar_gz}, {"raw", ArchiveFormat::raw}}};
  return spec;
}

// A required entry demands the key; whether id and name have content is checked later in validate.
// An empty exe is not refused there: it only keeps resolve_shortcuts from adding "main". An absent
// optional key leaves the member's initialiser from the struct, such as "experimental" for proton.
const Record<GameSection>& game_record() {
  static const Record<GameSection> r(
      "GameSection", {
                         required("id", &GameSection::id),
                         required("name", &GameSection::name),
                         required("version", &GameSection::version),
                         required("exe", &GameSection::exe),
                         optional("subpath", &GameSection::subpath),
                         optional("runtime", &GameSection::runtime),
                         optional("proton", &GameSection::proton),
                         optional("proton_source", &GameSection::proton_source, enum_reader(proton_source_spec())),
                         optional("proton_url", &GameSection::proton_url),
                         optional("steam_appid", &GameSection::steam_appid),
                         optional("not_in_steam", &GameSection::not_in_steam),
                         optional("card_id", &GameSection::card_id),
                         optional("prefix", &GameSection::prefix),
                     });
  return r;
}

// The member carries an underscore because default is a C++ keyword; the key in the file has none.
const Record<LaunchSection>& launch_record() {
  static const Record<LaunchSection> r("LaunchSection", {
                                                            optional("default", &LaunchSection::default_),
                                                            optional("ru", &LaunchSection::ru),
                                                            optional("en", &LaunchSection::en),
                                                        });
  return r;
}

// An absent key leaves the struct's value: a compat_priority of 250 and install_into_app off.
// Switching the latter on makes game.steam_appid mandatory in validate.
const Record<SteamSection>& steam_record() {
  static const Record<SteamSection> r("SteamSection", {
                                                          optional("collection", &SteamSection::collection),
                                                          optional("compat_priority", &SteamSection::compat_priority),
                                                          optional("install_into_app", &SteamSection::install_into_app),
                                                      });
  return r;
}

const Record<ReleaseSection>& release_record() {
  static const Record<ReleaseSection> r("ReleaseSection", {
                                                              optional("title", &ReleaseSection::title),
                                                              optional("series", &ReleaseSection::series),
                                                              optional("revision", &ReleaseSection::revision),
                                                          });
  return r;
}

const Record<MediaSection>& media_record() {
  static const Record<MediaSection> r("MediaSection", {
                                                          optional("steamgrid_id", &MediaSection::steamgrid_id),
                                                          optional("capsule", &MediaSection::capsule),
                                                          optional("splash", &MediaSection::splash),
                                                          optional("icon", &MediaSection::icon),
                                                          optional("portrait", &MediaSection::portrait),
                                                          optional("hero", &MediaSection::hero),
                                                          optional("logo", &MediaSection::logo),
                                                      });
  return r;
}

// The overrides stay a raw TOML table, so the names inside it are not checked by this record.
const Record<PagesSection>& pages_record() {
  static const Record<PagesSection> r("PagesSection", {
                                                          optional("order", &PagesSection::order),
                                                          optional("overrides", &PagesSection::overrides),
                                                      });
  return r;
}

// The entry named "required" is a flag of the component, unrelated to the required() helper around
// it. validate looks at that flag across the whole list.
const Record<Component>& component_record() {
  static const Record<Component> r("Component", {
                                                    required("id", &Component::id),
                                                    required("name", &Component::name),
                                                    optional("description", &Component::description),
                                                    optional("required", &Component::required),
                                                    optional("default_selected", &Component::default_selected),
                                                    required("archives", &Component::archives),
                                                    optional("prefix_archive", &Component::prefix_archive),
                                                    optional("prefix_ops", &Component::prefix_ops),
                                                    optional("reg_files", &Component::reg_files),
                                                    optional("size_bytes", &Component::size_bytes),
                                                });
  return r;
}

// maybe() adapts the enum reader to an optional member, so a plugin without a phase stays
// distinguishable from one that names the first phase.
const Record<PluginRef>& plugin_ref_record() {
  static const Record<PluginRef> r(
      "PluginRef", {
                       required("id", &PluginRef::id),
                       optional("phase", &PluginRef::phase, maybe(enum_reader(plugin_phase_spec<PluginPhase>()))),
                       optional("after", &PluginRef::after),
                       optional("before", &PluginRef::before),
                       optional("config", &PluginRef::config),
                   });
  return r;
}

// Both sizes are required, so a chunk that leaves one out is refused instead of passing with the
// struct's initial 0.
const Record<ChunkRef>& chunk_ref_record() {
  static const Record<ChunkRef> r("ChunkRef", {
                                                  required("id", &ChunkRef::id),
                                                  required("size_compressed", &ChunkRef::size_compressed),
                                                  required("size_decompressed", &ChunkRef::size_decompressed),
                                                  optional("files", &ChunkRef::files),
                                              });
  return r;
}

const Record<ArchiveEntry>& archive_record() {
  static const Record<ArchiveEntry> r(
      "ArchiveEntry", {
                          optional("format", &ArchiveEntry::format, enum_reader(archive_format_spec())),
                          optional("sha256", &ArchiveEntry::sha256),
                          optional("chunks", &ArchiveEntry::chunks, list_of(chunk_ref_record().reader())),
                      });
  return r;
}

const Record<ShortcutConfig>& shortcut_record() {
  static const Record<ShortcutConfig> r("ShortcutConfig",
                                        {
                                            required("name", &ShortcutConfig::name),
                                            required("exe", &ShortcutConfig::exe),
                                            optional("launch_options", &ShortcutConfig::launch_options),
                                            optional("proton", &ShortcutConfig::proton),
                                            optional("prefix", &ShortcutConfig::prefix),
                                            optional("icon", &ShortcutConfig::icon),
                                            optional("start_dir", &ShortcutConfig::start_dir),
                                        });
  return r;
}

const Record<ProtonDownloadConfig>& proton_download_record() {
  static const Record<ProtonDownloadConfig> r("ProtonDownloadConfig",
                                              {
                                                  required("repo", &ProtonDownloadConfig::repo),
                                                  required("asset", &ProtonDownloadConfig::asset),
                                              });
  return r;
}

// The version is mandatory once a [proton] table exists, which lets effective_proton_version and
// effective_runtime use it without a fallback.
const Record<ProtonTableConfig>& proton_table_record() {
  static const Record<ProtonTableConfig> r("ProtonTableConfig", {
                                                                    required("version", &ProtonTableConfig::version),
                                                                    optional("download", &ProtonTableConfig::download,
                                                                             maybe(proton_download_record().reader())),
                                                                });
  return r;
}

// Calling the nested record functions here builds their tables first. Records must therefore not
// refer back to one that contains them, since re-entering the initialisation of a local static is
// undefined. Archives land in a std::map sorted by key, while shortcuts use the ordered reader and
// a vector to keep the order of the file. The top-level "proton" is a table, distinct from the
// string of the same name in [game].
const Record<GameConfig>& game_config_record() {
  static const Record<GameConfig> r(
      "GameConfig", {
                        required("schema_version", &GameConfig::schema_version),
                        required("game", &GameConfig::game, game_record().reader()),
                        optional("launch", &GameConfig::launch, launch_record().reader()),
                        optional("steam", &GameConfig::steam, steam_record().reader()),
                        optional("release", &GameConfig::release, release_record().reader()),
                        optional("components", &GameConfig::components, list_of(component_record().reader())),
                        optional("plugins", &GameConfig::plugins, list_of(plugin_ref_record().reader())),
                        optional("media", &GameConfig::media, media_record().reader()),
                        optional("archives", &GameConfig::archives, map_of(archive_record().reader())),
                        optional("pages", &GameConfig::pages, pages_record().reader()),
                        optional("custom", &GameConfig::custom),
                        optional("proton", &GameConfig::proton, maybe(proton_table_record().reader())),
                        optional("shortcuts", &GameConfig::shortcuts, ordered_map_of(shortcut_record().reader())),
                    });
  return r;
}

bool is_shortcut_key(std::string_view key) {
  // Needed because all_of is true for an empty range.
  if (key.empty()) return false;
  // The ranges are ASCII and independent of the locale: "main_2" passes, while "my-game" and any
  // key with a Cyrillic letter fail.
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

ConfigResult<void> fail(std::string msg) { return std::unexpected(ConfigError::validation(std::move(msg))); }

}  // namespace

std::string default_proton() { return "experimental"; }
std::string default_collection() { return "QuorVex"; }
std::string default_prefix_group() { return "default"; }

std::string_view spelling(ProtonSource s) { return spelling_of(proton_source_spec(), s); }
std::string_view spelling(PluginPhase p) { return spelling_of(plugin_phase_spec<PluginPhase>(), p); }
std::string_view spelling(ArchiveFormat f) { return spelling_of(archive_format_spec(), f); }

// Compares the whole word, not a prefix: " sniper " becomes SteamLinuxRuntime with the name
// "sniper", but "sniper-beta" matches neither list and is taken as a Proton build. A Russian
// spelling is recognised but not translated, so "снайпер" keeps that name and code that compares
// names has to expect both forms.
std::optional<Runtime> Runtime::parse(std::string_view text) {
  const std::string_view trimmed = qv_base::trim(text);
  const std::string lower = qv_base::to_lower(trimmed);
  if (lower.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 5> native = {"none", "linux", "native", "нативно", "нативная"};
  static constexpr std::array<std::string_view, 8> slr = {"scout", "soldier", "sniper",  "legacy",
                                                          "скаут", "солдат",  "снайпер", "легаси"};
  if (std::find(native.begin(), native.end(), lower) != native.end()) return Runtime{Kind::Native, {}};
  if (std::find(slr.begin(), slr.end(), lower) != slr.end()) return Runtime{Kind::SteamLinuxRuntime, lower};
  // Uses the trimmed text and not the lower-cased one, because the name of a Proton build has to
  // keep its case.
  return Runtime{Kind::Proton, std::string(trimmed)};
}

// Only the name is filtered; a title that is not blank is returned trimmed but otherwise as
// written. For the name "Half: Life?  2" the colon and question mark vanish, the first blank ends
// "Half", the second ends "Life", the third finds no pending word, and the result is "Half Life
// 2". A name of nothing but dropped characters gives an empty string.
std::string ReleaseSection::title_for(std::string_view name) const {
  if (title) {
    const std::string_view t = qv_base::trim(*title);
    if (!t.empty()) return std::string(t);
  }
  std::string out;
  std::string word;
  auto flush = [&] {
    // Does nothing without a pending word, which is what folds runs of white space and drops
    // leading and trailing ones.
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  // Walks code points instead of bytes, so a multi-byte letter stays whole and the blank test sees
  // complete characters.
  for (const char32_t cp : qv_base::utf8_to_u32(name)) {
    // A dropped character does not end the word: "AC/DC" becomes "ACDC", not "AC DC".
    if (std::u32string_view(U"\"*/:<>?\\|").find(cp) != std::u32string_view::npos) continue;
    std::string ch;
    qv_base::append_utf8(ch, cp);
    if (qv_base::is_blank(ch)) {
      flush();
    } else {
      word += ch;
    }
  }
  // The last word usually has no blank after it and is still pending here.
  flush();
  return out;
}

// The returned views point into this object's strings, so they hold only while the section lives
// and its members are unchanged.
std::vector<std::pair<std::string_view, std::string_view>> MediaSection::declared() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // Pointers avoid copying the optionals. The splash stands in only when the capsule key is
  // absent; a capsule that is present but empty still wins. With neither given, the pointer leads
  // to the empty splash and the loop skips it.
  const std::pair<std::string_view, const std::optional<std::string>*> candidates[] = {
      {"capsule", capsule ? &capsule : &splash},
      {"portrait", &portrait},
      {"hero", &hero},
      {"logo", &logo},
      {"icon", &icon},
  };
  for (const auto& [kind, ref] : candidates)
    if (*ref) out.emplace_back(kind, **ref);
  return out;
}

ConfigResult<GameConfig> GameConfig::from_file(const std::filesystem::path& path) {
  return from_str(QV_TRY(read_config_text(path)));
}

ConfigResult<GameConfig> GameConfig::from_str(std::string_view text) {
  // The step takes the config by mutable reference because the conversion adds to it before
  // validate looks at it.
  return read_config(text, game_config_record(), [](GameConfig& cfg) {
    cfg.resolve_shortcuts();
    return cfg.validate();
  });
}

void GameConfig::resolve_shortcuts() {
  // Declared shortcuts switch the conversion off entirely. It also makes a second call harmless,
  // since "main" is then already in the list.
  if (!shortcuts.empty() || game.exe.empty()) return;
  qv_base::log::get("qv_config::game")
      ->warn("[compat] using legacy single-shortcut layout; consider migrating to [shortcuts.main]");
  ShortcutConfig main;
  main.name = game.name;
  main.exe = game.exe;
  // Left unset when the default is empty, so that "no options" stays an absent value and not an
  // empty string.
  if (!launch.default_.empty()) main.launch_options = launch.default_;
  // The same group that a declared shortcut gets when it has no prefix key.
  main.prefix = "default";
  shortcuts.emplace_back("main", std::move(main));
}

// Returns at the first broken rule, so the order of the checks decides which message a recipe with
// several faults gets.
ConfigResult<void> GameConfig::validate() const {
  if (game.id.empty()) return fail("game.id is required");
  if (game.name.empty()) return fail("game.name is required");
  if (steam.install_into_app && !game.steam_appid)
    return fail("steam.install_into_app requires game.steam_appid: without the number there is nothing to look for");
  // A recipe without any components is accepted; the rule applies only once the list has an entry.
  if (!components.empty() &&
      std::none_of(components.begin(), components.end(), [](const Component& c) { return c.required; }))
    return fail("at least one component must have required = true");
  // Covers the converted "main" as well. For that one the name and exe come from [game], where
  // both were already found non-empty. With no shortcuts the loop has nothing to check.
  for (const auto& [key, sc] : shortcuts) {
    if (!is_shortcut_key(key)) return fail("shortcut key '" + key + "' must be non-empty alphanumeric + underscore");
    if (sc.name.empty()) return fail("shortcuts." + key + ".name is required");
    if (sc.exe.empty()) return fail("shortcuts." + key + ".exe is required");
  }
  return {};
}

// The view points into this config and ends with it. A blank runtime counts as absent here, so
// runtime = " " with proton = "experimental" gives "experimental".
std::string_view GameConfig::effective_proton_version() const {
  if (proton) return proton->version;
  if (game.runtime && !qv_base::is_blank(*game.runtime)) return *game.runtime;
  return game.proton;
}

// Here a runtime key that is present decides even when blank: parse then returns nothing and
// [game] proton is not consulted, unlike in effective_proton_version.
std::optional<Runtime> GameConfig::effective_runtime() const {
  if (proton) return Runtime::parse(proton->version);
  if (game.runtime) return Runtime::parse(*game.runtime);
  return Runtime::parse(game.proton);
}

// A linear search, since the shortcuts are a vector in file order. The pointer leads into that
// vector and becomes invalid when an entry is added; null means that the key is not there.
const ShortcutConfig* GameConfig::find_shortcut(std::string_view key) const {
  for (const auto& [k, v] : shortcuts)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace qv_config::game
