/*
 * Checks the questions the wizard puts to the user: their kind, tone, order of answers and
 * finished texts. The modal builders are called directly with texts already formatted, while
 * asker::question_for takes an interruption from the engine, turns its byte counts into size texts
 * and arrives at the same kinds of question. Both take their wording from a catalogue, so expected
 * texts depend on the language loaded.
 */
#include "qv_installer/wizard/modal.h"

#include <gtest/gtest.h>

#include "qv_installer/wizard/asker.h"

using namespace qv_installer;
using modal::Role;
using qv_core::install::Interruption;
using qv_core::proton::Situation;

namespace {

std::vector<Role> roles(const modal::Question& q) {
  std::vector<Role> out;
  for (const auto& a : q.actions) out.push_back(a.role);
  return out;
}

// The three lists share one rule: the safe answer stands first and a dangerous one, where there is
// one, stands last. The tests below address actions by these positions.
const std::vector<Role> kTwo = {Role::Safe, Role::Danger};
const std::vector<Role> kThree = {Role::Safe, Role::Other, Role::Danger};
// For a folder that holds another game: no answer may empty or update it, so there is no dangerous
// one.
const std::vector<Role> kNoDanger = {Role::Safe, Role::Other};

}  // namespace

TEST(Questions, KindsTonesAndAnswers) {
  auto en = i18n::Catalog::load("en");
  // Each row builds its question when the table is initialised; the loop then applies the same
  // checks to all of them. For a missing runtime the situation decides the number of answers: two
  // when Steam itself is missing, three in the other two situations listed.
  struct Case {
    modal::Question q;
    modal::Kind kind;
    std::string tone;
    std::vector<Role> roles;
  } cases[] = {
      {modal::quit_wizard(en), modal::Kind::QuitWizard, "warning", kTwo},
      {modal::out_of_space(en, "1 GB", "2 GB", "/g"), modal::Kind::OutOfSpace, "warning", kThree},
      {modal::stop_install(en, "3 GB", "/g"), modal::Kind::StopInstall, "warning", kThree},
      {modal::chunk_corrupt(en, "c1", "", ""), modal::Kind::ChunkCorrupt, "danger", kTwo},
      {modal::runtime_missing(en, "P9", {}, Situation::steam_missing()), modal::Kind::RuntimeMissing, "warning", kTwo},
      {modal::runtime_missing(en, "P9", {}, Situation::missing({})), modal::Kind::RuntimeMissing, "warning", kThree},
      {modal::runtime_missing(en, "P9", {}, Situation::already_here()), modal::Kind::RuntimeMissing, "warning", kThree},
      {modal::folder_not_empty(en, "/g", ""), modal::Kind::FolderNotEmpty, "warning", kThree},
      {modal::folder_taken(en, "/g", "A (a)"), modal::Kind::FolderTaken, "warning", kNoDanger},
      {modal::resume_available(en, "1 GB", "2 GB"), modal::Kind::ResumeAvailable, "info", kTwo},
      {modal::steam_wont_close(en), modal::Kind::SteamWontClose, "warning", kThree},
      {modal::already_installed(en, "G", "1.0", "base", "/g"), modal::Kind::AlreadyInstalled, "info", kThree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(modal::debug_name(c.kind)));
    EXPECT_EQ(c.q.kind, c.kind);
    EXPECT_EQ(c.q.tone, c.tone);
    EXPECT_EQ(roles(c.q), c.roles);
    // Index 0 has to agree with the role lists, which begin with Safe; moving the safe action
    // would make this constant point at another answer.
    EXPECT_EQ(modal::Question::safe_answer(), 0u);
    // Every text is a catalogue text: no key shows through and no placeholder is left.
    for (const auto* t : {&c.q.title, &c.q.body}) {
      EXPECT_EQ(t->find("ask."), std::string::npos) << *t;
      EXPECT_EQ(t->find('{'), std::string::npos) << *t;
    }
    for (const auto& a : c.q.actions) {
      EXPECT_FALSE(a.label.empty());
      EXPECT_EQ(a.detail.find('{'), std::string::npos) << a.detail;
    }
  }
  EXPECT_EQ(modal::short_name(modal::Kind::AlreadyInstalled), "installed");
  EXPECT_EQ(modal::short_name(modal::Kind::FolderTaken), "taken");
  EXPECT_EQ(modal::debug_name(modal::Kind::FolderTaken), "FolderTaken");
  EXPECT_EQ(modal::role_id(Role::Other), "other");
}

