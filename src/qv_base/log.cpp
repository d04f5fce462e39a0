/*
 * Keeps one registry of named loggers that share a single sink and a level filter, guarded by one
 * mutex. get() makes a logger on first request and falls back to standard error and the
 * environment's filter if no sink is set yet. init() swaps sink and filter and configures the
 * existing loggers anew, so the two may be called in either order.
 */
#include "qv_base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "qv_base/text.h"

namespace qv_base::log {
namespace {

struct Registry {
  std::mutex mu;
  spdlog::sink_ptr sink;
  std::string filter{kDefaultFilter};
  // The transparent comparison lets get() look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry r;
  return r;
}

spdlog::sink_ptr default_sink() {
  // Before the program installs its log file, warnings still reach standard error.
  return std::make_shared<spdlog::sinks::stderr_sink_mt>();
}

// The message with its control characters escaped: texts from a package (plugin ids, names,
// messages) cannot forge a log line of their own.
class VisibleMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string text = visible_controls(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<VisibleMessage>(); }
};

// Called with the registry's mutex held and `r.sink` set. It replaces the sinks instead of adding
// to them, so running it again on the same logger does not double its output.
void configure(spdlog::logger& lg, const Registry& r) {
  lg.sinks().clear();
  lg.sinks().push_back(r.sink);
  lg.set_level(level_for(r.filter, lg.name()));
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The custom flag has to be registered before set_pattern, which compiles the pattern and must
  // know '*' by then.
  formatter->add_flag<VisibleMessage>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %l %n: %*");
  lg.set_formatter(std::move(formatter));
}

}  // namespace

spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  auto best = spdlog::level::off;
  size_t best_len = 0;
  bool have_bare = false;
  for (const auto& raw : split(filter, ',')) {
    std::string_view item = trim(raw);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare level counts only while no target has matched, so a matching "target=level" wins
      // wherever it stands. Among bare levels the last one before a match wins.
      if (best_len == 0) {
        best = spdlog::level::from_str(ascii_lower(item));
        have_bare = true;
      }
      continue;
    }
    std::string_view name = trim(item.substr(0, eq));
    auto lvl = spdlog::level::from_str(ascii_lower(trim(item.substr(eq + 1))));
    // The "::" test stops "qv_source" from matching a target such as "qv_sourcery".
    bool matches = target == name || (target.size() > name.size() && target.starts_with(name) &&
                                      target.substr(name.size()).starts_with("::"));
    // For target "qv_source::fetched" and filter "info,qv_source=warn,qv_source::fetched=debug",
    // the length goes from 0 to 10 to 19 and the level from info to warn to debug. Of two equal
    // names the first stays.
    if (matches && name.size() + 1 > best_len) {
      best = lvl;
      best_len = name.size() + 1;
    }
  }
  (void)have_bare;
  return best;
}

namespace {

bool is_level_name(std::string_view s) {
  static constexpr std::string_view kNames[] = {"trace", "debug", "info",     "warn", "warning",
                                                "err",   "error", "critical", "off"};
  std::string l = ascii_lower(trim(s));
  for (auto n : kNames)
    if (l == n) return true;
  return false;
}

// Every item is "level" or "target=level" with a known level.
bool parses(std::string_view filter) {
  // Stays false for a filter of only commas and blanks, which is then treated like one that does
  // not parse.
  bool any = false;
  for (const auto& raw : split(filter, ',')) {
    std::string_view item = trim(raw);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos ? !is_level_name(item)
                                     : (trim(item.substr(0, eq)).empty() || !is_level_name(item.substr(eq + 1))))
      return false;
    any = true;
  }
  return any;
}

}  // namespace

std::string filter_from_env() {
  const char* env = std::getenv("SPDLOG_LEVEL");
  // One bad item drops the whole variable in favour of the default; spdlog would otherwise read an
  // unknown level name as off and silence the target.
  if (env && parses(env)) return env;
  return std::string(kDefaultFilter);
}

void init(spdlog::sink_ptr sink, std::string_view filter) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.sink = std::move(sink);
  r.filter = std::string(filter);
  for (auto& [name, lg] : r.loggers) configure(*lg, r);
}

void flush() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (r.sink) r.sink->flush();
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  // Only the first get() without a preceding init() comes here. A later init() replaces both the
  // sink and the filter.
  if (!r.sink) {
    r.sink = default_sink();
    r.filter = filter_from_env();
  }
  auto lg = std::make_shared<spdlog::logger>(std::string(target));
  configure(*lg, r);
  // Warnings and worse are flushed at once; lesser messages may wait in the sink until then or
  // until flush().
  lg->flush_on(spdlog::level::warn);
  r.loggers.emplace(std::string(target), lg);
  return lg;
}

}  // namespace qv_base::log
