#include "qv_core/redist.h"

#include <algorithm>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/elevate.h"
#include "qv_core/kv_text.h"

namespace fs = std::filesystem;

namespace qv_core::depot {

namespace {

using kv_text::Node;
using Block = std::vector<Node>;

const Node* first(const Block& block, std::string_view key) { return kv_text::child(block, key); }

std::string text_of(const Block& block, std::string_view key) {
  const Node* n = first(block, key);
  return n && !n->is_block ? n->text : std::string{};
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cur;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(qv_base::u32_to_utf8(cur));
    cur.clear();
  };
  for (char32_t c : qv_base::utf8_to_u32(s)) {
    std::string one;
    qv_base::append_utf8(one, c);
    if (qv_base::is_blank(one))
      flush();
    else
      cur += c;
  }
  flush();
  return out;
}

bool ends_with_ci(const fs::path& p, std::string_view ext) {
  return qv_base::ascii_lower(p.extension().string()) == ext;
}

qv_base::IoError refused(std::string msg) { return {qv_base::IoKind::invalid_input, std::move(msg), std::nullopt}; }

}  // namespace

std::optional<Depot> from_text(std::string_view text, const std::string& label) {
  // Stray characters are skipped and an unfinished block ends with the file, as Steam reads these.
  auto tokens = kv_text::tokenize(text, false);
  if (!tokens) return std::nullopt;
  auto root = kv_text::parse(*tokens, false);
  if (!root) return std::nullopt;

  const Node* run = first(*root, "run process");
  if (!run) {
    const Node* script = first(*root, "installscript");
    if (!script || !script->is_block || script->children.empty()) return std::nullopt;
    run = first(script->children, "run process");
  }
  if (!run || !run->is_block) return std::nullopt;

  Depot depot;
  for (const Node& value : run->children) {
    Step step;
    step.name = value.key;
    if (value.is_block) {
      step.process = text_of(value.children, "process 1");
      step.has_run_key = text_of(value.children, "hasrunkey");
      step.command = text_of(value.children, "command 1");
    }
    if (qv_base::is_blank(step.process)) continue;
    depot.steps.push_back(std::move(step));
  }
  if (depot.steps.empty()) return std::nullopt;
  depot.name = label;
  depot.title = label;
  std::replace(depot.title.begin(), depot.title.end(), '/', ' ');
  return depot;
}

std::optional<Depot> read(const fs::path& folder, const std::string& label) {
  // A package may put anything in the script's place: whatever cannot be read as text is no script.
  auto text = qv_base::read_text_file(folder / "installscript.vdf");
  if (!text) return std::nullopt;
  return from_text(*text, label);
}

std::vector<Depot> in_store(const fs::path& folder) {
  std::vector<Depot> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2)) continue;
    std::string label = qv_base::utf8_lossy(it->path().filename().string());
    if (auto d = read(it->path(), label)) {
      out.push_back(std::move(*d));
      continue;
    }
    std::error_code e3;
    fs::directory_iterator sub(it->path(), e3);
    for (; !e3 && sub != end; sub.increment(e3)) {
      std::error_code e4;
      if (!sub->is_directory(e4)) continue;
      std::string inner = label + "/" + qv_base::utf8_lossy(sub->path().filename().string());
      if (auto d = read(sub->path(), inner)) out.push_back(std::move(*d));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Depot& a, const Depot& b) { return a.name < b.name; });
  return out;
}

std::vector<Depot> beside_game(const fs::path& game_dir) { return in_store(game_dir / "_CommonRedist"); }

std::string Step::remainder() const {
  std::string p = process;
  std::replace(p.begin(), p.end(), '\\', '/');
  constexpr std::string_view marker = "%INSTALLDIR%/";
  if (size_t at = p.find(marker); at != std::string::npos) p = p.substr(at + marker.size());
  return p;
}

qv_base::IoResult<fs::path> Step::program_path(const fs::path& base) const {
  // Doubled separators carry no meaning; anything else that could leave the game folder is refused.
  std::string rel;
  for (const auto& part : qv_base::split(remainder(), '/')) {
    if (part.empty()) continue;
    if (!rel.empty()) rel += '/';
    rel += part;
  }
  std::string original = remainder();
  if (!original.empty() && (original.front() == '/' || (original.size() >= 2 && original[1] == ':')))
    return std::unexpected(refused("установщик вне папки игры: " + process));
  auto joined = qv_base::confined_join(base, rel);
  if (!joined) return std::unexpected(refused("установщик вне папки игры: " + process));
  return *joined;
}

