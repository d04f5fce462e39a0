/*
 * Gathers what the wizard needs to know of a package and keeps it in thread-local cells, so the
 * reader functions must run on the thread that filled them. PackageSummary::read opens the
 * package, leaves out modules that cannot be offered, resolves the active ones, adds up their
 * sizes and stores the result as its last step. content::publish opens the same kind of file on
 * its own and keeps the head metadata in a separate cell, so neither call fills the other's.
 * Without a package the readers return a fallback, false or an empty value.
 */
#include "qv_installer/summary.h"

#include <algorithm>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_core/resume.h"
#include "qv_installer/classify.h"
#include "qv_installer/install_driver.h"
#include "qv_installer/package_helpers.h"
#include "qv_installer/recipe.h"
#include "qv_source/modular_run.h"
#include "qv_source/resolver.h"

namespace qv_installer::summary {
namespace fs = std::filesystem;

namespace {

// Replaced whole and never edited once stored: a holder of the pointer from current() keeps its
// summary alive after a later read resets the cell.
thread_local std::shared_ptr<const PackageSummary> PACKAGE;
thread_local std::optional<std::string> BUILD_RUNTIME;
thread_local std::optional<OpenFailure> OPEN_FAILURE;

}  // namespace

uint64_t module_bytes(const fs::path& folder, const std::string& manifest) {
  return module_sizes(folder, manifest).second;
}

// A map that cannot be read gives an empty list, the same as a module without files.
std::vector<std::string> module_paths(const fs::path& folder, const std::string& manifest) {
  std::vector<std::string> out;
  if (auto map = read_module_map(folder, manifest))
    for (const auto& [path, e] : map->files) out.push_back(path);
  return out;
}

// The name is what lies between "_CommonRedist/" and the script's file name. For
// "game\_CommonRedist\vcredist\InstallScript.vdf" the slashes are turned, the part before the last
// one is "game/_CommonRedist/vcredist", and the result is "vcredist". The file name matches in any
// letter case, the folder name only as spelled here. A script directly in "_CommonRedist" gives
// none, because the cut removes the slash the search needs.
std::optional<std::string> depot_name(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t last = path.rfind('/');
  // 17 is the length of "installscript.vdf", so paths with a file name of another length are
  // turned away before any text is copied.
  if (last == std::string::npos || path.size() - last - 1 != 17) return std::nullopt;
  if (qv_base::ascii_lower(path.substr(last + 1)) != "installscript.vdf") return std::nullopt;
  std::string before = path.substr(0, last);
  constexpr std::string_view kRedist = "_CommonRedist/";
  size_t at = before.find(kRedist);
  if (at == std::string::npos) return std::nullopt;
  return before.substr(at + kRedist.size());
}

void PackageSummary::read(const fs::path& path) {
  auto log = qv_base::log::get("qv_installer");
  // Both cells are cleared before anything can fail, so an earlier package never shows through.
  // OPEN_FAILURE is set again only when opening fails; a failed module resolution leaves both
  // empty.
  PACKAGE.reset();
  OPEN_FAILURE.reset();
  auto run = qv_source::ModularRun::open(path);
  if (!run) {
    log->warn("summary: {} — {}", path.string(), run.error().display());
    // Worded as the install itself would fail on it.
    OPEN_FAILURE = OpenFailure{"failed to open " + path.string() + ": " + run.error().display(),
                               std::string(qv_core::output::code_text(classify_io(run.error())))};
    return;
  }
  auto s = std::make_shared<PackageSummary>();
  for (const auto& m : run->modules)
    if (m.config.compat.platform != qv_config::module::Platform::linux) s->discovered.push_back(m);
  auto active = qv_source::modular_run::resolve_active(s->discovered);
  if (!active) {
    log->warn("summary: resolve — {}", active.error().display());
    return;
  }
  // A module whose recipe names another game is not offered: the install never takes it.
  if (auto foreign = recipes_of_another_game(*run, *active, run->file.meta.run.game_id); !foreign.empty()) {
    for (const auto& f : foreign) {
      log->warn("summary: module {} not taken: its recipe names game {}", f.module, f.game);
      std::erase_if(s->discovered, [&](const auto& m) { return m.id() == f.module; });
    }
    // The erased modules are still in the active list, so it is resolved again from the modules
    // that are left.
    active = qv_source::modular_run::resolve_active(s->discovered);
    if (!active) {
      log->warn("summary: resolve — {}", active.error().display());
      return;
    }
  }
  std::vector<std::string> paths;
  for (const auto& m : *active) {
    const std::string& manifest = m.config.content.manifest;
    s->modules.push_back({m.id(), m.config.module.name, std::string(qv_config::module::spelling(m.config.module.type)),
                          module_bytes(m.dir, manifest)});
    auto p = module_paths(m.dir, manifest);
    paths.insert(paths.end(), p.begin(), p.end());
    if (auto map = read_module_map(m.dir, manifest))
      for (const auto& [id, c] : map->chunks) s->packed_bytes += c.size_compressed;
  }
  // Covers each module in the package, even those kept out of the offered list, while
  // bytes_to_write adds up the active ones alone.
  for (const auto& m : run->modules) s->sizes[m.id()] = module_bytes(m.dir, m.config.content.manifest);
  for (const auto& p : paths)
    if (auto d = depot_name(p)) s->depots.push_back(*d);
  // unique drops only neighbouring duplicates, hence the sort first: two modules that both carry
  // "vcredist" leave one entry.
  std::sort(s->depots.begin(), s->depots.end());
  s->depots.erase(std::unique(s->depots.begin(), s->depots.end()), s->depots.end());
  for (const auto& m : s->modules) s->bytes_to_write += m.bytes;
  log->info("summary: {} module(s), {} byte(s) to write", s->modules.size(), s->bytes_to_write);
  s->game_id = run->file.meta.run.game_id;
  // With persist false and no install folder, the recipe is read through a temporary folder and
  // nothing is planted. A recipe that cannot be read counts as none here, so the summary is still
  // produced.
  const auto recipe = extract_game_config(*run, {}, false, &*active);
  if (recipe) s->recipe_name = recipe->game.name;
  s->installed_game_id = own_game_id(recipe, run->archive_map());
  s->package_digest = qv_core::resume::package_digest(run->chunk_ids());
  if (path.has_parent_path()) s->folder = path.parent_path();
  PACKAGE = std::move(s);
}

// A total of zero counts as unknown: with no package, or one whose modules add up to 0 bytes, a
// fallback of 500 comes back as 500.
uint64_t needed_bytes(uint64_t fallback) {
  return PACKAGE && PACKAGE->bytes_to_write != 0 ? PACKAGE->bytes_to_write : fallback;
}

bool needs_rights() {
  if (!PACKAGE) return false;
  if (!PACKAGE->depots.empty()) return true;
  // Looks at all offered modules, not just the active ones, so registry files in a module that is
  // off by default also count. The depots above come from active modules only.
  for (const auto& m : PACKAGE->discovered)
    if (!m.config.content.reg_files.empty()) return true;
  return false;
}

std::vector<std::string> depots() { return PACKAGE ? PACKAGE->depots : std::vector<std::string>{}; }
std::shared_ptr<const PackageSummary> current() { return PACKAGE; }
std::optional<OpenFailure> open_failure() { return OPEN_FAILURE; }
std::optional<std::string> build_runtime() { return BUILD_RUNTIME; }

void set_build_runtime(std::optional<std::string> runtime) {
  // Blank text is stored as none, so readers need to test only for presence.
  if (runtime && qv_base::is_blank(*runtime)) runtime.reset();
  BUILD_RUNTIME = std::move(runtime);
}

}  // namespace qv_installer::summary