TEST(Questions, FilledTexts) {
  auto en = i18n::Catalog::load("en");
  // Position 1 keeps the files and position 2 deletes them, and both details repeat the size
  // passed in.
  auto stop = modal::stop_install(en, "3 GB", "");
  EXPECT_EQ(stop.body, "3 GB is already on disk. The files can stay for later.");
  EXPECT_EQ(stop.actions[1].detail, "3 GB stays on disk");
  EXPECT_EQ(stop.actions[2].detail, "Frees 3 GB; starting over");
  // Over a complete install a delete takes only this run's files: the earlier install stays.
  EXPECT_EQ(modal::stop_install(en, "3 GB", "", true).actions[2].detail,
            "Frees 3 GB; the earlier install stays as it was");

  // With both checksums empty the technical text is the chunk id alone, with no half-filled lines
  // after it.
  EXPECT_EQ(modal::chunk_corrupt(en, "c1", "", "").technical, "c1");
  EXPECT_EQ(modal::chunk_corrupt(en, "c1", "a1", "b2").technical, "c1\nждали  a1\nполучили b2");

  // An empty version text selects the general wording; a filled one opens a different sentence
  // that offers an update.
  EXPECT_EQ(modal::folder_not_empty(en, "", "").body, en.get("ask.folder.body"));
  EXPECT_EQ(modal::folder_not_empty(en, "", "Version 2").body,
            "Version 2 is already here. Update over it, or install from scratch?");
  EXPECT_EQ(modal::folder_taken(en, "", "Alpha Quest (alpha)").body,
            "Another game is installed here: Alpha Quest (alpha). This install neither updates nor empties its "
            "folder: pick another one.");

  // With nothing installed the body is exactly the catalogue text with the wanted version filled
  // in; the list of installed versions comes in only when there is something to list.
  EXPECT_EQ(modal::runtime_missing(en, "P9", {}, Situation::missing({})).body,
            modal::fill(en.get("ask.runtime.body"), "wanted", "P9"));
  auto have = modal::runtime_missing(en, "P9", {"a", "b"}, Situation::missing({"a", "b"}));
  EXPECT_NE(have.body.find("Installed here: a, b."), std::string::npos) << have.body;
  // WrongVersion names its own list, not the installed argument.
  auto wrong = modal::runtime_missing(en, "P9", {"x"}, Situation::wrong_version({"P8", "P7"}));
  EXPECT_EQ(wrong.body,
            "This build needs P9, and what is installed is P8, P7. The package carries the right one. "
            "Installing it is the advice: the version was chosen for this game.");

  auto ru = i18n::Catalog::load("ru");
  auto resume = modal::resume_available(ru, "1 ГБ", "2 ГБ");
  // The amount to unpack again is the first size passed in, not the second.
  EXPECT_EQ(resume.actions[1].detail, "1 ГБ придётся распаковать ещё раз");
  auto installed = modal::already_installed(ru, "Игра", "1.2", "всё", "");
  EXPECT_EQ(installed.body, "Игра, версия 1.2 — та же, что в этой сборке.\nУстановлено: всё");
  // Inserted text is not searched again: a value that contains its own placeholder comes through
  // once instead of looping. {b} stays because only a was given a value.
  EXPECT_EQ(modal::fill("{a}{a}-{b}", "a", "{a}"), "{a}{a}-{b}");
}

// Units are decimal and are chosen before rounding: 999,999,999 is below 1,000,000,000, so it
// stays in megabytes and rounds up to 1000 MB. Exact halves go to the even digit: 0.5 MB gives 0,
// 1.5 MB gives 2 and 2.25 GB gives 2.2. 2.35 has no exact binary form and is stored slightly above
// the half, so it gives 2.4; 2.500001 MB is past the half and gives 3.
TEST(Questions, SizeTexts) {
  struct Case {
    uint64_t bytes;
    bool ru;
    std::string text;
  } cases[] = {
      {999'999'999, false, "1000 MB"},
      {1'000'000'000, false, "1.0 GB"},
      {999'999'999, true, "1000 МБ"},
      {1'000'000'000, true, "1.0 ГБ"},
      {0, false, "0 MB"},
      {750'000'000, false, "750 MB"},
      {2'500'000'000, false, "2.5 GB"},
      {2'250'000'000, false, "2.2 GB"},
      {2'350'000'000, false, "2.4 GB"},
      {500'000, false, "0 MB"},
      {1'500'000, false, "2 MB"},
      {2'500'001, false, "3 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(asker::size_text(c.bytes, c.ru), c.text) << c.bytes;
}

TEST(Questions, EngineQuestions) {
  // The two numbers sit on either side of the switch to gigabytes, so one body shows both units.
  // The first is the space left, the second what is still to unpack.
  Interruption space = Interruption::OutOfSpace{"/games/g", 999'999'999, 1'000'000'000};
  auto en = asker::question_for(i18n::Catalog::load("en"), space);
  EXPECT_EQ(en.body, "1000 MB left on the disk, 1.0 GB still to unpack. Free some space and we carry on from here.");
  EXPECT_EQ(en.technical, "/games/g");
  // Only the code "ru" itself gives the Russian units.
  for (const char* lang : {"RU", "ru-RU"})
    EXPECT_NE(asker::question_for(i18n::Catalog::load(lang), space).body.find("1.0 GB"), std::string::npos);
  auto ru = asker::question_for(i18n::Catalog::load("ru"), space);
  EXPECT_NE(ru.body.find("1000 МБ"), std::string::npos);

  Interruption corrupt = Interruption::ChunkCorrupt{"c1", "a1", "b2"};
  EXPECT_EQ(asker::question_for(i18n::Catalog::load("en"), corrupt).technical, "c1\nждали  a1\nполучили b2");
  Interruption steam = Interruption::SteamWontClose{};
  EXPECT_EQ(asker::question_for(i18n::Catalog::load("en"), steam).kind, modal::Kind::SteamWontClose);
  // The situation, not the list of installed versions, picks the title: P8 is listed, yet the
  // already-here wording is used.
  Interruption runtime = Interruption::RuntimeMissing{"P9", {"P8"}, Situation::already_here()};
  EXPECT_EQ(asker::question_for(i18n::Catalog::load("en"), runtime).title,
            i18n::Catalog::load("en").get("ask.runtime.already-title"));
}
