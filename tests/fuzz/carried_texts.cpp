// The small texts a package carries for the wizard: link tiles, finish notes, the wallet, tips,
// the catalogue's overrides and the screenshot names. Whatever the text, every reading is made of
// single trimmed lines and written back in its own form reads the same; a screenshot path stays
// in its folder; a file reads whole exactly when it is valid UTF-8.
#include <set>

#include "fuzz.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_installer/i18n.h"
#include "qv_installer/wizard/carried.h"
#include "qv_selfextract/modular.h"

namespace {

bool one_line(std::string_view s) { return s.find('\n') == std::string_view::npos; }
bool trimmed(std::string_view s) { return qv_base::trim(s) == s; }

// Checks at two levels: each tile rebuilt as one line must parse back alone, then the joined lines
// must give the same list in the same order.
void links(std::string_view data) {
  namespace links = qv_installer::links;
  const auto tiles = links::parse(data);
  std::string again;
  for (const auto& t : tiles) {
    for (const std::string* f : {&t.title, &t.subtitle, &t.target}) {
      // A '|' inside a field would shift the ones after it when the line is rebuilt, so the round
      // trip holds only without it.
      QV_FUZZ_CHECK(one_line(*f) && trimmed(*f) && f->find('|') == std::string::npos);
      QV_FUZZ_CHECK(!f->empty());
    }
    const std::string line = t.title + "|" + t.subtitle + "|" + t.target;
    QV_FUZZ_CHECK(links::parse_line(line) == t);
    again += line + "\n";
  }
  QV_FUZZ_CHECK(links::parse(again) == tiles);
  if (auto wallet = links::first_value(data)) {
    QV_FUZZ_CHECK(!wallet->empty() && one_line(*wallet) && trimmed(*wallet) && !wallet->starts_with('#'));
    // The value found is a whole text of its own here, so reading it again must pick that same
    // value.
    QV_FUZZ_CHECK(links::first_value(*wallet) == wallet);
  }
}

void notes(std::string_view data) {
  namespace notes = qv_installer::notes;
  const auto list = notes::parse(data);
  std::string again;
  for (const auto& n : list) {
    QV_FUZZ_CHECK(n.tone == "error" || n.tone == "warn" || n.tone == "ok");
    QV_FUZZ_CHECK(!n.text.empty());
    // Action and target come as a pair or not at all, which is why the rebuilt line has either
    // three fields or five.
    QV_FUZZ_CHECK(n.action.empty() == n.target.empty());
    for (const std::string* f : {&n.text, &n.detail, &n.action, &n.target}) QV_FUZZ_CHECK(one_line(*f) && trimmed(*f));
    // The target may hold '|': it is written last, so there is no later field to shift.
    for (const std::string* f : {&n.text, &n.detail, &n.action}) QV_FUZZ_CHECK(f->find('|') == std::string::npos);
    std::string line = n.tone + "|" + n.text + "|" + n.detail;
    if (!n.action.empty()) line += "|" + n.action + "|" + n.target;
    QV_FUZZ_CHECK(notes::parse_line(line) == n);
    again += line + "\n";
  }
  QV_FUZZ_CHECK(notes::parse(again) == list);
}

void overrides(std::string_view data) {
  namespace i18n = qv_installer::i18n;
  const auto map = i18n::parse_overrides(data);
  std::string again;
  for (const auto& [key, value] : map) {
    QV_FUZZ_CHECK(!key.empty() && !value.empty());
    QV_FUZZ_CHECK(one_line(key) && one_line(value) && trimmed(key) && trimmed(value));
    // Only the key is barred from holding '='. Key "a" with value "b = c" is written "a = b = c"
    // and must split at the first '=' to come back the same.
    QV_FUZZ_CHECK(key.find('=') == std::string::npos);
    again += key + " = " + value + "\n";
  }
  QV_FUZZ_CHECK(i18n::parse_overrides(again) == map);
}

void tips(std::string_view data) {
  using qv_installer::tips::Tips;
  const auto list = qv_selfextract::modular::parse_tips(data);
  for (const auto& t : list) QV_FUZZ_CHECK(!t.empty() && one_line(t) && trimmed(t));
  if (!list.empty() && !list.front().starts_with("\xEF\xBB\xBF"))
    QV_FUZZ_CHECK(qv_selfextract::modular::parse_tips(qv_base::join(list, "\n")) == list);
  // The rotation: every tip once a round, never the same one twice in a row.
  const std::set<std::string> distinct(list.begin(), list.end());
  // Repeated tips would break the check on neighbours: with A, A the second draw equals the first.
  // The size limit keeps the three rounds to 192 draws.
  if (distinct.size() != list.size() || list.size() > 64) return;
  // Seeding from the input's length makes a saved input replay the same order.
  auto rotation = Tips::seeded(list, data.size());
  // Kept across rounds, so A, B followed by B, A fails at the seam.
  std::optional<std::string> last;
  for (int round = 0; round < 3; ++round) {
    std::set<std::string> seen;
    for (size_t i = 0; i < list.size(); ++i) {
      auto tip = rotation.next_tip();
      QV_FUZZ_CHECK(tip && distinct.contains(*tip));
      // A single tip has to repeat, so it is exempt.
      QV_FUZZ_CHECK(list.size() < 2 || tip != last);
      seen.insert(*tip);
      last = tip;
    }
    // As many draws as there are distinct tips: a full set means none came twice in the round.
    QV_FUZZ_CHECK(seen == distinct);
  }
}

void screenshots(std::string_view data) {
  namespace fs = std::filesystem;
  const fs::path folder = qv_fuzz::scratch() / "shots";
  const auto paths = qv_installer::entertainment::screenshot_paths(folder, qv_base::split(data, '\n'));
  for (const auto& p : paths) {
    QV_FUZZ_CHECK(qv_base::is_confined(folder, p));
    const auto rel = p.lexically_relative(folder);
    // lexically_relative gives an empty path when it cannot relate the two, and the loop below
    // would then pass without looking at anything.
    QV_FUZZ_CHECK(!rel.empty());
    for (const auto& part : rel) QV_FUZZ_CHECK(part != "..");
  }
}

}  // namespace

QV_FUZZ_TARGET(carried_texts) {
  links(data);
  notes(data);
  overrides(data);
  tips(data);
  screenshots(data);
  qv_fuzz::clear_scratch();
  const auto file = qv_fuzz::scratch() / "links.en.txt";
  qv_fuzz::write(file, data);
  const auto text = qv_base::read_text_file(file);
  // Holds both ways: valid text must not be refused, nor invalid text accepted.
  QV_FUZZ_CHECK(text.has_value() == qv_base::is_valid_utf8(data));
  if (text) QV_FUZZ_CHECK(*text == data);
}