namespace qv_installer::content {
namespace {

thread_local std::shared_ptr<const qv_selfextract::modular::ModularRunMeta> CARRIED;

std::optional<std::string> given(const std::string& s) {
  if (qv_base::is_blank(s)) return std::nullopt;
  return s;
}

}  // namespace

// The old metadata is dropped first, so no path or an unreadable head leaves the cell empty. An
// unreadable head is only logged, as the caller gets no error.
void publish(const std::optional<std::filesystem::path>& path) {
  CARRIED.reset();
  if (!path) return;
  auto log = qv_base::log::get("qv_installer");
  auto head = qv_selfextract::modular::ModularRunFile::open(*path);
  if (!head) {
    log->debug("content: cannot read {}: {}", path->string(), head.error().display());
    return;
  }
  log->info("content: {} file(s), {} language(s) of tips from {}", head->meta.content.size(), head->meta.tips.size(),
            path->string());
  CARRIED = std::make_shared<const qv_selfextract::modular::ModularRunMeta>(std::move(head->meta));
}

std::optional<std::string> game_name() { return CARRIED ? given(CARRIED->run.game_name) : std::nullopt; }
std::optional<std::string> game_version() { return CARRIED ? given(CARRIED->run.version) : std::nullopt; }
std::optional<std::string> runtime() { return CARRIED ? given(CARRIED->run.runtime) : std::nullopt; }
std::optional<std::vector<std::string>> page_order() {
  if (!CARRIED) return std::nullopt;
  return CARRIED->pages;
}
std::vector<qv_selfextract::modular::AskedSetting> asked_settings() {
  return CARRIED ? CARRIED->run.settings : std::vector<qv_selfextract::modular::AskedSetting>{};
}
// No metadata, an unknown key and a blank text all come back as none.
std::optional<std::string> text(const std::string& key) {
  if (!CARRIED) return std::nullopt;
  auto t = CARRIED->text(key);
  if (!t) return std::nullopt;
  return given(*t);
}
std::vector<std::string> tips(const std::string& lang) {
  return CARRIED ? CARRIED->tips_for(lang) : std::vector<std::string>{};
}
// An unknown name gives an empty list, the same as no package.
std::vector<std::string> scripts(const std::string& name) {
  if (!CARRIED) return {};
  auto it = CARRIED->run.scripts.find(name);
  return it == CARRIED->run.scripts.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace qv_installer::content