Installed installed(qv_base::CommandRunner& runner, const Step& step) {
  std::string key(qv_base::trim(step.has_run_key));
  if (key.empty()) return Installed::Unknown;
  qv_base::ProcessSpec spec;
  spec.argv = {"reg", "query", key};
  auto r = runner.run(spec);
  if (!r) return Installed::Unknown;
  return r->exit_code == 0 ? Installed::Yes : Installed::No;
}

qv_base::IoResult<int> install(qv_base::CommandRunner& runner, const Step& step, const fs::path& base) {
  const fs::path program = QV_TRY(step.program_path(base));
  std::vector<std::string> args = split_ws(step.command);

  qv_base::ProcessSpec spec;
  if (ends_with_ci(program, ".bat") || ends_with_ci(program, ".cmd")) {
    // cmd re-parses its command line: a metacharacter in the path or an argument would start
    // another command, so such a script is not run at all.
    constexpr std::string_view kMeta = "&|^<>%";
    auto unsafe = [&](std::string_view s) { return s.find_first_of(kMeta) != std::string_view::npos; };
    if (unsafe(program.string()) || std::any_of(args.begin(), args.end(), unsafe))
      return std::unexpected(refused("путь или аргументы сценария содержат служебные знаки cmd: " + program.string()));
    spec.argv = {"cmd", "/C", program.string()};
  } else {
    spec.argv = {program.string()};
  }
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  if (program.has_parent_path()) spec.cwd = program.parent_path();

  auto r = runner.run(spec);
  if (r) return r->exit_code;
  if (r.error().os_error == kErrorElevationRequired) return elevate::launch(runner, program, args);
  return std::unexpected(r.error());
}

void install_requested(qv_base::CommandRunner& runner, const fs::path& install_dir,
                       const std::vector<std::string>& requested, std::vector<std::string>& warnings,
                       const std::function<void(std::string)>& note) {
  auto log = qv_base::log::get("qv_core::install");
  bool all = std::find(requested.begin(), requested.end(), "all") != requested.end();
  std::vector<Depot> found = beside_game(install_dir);
  if (!found.empty() && requested.empty())
    log->info("[depot] dependencies next to the game: {}, not asked to install (--depots)", found.size());

  std::vector<Depot> chosen;
  for (auto& d : found)
    if (all || std::find(requested.begin(), requested.end(), d.name) != requested.end()) chosen.push_back(d);
  if (chosen.empty()) return;
  log->info("[depot] dependencies next to the game: {}", chosen.size());

  for (const auto& depot : chosen) {
    for (const auto& step : depot.steps) {
      switch (installed(runner, step)) {
        case Installed::Yes:
          log->info("[depot] {} / {} — already there", depot.title, step.name);
          continue;
        case Installed::Unknown:
          log->info("[depot] {} / {} — no way to check, installing", depot.title, step.name);
          break;
        case Installed::No:
          break;
      }
      if (note) note("Ставлю " + depot.title);

      auto program = step.program_path(install_dir);
      std::string path = program ? qv_base::utf8_lossy(program->string()) : step.process;
      auto result = install(runner, step, install_dir);
      std::string warning;
      if (!result) {
        warning =
            depot.title + ": не запустился — " + result.error().display() + ". Файлы лежат в папке игры, " + path + ".";
      } else if (*result == 0 || *result == 3010) {
        log->info("[depot] {} / {} — installed", depot.title, step.name);
      } else if (*result == 1638) {
        log->info("[depot] {} / {} — same or newer already installed ({})", depot.title, step.name, *result);
      } else if (*result == 1223) {
        warning = depot.title + ": не поставлено — в правах администратора отказано. Файлы лежат в папке игры, " +
                  path + ", — можно запустить оттуда позже.";
      } else {
        warning = depot.title + ": установщик ответил " + std::to_string(*result) + ". Файлы лежат в папке игры, " +
                  path + ".";
      }
      if (!warning.empty()) {
        log->warn("[depot] {} / {} — {}", depot.title, step.name, warning);
        warnings.push_back(std::move(warning));
      }
    }
  }
}

}  // namespace qv_core::depot
