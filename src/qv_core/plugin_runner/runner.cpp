#include "qv_core/plugin_runner/runner.h"

#include <system_error>

#include "qv_base/fd.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace qv_core::plugin_runner::runner {
namespace {

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> words;
  const std::u32string u = qv_base::utf8_to_u32(s);
  std::u32string cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(qv_base::u32_to_utf8(cur));
    cur.clear();
  };
  for (char32_t c : u) {
    std::string one;
    qv_base::append_utf8(one, c);
    if (qv_base::is_blank(one))
      flush();
    else
      cur.push_back(c);
  }
  flush();
  return words;
}

// The interpreter line of an entry file: program then its arguments; empty when there is none.
std::vector<std::string> shebang(const fs::path& entry) {
  const auto fd = qv_base::open_regular(entry);
  if (!fd) return {};
  char buf[256];
  const auto got = qv_base::read_some(fd->get(), buf, sizeof buf);
  if (!got) return {};
  const std::string head(buf, *got);
  if (head.empty() || !qv_base::is_valid_utf8(head)) return {};
  std::string_view line(head);
  if (auto nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  if (line.size() <= 1 || !line.starts_with("#!")) return {};
  return split_ws(qv_base::trim(line.substr(2)));
}

ProgressLevel info() { return ProgressLevel::Info; }

// What of a plugin's output is kept in memory: a progress line, and the tail of its standard error.
constexpr size_t kLineLimit = 64 * 1024;
constexpr size_t kStderrTail = 16 * 1024;

// The installer's own QV_* variables (QV_FETCH_PASS among them) are its configuration and
// secrets; a plugin sees only the variables meant for it.
std::vector<std::string> inherited_qv_names(const EnvMap& vars) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    const std::string name(kv.substr(0, eq));
    if (name.starts_with("QV_") && !vars.contains(name)) out.push_back(name);
  }
  return out;
}

}  // namespace

std::string_view level_word(ProgressLevel level) {
  switch (level) {
    case ProgressLevel::Info:
      return "info";
    case ProgressLevel::Warn:
      return "warn";
    case ProgressLevel::Error:
      return "error";
    case ProgressLevel::Ok:
      return "ok";
  }
  return "info";
}

std::optional<PluginProgress> parse_progress_line(std::string_view line) {
  const auto t = qv_base::trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const auto close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string word = qv_base::to_lower(t.substr(1, close - 1));
  ProgressLevel level;
  if (word == "info")
    level = ProgressLevel::Info;
  else if (word == "warn" || word == "warning")
    level = ProgressLevel::Warn;
  else if (word == "err" || word == "error")
    level = ProgressLevel::Error;
  else if (word == "ok" || word == "success")
    level = ProgressLevel::Ok;
  else
    return std::nullopt;
  return PluginProgress{std::string(qv_base::trim(t.substr(close + 1))), level};
}

std::vector<std::string> command_for(const fs::path& entry, Interpreter interpreter) {
  const std::string path = entry.string();
  switch (interpreter) {
    case Interpreter::Bash:
      return {"bash", path};
    case Interpreter::Python3:
      return {"python3", path};
    case Interpreter::Sh:
      return {"sh", path};
    case Interpreter::Direct:
      return {path};
    case Interpreter::Auto:
      break;
  }
  auto words = shebang(entry);
  if (words.empty()) return {"bash", path};
  words.push_back(path);
  return words;
}

bool PluginRunner::check_sudo() {
  qv_base::ProcessSpec spec;
  spec.argv = {"sudo", "-n", "true"};
  spec.inherit_stdin = true;
  auto r = runner_.run(spec);
  return r && r->exit_code == 0;
}

std::expected<PluginRunOutcome, CoreError> PluginRunner::execute(const fs::path& plugin_dir,
                                                                 std::string_view entrypoint, Interpreter interpreter,
                                                                 const EnvMap& vars, bool needs_sudo,
                                                                 const std::optional<std::string>& sudo_password,
                                                                 const ProgressCallback& on_progress) {
  if (needs_sudo && !check_sudo()) {
    const auto skipped = [](std::string text) {
      PluginRunOutcome o;
      o.skipped = true;
      o.progress.push_back({std::move(text), ProgressLevel::Warn});
      return o;
    };
    if (!sudo_password) return skipped("sudo not available, skipping plugin");
    qv_base::ProcessSpec spec;
    spec.argv = {"sudo", "-S", "-p", "", "-v"};
    spec.stdin_data = *sudo_password + "\n";
    auto r = runner_.run(spec);
    if (!r || r->exit_code != 0) return skipped("sudo password rejected, skipping plugin");
  }

  // Absolute, so that the working folder change cannot move a relative entry path.
  std::error_code ec;
  const fs::path dir = fs::absolute(plugin_dir, ec);
  const fs::path entry = (ec ? plugin_dir : dir) / fs::path(std::string(entrypoint));

  // Lines are read as they come, never kept as raw text; after a line that is not UTF-8 the
  // rest is not read as progress.
  PluginRunOutcome outcome;
  bool bad_text = false;
  auto take = [&](std::string_view line) {
    if (bad_text) return;
    if (!qv_base::is_valid_utf8(line)) {
      bad_text = true;
      return;
    }
    std::optional<PluginProgress> p = parse_progress_line(line);
    if (!p)
      if (auto t = qv_base::trim(line); !t.empty()) p = PluginProgress{std::string(t), info()};
    if (!p) return;
    if (on_progress)
      on_progress(*p);
    else
      outcome.progress.push_back(std::move(*p));
  };
  qv_base::ProcessSpec spec;
  spec.argv = command_for(entry, interpreter);
  spec.cwd = ec ? plugin_dir : dir;
  spec.env = std::map<std::string, std::string>(vars.begin(), vars.end());
  spec.env_remove = inherited_qv_names(vars);
  spec.inherit_stdin = true;
  spec.guarded = true;
  spec.keep_stdout = false;
  spec.stderr_tail = kStderrTail;
  spec.line_limit = kLineLimit;
  spec.on_stdout_line = [&](const std::string& line) { take(line); };
  auto r = runner_.run(spec);
  if (!r)
    return std::unexpected(
        CoreError::other("failed to spawn plugin " + qv_base::utf8_lossy(entry.string()) + ": " + r.error().display()));
  // A runner that hands the text back whole is read the same way.
  for (std::string_view line : qv_base::split_lines(r->stdout_text)) take(line);
  if (bad_text)
    return std::unexpected(CoreError::io(qv_base::IoError::invalid_data("stream did not contain valid UTF-8")));
  outcome.exit_code = r->exit_code;
  outcome.signal = r->signal;
  outcome.stderr_tail = std::move(r->stderr_text);
  outcome.helper_running = r->output_held;
  outcome.left_running = r->left_running;
  outcome.survived = r->survived;
  outcome.guard_lost = r->guard_lost;
  return outcome;
}

}  // namespace qv_core::plugin_runner::runner
