/*
 * Turns a catalogue and the facts of a situation into a finished Question. Each builder looks its
 * texts up by fixed keys, puts the caller's values into the placeholders with fill(), and lets
 * answers() turn pairs of keys into labels and details. Nothing here shows a question or acts on a
 * choice: the caller gets plain data tagged with a Kind. The order of the answers matters, because
 * safe_answer() names index 0 and two builders change details by index afterwards.
 */
#include "qv_installer/wizard/modal.h"

#include <initializer_list>

#include "qv_base/text.h"

namespace qv_installer::modal {
namespace {

using Kind_ = qv_core::proton::Situation::Kind;

// Holds catalogue keys, not texts; answers() looks both up. The views point at string literals, so
// they stay valid while the list is read.
struct Answer {
  Role role;
  std::string_view label, detail;
};

// Keeps the order of the list, so its first entry becomes index 0. Details come out as the
// catalogue has them: a placeholder in one stays until a builder fills it.
std::vector<Action> answers(const Catalog& c, std::initializer_list<Answer> list) {
  std::vector<Action> out;
  for (const auto& a : list) out.push_back({c.get(a.label), c.get(a.detail), a.role});
  return out;
}

// Gives "A, B" for two names and an empty string for none.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    // Tests the output, not the position, so empty items at the start add no separator.
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace

std::string_view role_id(Role role) {
  switch (role) {
    case Role::Safe:
      return "safe";
    case Role::Other:
      return "other";
    case Role::Danger:
      return "danger";
  }
  // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
  // when a new Role has no case.
  return "safe";
}

// The table is indexed by the value of the enum, so its order must follow Kind in the header:
// OutOfSpace is 3 and gives "space". A new Kind needs its entry at the same position here and in
// debug_name().
std::string_view short_name(Kind kind) {
  static constexpr std::string_view names[] = {"quit",  "stop",    "folder", "space",     "corrupt",
                                               "steam", "runtime", "resume", "installed", "taken"};
  return names[static_cast<size_t>(kind)];
}

std::string_view debug_name(Kind kind) {
  static constexpr std::string_view names[] = {
      "QuitWizard",     "StopInstall",    "FolderNotEmpty",  "OutOfSpace",       "ChunkCorrupt",
      "SteamWontClose", "RuntimeMissing", "ResumeAvailable", "AlreadyInstalled", "FolderTaken"};
  return names[static_cast<size_t>(kind)];
}

// The one-value form of qv_base::fill. In nested calls each one works on the result of the one
// before, so a later call also scans the values already put in.
std::string fill(std::string text, std::string_view name, std::string_view value) {
  return qv_base::fill(text, {{name, value}});
}

Question quit_wizard(const Catalog& c) {
  return {c.get("ask.quit.title"),
          c.get("ask.quit.body"),
          "",
          answers(c, {{Role::Safe, "ask.quit.stay", "ask.quit.stay-detail"},
                      {Role::Danger, "ask.quit.leave", "ask.quit.leave-detail"}}),
          "warning",
          Kind::QuitWizard};
}

// Both amounts arrive as ready text, so number format and units are the caller's choice. Only the
// body is filled.
Question out_of_space(const Catalog& c, std::string_view free, std::string_view needed, std::string technical) {
  return {c.get("ask.space.title"),
          fill(fill(c.get("ask.space.body"), "free", free), "needed", needed),
          std::move(technical),
          answers(c, {{Role::Safe, "ask.space.retry", "ask.space.retry-detail"},
                      {Role::Other, "ask.space.another", "ask.space.another-detail"},
                      {Role::Danger, "ask.space.stop", "ask.space.stop-detail"}}),
          "warning",
          Kind::OutOfSpace};
}

// `over_complete` changes one key, the detail of the delete answer; its label and role stay the
// same.
Question stop_install(const Catalog& c, std::string_view written, std::string technical, bool over_complete) {
  auto q = Question{c.get("ask.stop.title"),
                    fill(c.get("ask.stop.body"), "written", written),
                    std::move(technical),
                    answers(c, {{Role::Safe, "ask.stop.continue", "ask.stop.continue-detail"},
                                {Role::Other, "ask.stop.keep", "ask.stop.keep-detail"},
                                {Role::Danger, "ask.stop.delete",
                                 over_complete ? "ask.stop.delete-kept" : "ask.stop.delete-detail"}}),
                    "warning",
                    Kind::StopInstall};
  // Starts at 1 because the safe answer's detail takes no value. The keep and delete details, at 1
  // and 2, may both name the amount written.
  for (size_t i = 1; i < q.actions.size(); ++i) q.actions[i].detail = fill(q.actions[i].detail, "written", written);
  return q;
}

Question chunk_corrupt(const Catalog& c, std::string_view chunk, std::string_view expected, std::string_view actual) {
  // The two words of the digest lines stay Russian whatever the catalogue's language.
  std::string technical(chunk);
  // `expected` alone decides: when it is empty the text is just the chunk's name and `actual` is
  // dropped. Otherwise there are three lines, the name, the expected digest and the one received.
  if (!expected.empty()) {
    technical += "\nждали  ";
    technical += expected;
    technical += "\nполучили ";
    technical += actual;
  }
  return {c.get("ask.corrupt.title"),
          c.get("ask.corrupt.body"),
          std::move(technical),
          answers(c, {{Role::Safe, "ask.corrupt.retry", "ask.corrupt.retry-detail"},
                      {Role::Danger, "ask.corrupt.stop", "ask.corrupt.stop-detail"}}),
          "danger",
          Kind::ChunkCorrupt};
}

// The situation's kind picks the texts and answers, and the placeholders are filled once after the
// switch. Each variant returns Kind::RuntimeMissing, so the kind does not tell a caller which one
// was built, and index 1 means something different from case to case.
Question runtime_missing(const Catalog& c, std::string_view wanted, const std::vector<std::string>& installed,
                         const qv_core::proton::Situation& situation) {
  const Answer stop{Role::Danger, "ask.runtime.stop", "ask.runtime.stop-detail"};
  std::string title, body, names = join(installed);
  std::vector<Action> acts;
  switch (situation.kind()) {
    // The one variant with two answers, so stop is at index 1 here and at index 2 in the others.
    case Kind_::SteamMissing:
      title = c.get("ask.runtime.steam-title");
      body = c.get("ask.runtime.steam-body");
      acts = answers(c, {{Role::Safe, "ask.runtime.retry", "ask.runtime.retry-detail"}, stop});
      break;
    case Kind_::WrongVersion:
      title = c.get("ask.runtime.wrong-title");
      body = c.get("ask.runtime.wrong-body");
      // Replaces the joined `installed` list: in this case the body names what the situation
      // itself reports.
      names = join(situation.names());
      acts = answers(c, {{Role::Safe, "ask.runtime.wrong-install", "ask.runtime.wrong-install-detail"},
                         {Role::Other, "ask.runtime.wrong-choose", "ask.runtime.wrong-choose-detail"},
                         stop});
      break;
    case Kind_::AlreadyHere:
      title = c.get("ask.runtime.already-title");
      body = c.get("ask.runtime.already-body");
      acts = answers(c, {{Role::Safe, "ask.runtime.already-skip", "ask.runtime.already-skip-detail"},
                         {Role::Other, "ask.runtime.already-over", "ask.runtime.already-over-detail"},
                         stop});
      break;
    // Takes the remaining kinds. The body key depends on whether there is something installed to
    // list, so an empty list does not leave a gap in the sentence.
    default:
      title = c.get("ask.runtime.title");
      body = c.get(installed.empty() ? "ask.runtime.body" : "ask.runtime.body-have");
      acts = answers(c, {{Role::Safe, "ask.runtime.retry", "ask.runtime.retry-detail"},
                         {Role::Other, "ask.runtime.anyway", "ask.runtime.anyway-detail"},
                         stop});
      break;
  }
  return {std::move(title),
          fill(fill(std::move(body), "wanted", wanted), "installed", names),
          "",
          std::move(acts),
          "warning",
          Kind::RuntimeMissing};
}

Question folder_not_empty(const Catalog& c, std::string technical, std::string_view found) {
  // An empty `found` selects the body that takes no value, so no blank shows up where the game's
  // name would stand.
  auto body = found.empty() ? c.get("ask.folder.body") : fill(c.get("ask.folder.body-known"), "found", found);
  return {c.get("ask.folder.title"),
          std::move(body),
          std::move(technical),
          answers(c, {{Role::Safe, "ask.folder.over", "ask.folder.over-detail"},
                      {Role::Other, "ask.folder.another", "ask.folder.another-detail"},
                      {Role::Danger, "ask.folder.clean", "ask.folder.clean-detail"}}),
          "warning",
          Kind::FolderNotEmpty};
}

// `finished` picks only the body key; the game's name fills "found" in both texts.
Question folder_taken(const Catalog& c, std::string technical, std::string_view game, bool finished) {
  return {c.get("ask.taken.title"),
          fill(c.get(finished ? "ask.taken.body" : "ask.taken.body-unfinished"), "found", game),
          std::move(technical),
          answers(c, {{Role::Safe, "ask.taken.another", "ask.taken.another-detail"},
                      {Role::Other, "ask.taken.browse", "ask.taken.browse-detail"}}),
          "warning",
          Kind::FolderTaken};
}

Question resume_available(const Catalog& c, std::string_view written, std::string_view total) {
  auto q = Question{c.get("ask.resume.title"),
                    fill(fill(c.get("ask.resume.body"), "written", written), "total", total),
                    "",
                    answers(c, {{Role::Safe, "ask.resume.continue", "ask.resume.continue-detail"},
                                {Role::Danger, "ask.resume.restart", "ask.resume.restart-detail"}}),
                    "info",
                    Kind::ResumeAvailable};
  // Index 1 is the restart answer of the list above, so this line must change with that order. The
  // safe answer's detail takes no value.
  q.actions[1].detail = fill(q.actions[1].detail, "written", written);
  return q;
}

Question steam_wont_close(const Catalog& c) {
  return {c.get("ask.steam.title"),
          c.get("ask.steam.body"),
          "",
          answers(c, {{Role::Safe, "ask.steam.retry", "ask.steam.retry-detail"},
                      {Role::Other, "ask.steam.anyway", "ask.steam.anyway-detail"},
                      {Role::Danger, "ask.steam.stop", "ask.steam.stop-detail"}}),
          "warning",
          Kind::SteamWontClose};
}

Question already_installed(const Catalog& c, std::string_view name, std::string_view version, std::string_view what,
                           std::string technical) {
  // Fills the body before the Question is put together: name first, then version, then what.
  auto body = fill(fill(fill(c.get("ask.installed.body"), "name", name), "version", version), "what", what);
  return {c.get("ask.installed.title"),
          std::move(body),
          std::move(technical),
          answers(c, {{Role::Safe, "ask.installed.components", "ask.installed.components-detail"},
                      {Role::Other, "ask.installed.reinstall", "ask.installed.reinstall-detail"},
                      {Role::Danger, "ask.installed.cancel", "ask.installed.cancel-detail"}}),
          "info",
          Kind::AlreadyInstalled};
}

}  // namespace qv_installer::modal
