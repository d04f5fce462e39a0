/*
 * Reads facts about a package out of its module folders and does small folder chores around an
 * install. Map data starts in module_map_bytes, which loads a manifest file; read_module_map
 * parses it in full, while module_sizes and measure take only its totals. The functions taking an
 * ArchiveMap then work purely in memory, listing paths, grouping chunks or guessing a name. They
 * prefer the file table and fall back to the chunks' own file lists. No state is kept between
 * calls, and of the folder functions only copy_tree hands an error back.
 */
#include "qv_installer/package_helpers.h"

#include <algorithm>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_config/record.h"
#include "qv_installer/events.h"

namespace qv_installer {
namespace fs = std::filesystem;
using qv_selfextract::header::ArchiveMap;
using qv_selfextract::header::ChunkTotals;

// The two sources are alternatives, never mixed: one entry in the file table is enough for the
// chunk lists to be ignored. In the chunk form a path listed by two chunks is visited twice, so
// callers that need unique paths must collect them in a set.
void iter_files(const ArchiveMap& map, const std::function<void(const std::string&)>& visit) {
  if (!map.files.empty()) {
    for (const auto& [path, entry] : map.files) visit(path);
    return;
  }
  for (const auto& [id, chunk] : map.chunks)
    for (const auto& path : chunk.files) visit(path);
}

void module_chunks(ChunkGroups& groups, const std::string& path, const std::string& chunk) {
  // Without a slash find gives npos, so the whole path becomes the group: "game/data/a.bin" and a
  // bare "game" both land in "game".
  std::string group = path.substr(0, path.find('/'));
  if (group.starts_with('.')) return;
  groups[group].insert(chunk);
}

// Maps each top-level folder to the chunks its files need. The choice between file table and chunk
// lists is made here again rather than through iter_files, because the visitor there receives only
// the path and not the chunk.
ChunkGroups chunk_groups(const ArchiveMap& map) {
  ChunkGroups groups;
  if (!map.files.empty()) {
    // A module's files lie together, mostly in one chunk: the last group and chunk are asked first.
    const std::string* last_path = nullptr;
    // Both pointers refer to elements of the map being walked, which stays unchanged for the whole
    // loop, so nothing is copied.
    const std::string* last_chunk = nullptr;
    for (const auto& [path, entry] : map.files) {
      const size_t cut = path.find('/');
      // Compares first segments in place, without building substrings. A path with no slash is
      // compared whole, just as module_chunks would group it.
      const bool same_group = last_path && last_path->compare(0, last_path->find('/'), path, 0, cut) == 0;
      for (const auto& chunk : entry.chunks) {
        // Skipping is only a shortcut: the same group and chunk were handled for the previous
        // path, and the set would drop the repeat anyway. It applies only when both files have
        // exactly one chunk, since last_chunk is null after a file with several.
        if (same_group && entry.chunks.size() == 1 && last_chunk && *last_chunk == chunk) continue;
        module_chunks(groups, path, chunk);
      }
      last_path = &path;
      last_chunk = entry.chunks.size() == 1 ? &entry.chunks.front() : nullptr;
    }
  } else {
    for (const auto& [id, chunk] : map.chunks)
      for (const auto& path : chunk.files) module_chunks(groups, path, id);
  }
  return groups;
}

std::set<std::string> without_overridden(const std::map<std::string, std::string>& subpaths, const ArchiveMap& map,
                                         const std::string& module_id) {
  // The slash belongs to the prefix so that module "core" does not also claim paths of "core2".
  std::string prefix = module_id + "/";
  std::string sub;
  if (auto it = subpaths.find(module_id); it != subpaths.end()) sub = it->second;
  std::set<std::string> out;
  iter_files(map, [&](const std::string& path) {
    if (!path.starts_with(prefix)) return;
    std::string rest = path.substr(prefix.size());
    if (rest.starts_with(".meta/") || rest.starts_with(".media/")) return;
    // With subpath "bin" for module "core", "core/lib/a.so" becomes "bin/lib/a.so"; with no
    // subpath it becomes "lib/a.so".
    out.insert(sub.empty() ? rest : sub + "/" + rest);
  });
  return out;
}

namespace {

// Shared by the full parse and the totals lookup, so both see the same file under the same size
// limit. A failed read is reduced to "no value" here and its reason is dropped.
std::optional<std::string> module_map_bytes(const fs::path& module_dir, const std::string& manifest) {
  const fs::path file = module_dir / (manifest.empty() ? std::string("manifest.toml") : manifest);
  auto bytes = qv_base::read_file(file, qv_config::record::kFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<ArchiveMap> read_module_map(const fs::path& module_dir, const std::string& manifest) {
  auto bytes = module_map_bytes(module_dir, manifest);
  if (!bytes) return std::nullopt;
  auto map = ArchiveMap::from_bytes(*bytes);
  if (!map) return std::nullopt;
  return std::move(*map);
}

// A module whose map cannot be read is skipped without a trace in the result, so the joined map
// may cover fewer modules than the list holds.
ArchiveMap joined_module_maps(const std::vector<qv_source::DiscoveredModule>& modules) {
  ArchiveMap joined;
  for (const auto& m : modules) {
    auto map = read_module_map(m.dir, m.config.content.manifest);
    if (!map) continue;
    // The joined map carries the highest version among its parts.
    joined.version = std::max(joined.version, map->version);
    // merge moves over only the keys that are not there yet, so when two modules list the same
    // path or chunk id the earlier module's entry stays. The order of the modules therefore
    // matters.
    joined.files.merge(map->files);
    joined.chunks.merge(map->chunks);
  }
  return joined;
}

namespace {

// The package reader has parsed the map already; its totals are kept for these bytes.
std::optional<ChunkTotals> chunk_totals(const fs::path& module_dir, const std::string& manifest) {
  auto bytes = module_map_bytes(module_dir, manifest);
  if (!bytes) return std::nullopt;
  auto totals = ArchiveMap::totals_of(*bytes);
  if (!totals) return std::nullopt;
  return *totals;
}

}  // namespace

std::pair<uint64_t, uint64_t> module_sizes(const fs::path& module_dir, const std::string& manifest) {
  const auto t = chunk_totals(module_dir, manifest);
  if (!t) return {0, 0};
  return {t->compressed, t->decompressed};
}

std::pair<uint64_t, uint64_t> measure(const std::vector<fs::path>& module_dirs) {
  uint64_t count = 0, bytes = 0;
  for (const auto& dir : module_dirs) {
    // An empty manifest name selects "manifest.toml", so this sum does not see a module's
    // differently named manifest.
    const auto t = chunk_totals(dir, {});
    if (!t) continue;
    count += t->count;
    bytes += t->compressed;
  }
  return {count, bytes};
}

// Takes the first segment of that path up to its first dot: "MyGame.v2/bin/run" gives "MyGame".
// There is no value when every path is hidden or the map is empty.
std::optional<std::string> find_game_name(const ArchiveMap& map) {
  // The first path iter_files would give that is not hidden; the walk stops there.
  auto shown = [](const std::string& path) { return path.empty() || !path.starts_with('.'); };
  const std::string* first = nullptr;
  if (!map.files.empty()) {
    for (const auto& [path, entry] : map.files)
      if (shown(path)) {
        first = &path;
        break;
      }
  } else {
    for (const auto& [id, chunk] : map.chunks) {
      auto it = std::find_if(chunk.files.begin(), chunk.files.end(), shown);
      if (it != chunk.files.end()) {
        first = &*it;
        break;
      }
    }
  }
  if (!first) return std::nullopt;
  std::string seg = first->substr(0, first->find('/'));
  return seg.substr(0, seg.find('.'));
}

// Works byte by byte on UTF-8: trims, replaces, shortens, and only then tests for unusable
// results, since each earlier step can produce one.
std::string game_folder_name(std::string_view name) {
  // The longest name one folder may have on the usual file systems, in bytes.
  constexpr size_t kNameMax = 255;
  const std::string_view trimmed = qv_base::trim(name);
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    // Separators and control characters (C0, DEL and the two-byte C1 range) would make a path
    // of their own or hide in listings and terminals.
    if (c == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(trimmed[i + 1]) >= 0x80) {
      out += '-';
      // Steps over the second byte, so a two-byte control character becomes one dash and leaves no
      // stray continuation byte.
      ++i;
    } else if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
      out += '-';
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() > kNameMax) {
    // out[cut] is the first byte to be dropped. While it is a continuation byte the cut would
    // split a character, so it moves back: a two-byte character at bytes 254 and 255 gives a cut
    // at 254.
    size_t cut = kNameMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    // The cut may fall just after a space, which the trim at the start could not have seen.
    out = std::string(qv_base::trim_end(out));
  }
  // "." and ".." would name the current or the parent folder instead of a new one.
  if (out.empty() || out == "." || out == "..") return "Unknown Game";
  return out;
}

std::string package_game_name(const std::optional<std::string>& head_name,
                              const std::optional<std::string>& recipe_name, const fs::path& pack) {
  if (head_name && !qv_base::is_blank(*head_name)) return *head_name;
  if (recipe_name && !qv_base::is_blank(*recipe_name)) return *recipe_name;
  // File names need not be valid text on every system, so the stem is checked before it is shown.
  // Separators in the names above are not replaced here; game_folder_name does that.
  std::string stem = pack.stem().string();
  if (!stem.empty() && qv_base::is_valid_utf8(stem)) return stem;
  return "Unknown Game";
}

namespace {

// Depth-first search that tests an entry before looking inside it and stops at the first match.
// Entries come in the order the file system lists them, so with several matches the winner is not
// fixed. A subfolder that cannot be opened counts as holding no match.
template <class Match>
std::optional<fs::path> walk(const fs::path& dir, const Match& match, bool dirs_only) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code sec;
    // A link to a folder is not treated as a folder, so the search cannot leave the tree or run in
    // circles.
    bool is_dir = e.is_directory(sec) && !e.is_symlink(sec);
    if (!dirs_only || is_dir) {
      if (match(e.path(), is_dir)) return e.path();
    }
    if (is_dir) {
      if (auto found = walk(e.path(), match, dirs_only)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_first_file(const fs::path& dir) {
  return walk(
      dir,
      [](const fs::path& p, bool is_dir) {
        if (is_dir) return false;
        // Backslashes are turned into slashes so that one suffix test works with either separator.
        std::string s = p.string();
        for (char& c : s)
          if (c == '\\') c = '/';
        return s.size() > 14 && s.ends_with(".meta/game.toml");
      },
      false);
}

std::optional<fs::path> find_first_dir(const fs::path& dir) {
  return walk(
      dir, [](const fs::path& p, bool) { return p.filename() == ".plugins"; }, true);
}

// The target folder is made before the source is listed, so empty folders are copied too. Each
// recursion narrows the source to the subfolder while the owner stays the same. After a failure,
// what was copied so far remains.
qv_base::IoResult<void> copy_tree(const fs::path& from, const fs::path& to, const fs::path& owner) {
  QV_TRY(qv_base::owned::make_folders(to, owner));
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  if (ec) return std::unexpected(qv_base::IoError::from_errno(ec.value(), from.string()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(qv_base::IoError::from_errno(ec.value(), from.string()));
    const fs::directory_entry& e = *it;
    const fs::path target = to / e.path().filename();
    std::error_code sec;
    if (e.is_symlink(sec)) continue;  // a link could lead anywhere; copy what the package holds
    if (e.is_directory(sec)) {
      QV_TRY(copy_tree(e.path(), target, owner));
    } else {
      QV_TRY(qv_base::owned::copy_file(e.path(), target, {.owner = owner}, {.inside = from}));
    }
  }
  return {};
}

void empty_the_folder(const fs::path& dir, const qv_base::UserEnv& env) {
  auto log = qv_base::log::get("qv_installer");
  std::error_code ec;
  // An unresolvable path gives an empty result, which equals its own empty root path and is
  // therefore refused below.
  fs::path canon = fs::weakly_canonical(dir, ec);
  auto home = qv_base::home_dir(env);
  // Must be asked of the unresolved path, because canon has already followed the link.
  const bool link = fs::is_symlink(fs::symlink_status(qv_base::absolute_normal(dir), ec));
  if (link || canon == canon.root_path() || (home && canon == fs::weakly_canonical(*home, ec))) {
    log->warn("[clean] refusing to empty {}", dir.string());
    return;
  }
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  // The names are gathered before anything is deleted, since removing entries during a directory
  // walk leaves it unspecified what the walk still sees.
  std::vector<fs::path> entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // The user asked for the folder to be emptied: what is in it goes, a link as a link.
  for (const auto& p : entries) {
    std::error_code sec;
    // symlink_status does not follow links, so a link to a folder is removed as a file and its
    // target stays. One failed removal is logged and the rest still go.
    const bool folder = fs::is_directory(fs::symlink_status(p, sec));
    auto removed = folder ? qv_base::owned::remove_tree(p, dir) : qv_base::owned::remove_file(p, dir);
    if (!removed)
      log->warn("[clean] could not remove {}: {}", p.string(), removed.error().display());
    else
      log->info("[clean] removed {}", p.string());
  }
}

fs::path expand_tilde(const fs::path& p, const qv_base::UserEnv& env) {
  std::string s = qv_base::utf8_lossy(p.string());
  if (s.size() > 1 && s.starts_with("~/")) {
    // "~/Games" becomes the home folder joined with "Games". A bare "~", "~name" or an unknown
    // home returns the path exactly as given, not its lossy text copy.
    if (auto home = qv_base::home_dir(env)) return *home / s.substr(2);
  }
  return p;
}

fs::path expand_tilde(const fs::path& p) { return expand_tilde(p, qv_base::UserEnv::from_process()); }

// Names are unique in the list: the first shortcut with a name stays, even if a later one has
// another exe.
void plan_shortcuts(std::vector<qv_core::output::PlanShortcut>& list, const std::string& name, const std::string& exe) {
  if (name.empty()) return;
  for (const auto& s : list)
    if (s.name == name) return;
  list.push_back({name, exe});
}

void print_head_download_progress(bool events, uint64_t done, uint64_t total, const std::string& text) {
  if (!events) return;
  // An unknown total of 0 is sent as 1, so a reader can divide by it.
  print_progress_line("head", "info", text, done, total == 0 ? 1 : total);
}

}  // namespace qv_installer
