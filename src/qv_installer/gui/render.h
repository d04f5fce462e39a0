#pragma once
// Content pages projected onto the window's block rows, and the built-in demo page.
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_blocks/page.h"
#include "qv_installer/gui/records.h"

namespace qv_installer::render {

struct Metric {
  std::string key, value;
  uint8_t tone = 0;
};
struct LogLine {
  std::string time, message;
  uint8_t tone = 0;
};
struct Runtime {
  std::vector<Metric> metrics;
  std::vector<LogLine> log;
  const Metric* metric(std::string_view key) const;
};

struct RenderInput {
  std::string lang;
  Runtime runtime;
  std::optional<std::filesystem::path> assets;
  const std::map<std::string, std::string>* answers = nullptr;
  std::optional<std::string> answer(const std::string& key) const;
};

// "", "ok", "warn", "error", "info", "pending", "active", "muted"; "" for any other number.
std::string_view tone_word(uint8_t tone);
std::vector<gui::BlockView> project_with(const qv_blocks::page::Page& page, const RenderInput& in);
// A page's picture from inside the package's assets folder, decoded at most `widest` pixels wide
// (the widest page: a full-HD window in the mouse look).
std::optional<QImage> load_asset(const std::optional<std::filesystem::path>& folder, const std::string& rel,
                                 int widest = 1920);
uint64_t page_focus_count(const qv_blocks::page::Page& page);
// (block position, stop within it), or none past the page's stops.
std::optional<std::pair<size_t, size_t>> owner_of_focus(const qv_blocks::page::Page& page, uint64_t focus);
qv_blocks::page::Page demo_page();
// The fixed live values every content page shows in the wizard.
Runtime sample_runtime();

}  // namespace qv_installer::render
