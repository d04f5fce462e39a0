// Content pages' actions, the demo ticker, and the install tips.
#include "qv_base/log.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/render.h"
#include "qv_installer/summary.h"
#include "qv_installer/wizard/carried.h"

namespace qv_installer::gui {
namespace fs = std::filesystem;

namespace {
// Handles presses on a content page's blocks, feeds sample lines to its log blocks, and supplies
// tips, notes, links and a wallet address to the window. A pointer press and a keyboard activation
// both end in on_block_action, which finds the block by its position on the current screen's page
// and either asks a log to show its tail, flips a checkbox, or moves the wizard on. Checkbox
// answers live in state_.settings and are handed on through choices_.answers after each flip.
auto logger() { return qv_base::log::get("qv_installer::gui"); }

// What the page shows as a ticked checkbox.
bool checked_answer(const std::string& a) { return a == "true" || a == "да" || a == "yes" || a == "1"; }

// A block position: an optional "+" and decimal digits that fit 64 bits.
std::optional<uint64_t> block_position(const std::string& d) {
  std::string_view s = d;
  if (s.starts_with('+')) s.remove_prefix(1);
  // Catches a lone "+" as well as an empty string, since the sign is already removed.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t digit = uint64_t(ch - '0');
    // Tests before multiplying, so v * 10 + digit can't wrap. With v at 1844674407370955161, a
    // next digit of 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}
}  // namespace

void Controller::on_block_action(MainWindow& w, std::string d, int k) {
  logger()->info("gui: block {} reported action {}", d, k);
  auto pos = block_position(d);
  auto& st = state_;
  if (pos && st.step < st.screens.size() && st.screens[st.step].kind() == "blocks" && st.screens[st.step].page) {
    const auto& page = *st.screens[st.step].page;
    if (*pos < page.blocks.size() && std::holds_alternative<qv_blocks::block::RichLogBlock>(page.blocks[*pos])) {
      auto rows = w.get_page_blocks();
      if (rows && *pos < uint64_t(rows->size())) {
        auto r = rows->row(int(*pos));
        // The row is a copy, so the raised count reaches the window only through set_row.
        // Returning afterwards keeps the press from advancing the wizard.
        ++r.tail_requests;
        rows->set_row(int(*pos), r);
      }
      return;
    }
    // A checkbox is a setting: a press flips its stored answer and stays on the page.
    if (*pos < page.blocks.size())
      if (const auto* box = std::get_if<qv_blocks::block::CheckboxBlock>(&page.blocks[*pos])) {
        auto& map = state_.settings;
        auto it = map.find(box->key);
        // A key with no stored answer counts as unticked, so its first press stores "true". Stored
        // "yes" or "1" counts as ticked and becomes "false".
        const bool was = it != map.end() && checked_answer(it->second);
        map[box->key] = was ? "false" : "true";
        logger()->info("settings: {} = {}", box->key, map[box->key]);
        choices_.answers->set(map);
        refresh_blocks(w, page);
        return;
      }
  }
  // Reached by a position that doesn't parse or is out of range, by a screen that isn't a block
  // page, and by blocks that are neither log nor checkbox.
  w.invoke_next_screen();
}

void Controller::on_activate_focused(MainWindow& w, int index) {
  const auto& st = state_;
  if (st.step >= st.screens.size() || st.screens[st.step].kind() != "blocks" || !st.screens[st.step].page) return;
  // A negative focus index is treated as 0, because the cast to unsigned would otherwise make it
  // huge.
  auto owner = render::owner_of_focus(*st.screens[st.step].page, uint64_t(std::max(index, 0)));
  if (!owner) return;
  on_block_action(w, std::to_string(owner->first), owner->second > size_t(INT32_MAX) ? 0 : int(owner->second));
}

void Controller::demo_tick() {
  auto w = win();
  if (!w) return;
  auto blocks = w->get_page_blocks();
  if (!blocks) return;
  for (int i = 0; i < blocks->size(); ++i) {
    auto b = blocks->row(i);
    if (b.kind != "rich-log" || !b.rows) continue;
    // The counter is shared, so two logs on one page take alternate numbers.
    const uint64_t n = ++demo_count_;
    OptionView r;
    r.text = "Content/Paks/pakchunk" + std::to_string(n) + ".ucas";
    r.status = n % 7 == 0 ? "ok" : "";
    const uint64_t s = n % 60;
    r.time = "15:03:" + std::string(s < 10 ? "0" : "") + std::to_string(s);
    r.readonly = true;
    // The last 400 lines as the projection keeps them, and the count of every line: once full,
    // one reset keeps the row count, so the view sees only the count of dropped lines grow.
    auto kept = b.rows->rows();
    kept.push_back(std::move(r));
    // At 401 rows the oldest one goes and the whole list is replaced; up to 400, only the new row
    // is appended.
    if (kept.size() > 400) {
      kept.erase(kept.begin(), kept.end() - 400);
      b.rows->reset(std::move(kept));
    } else {
      b.rows->append(std::move(kept.back()));
    }
    if (b.total < INT32_MAX) ++b.total;
    blocks->set_row(i, std::move(b));
  }
}

void fill_tips(MainWindow& w) {
  const std::string lang = w.get_lang();
  std::vector<fs::path> folders;
  if (const char* d = std::getenv("QV_TIPS_DIR")) folders.emplace_back(d);
  for (const char* d : {"tips", "assets/tips", "../assets/tips"}) folders.emplace_back(d);
  const std::string name = "tips." + lang + ".txt";
  tips::Tips collection;
  std::string source = "nowhere";
  for (const auto& f : folders) {
    std::error_code ec;
    if (fs::is_regular_file(f / name, ec)) {
      collection = tips::Tips::from_file(f / name);
      source = (f / name).string();
      // The first folder holding the file wins, even if it yields no tips; later folders aren't
      // tried.
      break;
    }
  }
  // Covers both a missing file and one without tips.
  if (collection.tips().empty()) {
    if (auto carried = content::tips(lang); !carried.empty()) {
      collection = tips::Tips::make(carried);
      source = "the package";
    }
  }
  logger()->info("tips: {} lines in {} from {}", collection.tips().size(), lang, source);
  std::vector<std::string> out;
  // The cap ends the loop even if next_tip never runs out.
  while (out.size() < 64)
    if (auto t = collection.next_tip())
      out.push_back(*t);
    else
      break;
  w.set_tips(std::move(out));
}

std::vector<notes::NoteSpec> package_notes(const std::string& lang) { return notes::load(lang); }

std::vector<LinkTile> finish_links(const std::string& lang) {
  std::vector<LinkTile> out;
  // A failed load gives an empty list, so the caller gets no tiles instead of an error.
  for (const auto& l : links::load(lang).value_or(std::vector<links::LinkSpec>{}))
    out.push_back({l.title, l.subtitle, l.target});
  return out;
}

std::optional<std::string> wallet_address() { return links::load_wallet(); }

}  // namespace qv_installer::gui
