/*
 * Turns a content page into the flat list of views the window shows, one per block in page order.
 * project_with visits each block and fills its view from the RenderInput: text by language,
 * answers, live metrics and log lines, and pictures through load_asset. Focus stops are numbered
 * across the whole page by a running sum over b::focus_stops; page_focus_count gives the total and
 * owner_of_focus turns a number back into a block and a stop, so the three must keep counting
 * alike. demo_page and sample_runtime build fixed data to feed it.
 */
#include "qv_installer/gui/render.h"

#include <QImageReader>
#include <cmath>

#include "qv_base/overloaded.h"
#include "qv_base/paths.h"

namespace qv_installer::render {

namespace b = qv_blocks::block;
using qv_blocks::types::LocalizedString;

const Metric* Runtime::metric(std::string_view key) const {
  // The first match wins if a key is repeated. The result points into metrics, so it is good only
  // while that vector stays unchanged.
  for (const auto& m : metrics)
    if (m.key == key) return &m;
  return nullptr;
}

std::optional<std::string> RenderInput::answer(const std::string& key) const {
  // The map is borrowed and may be null; no map and no such key look the same to the caller.
  if (!answers) return std::nullopt;
  auto it = answers->find(key);
  if (it == answers->end()) return std::nullopt;
  return it->second;
}

std::string_view tone_word(uint8_t tone) {
  static constexpr std::string_view words[] = {"", "ok", "warn", "error", "info", "pending", "active", "muted"};
  // The position in the list is the tone number, so reordering the words would change the meaning
  // of stored tones.
  return tone < std::size(words) ? words[tone] : "";
}

std::optional<QImage> load_asset(const std::optional<std::filesystem::path>& folder, const std::string& rel,
                                 int widest) {
  // Joining a folder with an absolute path drops the folder, so such a path is refused before the
  // join below.
  if (!folder || rel.empty() || std::filesystem::path(rel).is_absolute()) return std::nullopt;
  // Refuses any parent step by its spelling alone, so "art/../logo.png" fails even though it would
  // stay inside.
  for (const auto& part : std::filesystem::path(rel))
    if (part == ".." || part.has_root_name() || part.has_root_directory()) return std::nullopt;
  // Inside the package also after links are followed.
  std::error_code ec;
  const auto base = std::filesystem::canonical(*folder, ec);
  if (ec) return std::nullopt;
  // canonical needs an existing file, so a missing picture ends here with no image.
  const auto file = std::filesystem::canonical(*folder / rel, ec);
  if (ec) return std::nullopt;
  // Both paths are resolved by now, so comparing their parts is enough: base /pkg and file
  // /other/x.png give "../other/x.png", whose first part shows it lies outside. An empty result
  // means the two have no relative path.
  const auto inside = file.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  // Decoded no wider than a page is shown; the aspect, which is all the layout reads, stays.
  QImageReader reader(QString::fromStdString(file.string()));
  reader.setAutoTransform(true);
  const QSize natural = reader.size();
  // A 3840x2160 picture with widest 1920 is decoded at 1920x1080. The floor of 1 keeps a very flat
  // one alive: 4000x1 would otherwise round to height 0. A widest of 0 or less turns the cap off,
  // and an unknown size is decoded as it is.
  if (natural.isValid() && widest > 0 && natural.width() > widest)
    reader.setScaledSize(
        QSize(widest, std::max(1, int(std::lround(double(natural.height()) * widest / natural.width())))));
  QImage img = reader.read();
  if (img.isNull()) return std::nullopt;
  return img;
}

namespace {
// A count too large for int becomes 0 instead of wrapping to a negative number.
int fit(uint64_t v) { return v > uint64_t(INT32_MAX) ? 0 : int(v); }
// A row for display only; form fields in project_with are built without it and so keep the
// record's own readonly default.
gui::OptionView row(std::string text) {
  gui::OptionView r;
  r.text = std::move(text);
  r.readonly = true;
  return r;
}
}  // namespace

std::vector<gui::BlockView> project_with(const qv_blocks::page::Page& page, const RenderInput& in) {
  std::vector<gui::BlockView> out;
  // Kept in 64 bits and narrowed only when stored in a view, so the sum itself matches
  // owner_of_focus.
  uint64_t sum = 0;
  auto loc = [&](const LocalizedString& s) { return s.for_language(in.lang); };
  for (size_t i = 0; i < page.blocks.size(); ++i) {
    const auto& block = page.blocks[i];
    gui::BlockView v;
    // The id is the block's position, the same number owner_of_focus returns first. A kind without
    // its own case below still gets a view, which keeps positions aligned.
    v.id = std::to_string(i);
    v.kind = std::string(b::kind_name(block));
    const uint64_t stops = b::focus_stops(block);
    // The base is the sum before this block's own stops: blocks with 0, 2 and 1 stops get bases 0,
    // 0 and 2.
    v.focus_base = fit(sum);
    v.focus_stops = fit(stops);
    std::vector<gui::OptionView> rows;
    std::visit(qv_base::Overloaded{
                   [&](const b::HeroBlock& h) { v.picture = load_asset(in.assets, h.image).value_or(QImage()); },
                   [&](const b::HeadingBlock& h) { v.title = loc(h.text); },
                   [&](const b::TextBlock& t) { v.title = loc(t.text); },
                   [&](const b::SpacerBlock& s) { v.height = std::max(s.height, 0); },
                   [&](const b::ChecklistBlock& c) {
                     for (const auto& item : c.items) {
                       auto r = row(loc(item.label));
                       r.status = std::string(b::status_name(item.status));
                       rows.push_back(std::move(r));
                     }
                   },
                   [&](const b::CardBlock& c) {
                     v.title = loc(c.title);
                     v.body = c.detail ? loc(*c.detail) : "";
                     v.icon = c.icon.value_or("");
                   },
                   [&](const b::ButtonRowBlock& br) {
                     for (const auto& btn : br.buttons) rows.push_back(row(loc(btn.label)));
                   },
                   [&](const b::CheckboxBlock& c) {
                     v.title = loc(c.label);
                     auto a = in.answer(c.key);
                     // Only these exact spellings count as checked; "True" or a missing answer
                     // gives 0.
                     v.checked = a && (*a == "true" || *a == "да" || *a == "yes" || *a == "1") ? 1 : 0;
                   },
                   [&](const b::StatCardsBlock& s) {
                     for (const auto& card : s.cards) {
                       auto r = row(loc(card.label));
                       r.key = card.metric;
                       const Metric* m = in.runtime.metric(card.metric);
                       r.status = m ? std::string(tone_word(m->tone)) : "";
                       // A card whose metric is absent stays on the page with a dash and no
                       // status.
                       r.value = m ? m->value : "—";
                       rows.push_back(std::move(r));
                     }
                   },
                   [&](const b::RichLogBlock&) {
                     const auto& log = in.runtime.log;
                     // Only the last 400 lines become rows: a log of 1000 starts at 600. The size
                     // test comes first because the unsigned subtraction would wrap on a shorter
                     // log.
                     for (size_t k = log.size() > 400 ? log.size() - 400 : 0; k < log.size(); ++k) {
                       auto r = row(log[k].message);
                       r.status = std::string(tone_word(log[k].tone));
                       r.time = log[k].time;
                       rows.push_back(std::move(r));
                     }
                     // Counts the whole log, so it can exceed the number of rows.
                     v.total = int(std::min<size_t>(log.size(), INT32_MAX));
                     v.title = in.lang == "en" ? "Back to the newest line" : "К последней строке";
                     v.body = in.lang == "en" ? "New lines below" : "Внизу новые строки";
                   },
                   [&](const b::ImageBlock& im) {
                     v.picture = load_asset(in.assets, im.image).value_or(QImage());
                     // The path is passed on even when the picture could not be loaded.
                     v.body = im.image;
                   },
                   [&](const b::FormBlock& f) {
                     for (const auto& field : f.fields) {
                       gui::OptionView r;
                       r.key = field.key;
                       r.text = loc(field.label);
                       r.value = in.answer(field.key).value_or("");
                       rows.push_back(std::move(r));
                     }
                   },
                   [&](const auto&) {},
               },
               block);
    // Made for every block, so rows is a real model, possibly empty, and never null.
    v.rows = gui::RowModel<gui::OptionView>::make(std::move(rows));
    sum += stops;
    out.push_back(std::move(v));
  }
  return out;
}

uint64_t page_focus_count(const qv_blocks::page::Page& page) {
  uint64_t n = 0;
  for (const auto& block : page.blocks) n += b::focus_stops(block);
  return n;
}

std::optional<std::pair<size_t, size_t>> owner_of_focus(const qv_blocks::page::Page& page, uint64_t f) {
  uint64_t base = 0;
  for (size_t i = 0; i < page.blocks.size(); ++i) {
    const uint64_t e = b::focus_stops(page.blocks[i]);
    // Blocks without stops can't own a number. With stops 0, 2 and 1, number 2 skips the first
    // block, passes the second (2 < 0 + 2 fails) and lands on block 2, stop 0; number 3 finds no
    // owner.
    if (e == 0) continue;
    if (f < base + e) return std::pair{i, size_t(f - base)};
    base += e;
  }
  return std::nullopt;
}

qv_blocks::page::Page demo_page() {
  auto L = [](const char* ru, const char* en) { return LocalizedString{ru, en}; };
  qv_blocks::page::Page p;
  p.id = "demo";
  p.title = L("Все блоки", "Every block");
  p.blocks.push_back(b::HeadingBlock{L("Все блоки", "Every block")});
  p.blocks.push_back(
      b::TextBlock{L("Ниже — по одному блоку каждого вида. Ничего не устанавливается: это смотровая страница.",
                     "One of each kind of block below. Nothing installs — this page is for looking at.")});
  p.blocks.push_back(b::HeroBlock{"art/hero.png"});
  p.blocks.push_back(b::ImageBlock{"art/screenshot.png"});
  // sample_runtime has no metric called "unknown", so with it the last card shows the dash.
  p.blocks.push_back(b::StatCardsBlock{{{L("Скорость", "Speed"), "speed"},
                                        {L("Осталось", "Remaining"), "eta"},
                                        {L("Размер", "Size"), "size"},
                                        {L("Проверок", "Checks"), "unknown"}}});
  using S = b::ChecklistStatus;
  p.blocks.push_back(b::ChecklistBlock{{{L("Места достаточно", "Enough space"), S::Ok},
                                        {L("Steam закрыт", "Steam is closed"), S::Warn},
                                        {L("Proton 11 не найден", "Proton 11 missing"), S::Error},
                                        {L("Проверяется префикс", "Checking the prefix"), S::Pending}}});
  p.blocks.push_back(b::CardBlock{L("Внутренняя память", "Internal storage"), "hard-drive",
                                  L("512 ГБ · свободно 400", "512 GB · 400 free")});
  p.blocks.push_back(
      b::CardBlock{L("Карта памяти", "Memory card"), "sd-card", L("exFAT · свободно 92 ГБ", "exFAT · 92 GB free")});
  p.blocks.push_back(b::CheckboxBlock{L("Создать ярлык в Steam", "Create a Steam shortcut"), "shortcut"});
  p.blocks.push_back(b::RichLogBlock{});
  p.blocks.push_back(b::SpacerBlock{8});
  p.blocks.push_back(b::ButtonRowBlock{{{L("Первая кнопка", "First button"), {}}, {L("Вторая", "Second"), {}}}});
  return p;
}

Runtime sample_runtime() {
  Runtime r;
  // Tones index the list in tone_word: 0 leaves the status empty and 1 gives "ok".
  r.metrics = {{"speed", "112 МБ/с", 0}, {"eta", "2:14", 0}, {"size", "7.4 ГБ", 1}};
  const std::string base = "otter.basegame", extra = "otter.rustext";
  // Lines run oldest first, as project_with expects when it keeps the tail.
  r.log = {{"15:02:04", "Проверка свободного места", 7},
           {"15:02:05", "Найдено 592 ГБ, требуется 8.3", 7},
           {"15:02:06", "Разбор пакета: 2 модуля", 7},
           {"15:02:07", base + " — 8 чанков", 7},
           {"15:02:08", extra + " — 1 чанк", 7},
           {"15:02:11", "Подготовка каталога установки", 7},
           {"15:02:12", "Распаковка " + base, 0},
           {"15:02:18", "game.exe", 0},
           {"15:02:19", "Engine/Binaries/Win64/…", 0},
           {"15:02:24", "Content/Paks/pakchunk0.ucas", 0},
           {"15:02:31", "Content/Paks/pakchunk0.utoc", 0},
           {"15:02:36", "Content/Paks/global.ushaderbytecode", 0},
           {"15:02:40", "Проверка контрольных сумм", 1},
           {"15:02:44", "Распаковка " + extra, 0},
           {"15:02:45", "z_ru_patch_P.pak", 0},
           {"15:02:46", "z_ru_patch_P.ucas", 0},
           {"15:02:47", "z_ru_patch_P.utoc", 0},
           {"15:02:49", "Русификатор уложен поверх игры", 1},
           {"15:02:55", "Материализация префикса", 0},
           {"15:03:01", "Steam запущен — ярлык не будет записан", 2},
           {"15:03:02", "Не найден Proton 11", 3},
           {"15:03:03", "Ищу среди установленных совместимостей", 7},
           {"15:03:04", "Устанавливается префикс", 6}};
  return r;
}

}  // namespace qv_installer::render
