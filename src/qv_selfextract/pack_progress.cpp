#include "qv_selfextract/pack_progress.h"

#include <limits>

#include "qv_base/text.h"

namespace qv_selfextract::progress {

namespace {

uint64_t parse_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

EventLevel parse_level(std::string_view s) {
  if (s == "ok") return EventLevel::Ok;
  if (s == "warn") return EventLevel::Warn;
  if (s == "error") return EventLevel::Error;
  if (s == "info") return EventLevel::Info;
  return EventLevel::Step;
}

// Words split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    s = qv_base::trim_start(s);
    if (s.empty()) break;
    // The end of the word is where the rest, trimmed at its start, begins with white space.
    size_t i = 0;
    while (i < s.size()) {
      std::string_view rest = s.substr(i);
      if (qv_base::trim_start(rest).size() != rest.size()) break;
      unsigned char c = static_cast<unsigned char>(s[i]);
      i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    i = std::min(i, s.size());
    out.push_back(s.substr(0, i));
    s.remove_prefix(i);
  }
  return out;
}

}  // namespace

std::optional<Event> read_event(std::string_view line) {
  std::string_view s = qv_base::trim_start(line);
  constexpr std::string_view kPrefix = "@qv ";
  if (!s.starts_with(kPrefix)) return std::nullopt;
  s.remove_prefix(kPrefix.size());
  size_t sep = s.find(" :: ");
  if (sep == std::string_view::npos) return std::nullopt;
  Event ev;
  ev.message = std::string(s.substr(sep + 4));
  for (std::string_view w : words(s.substr(0, sep))) {
    size_t eq = w.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = w.substr(0, eq);
    std::string_view value = w.substr(eq + 1);
    if (key == "stage")
      ev.stage = std::string(value);
    else if (key == "level")
      ev.level = parse_level(value);
    else if (key == "done")
      ev.done = parse_count(value);
    else if (key == "total")
      ev.total = parse_count(value);
    else if (key == "bytes")
      ev.bytes = parse_count(value);
    else if (key == "of")
      ev.of = parse_count(value);
  }
  return ev;
}

std::string_view stage_title(std::string_view stage) {
  if (stage == "recipe") return "Проверка рецепта";
  if (stage == "files") return "Хэши файлов";
  if (stage == "modules") return "Упаковка модулей";
  if (stage == "media") return "Обложки и тексты";
  if (stage == "run") return "Генерация .run";
  if (stage == "checksum") return "Контрольная сумма";
  return stage;
}

}  // namespace qv_selfextract::progress
