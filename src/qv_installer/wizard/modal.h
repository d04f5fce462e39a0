#pragma once
// The wizard's modal questions: a tone, a title, a body, an optional technical text and two or
// three answers, the safe one first. Every text comes from the catalogue it is built with.
#include <string>
#include <string_view>
#include <vector>

#include "qv_core/proton/proton.h"
#include "qv_installer/i18n.h"

namespace qv_installer::modal {

enum class Role { Safe, Other, Danger };

enum class Kind {
  QuitWizard,
  StopInstall,
  FolderNotEmpty,
  OutOfSpace,
  ChunkCorrupt,
  SteamWontClose,
  RuntimeMissing,
  ResumeAvailable,
  AlreadyInstalled,
  FolderTaken,
};

// "safe", "other", "danger": the id of an answer row.
std::string_view role_id(Role role);
// The short name the overlay gets and the middle word of the question's keys ("quit", "space").
std::string_view short_name(Kind kind);
// The variant name ("QuitWizard").
std::string_view debug_name(Kind kind);

struct Action {
  std::string label;
  std::string detail;
  Role role = Role::Safe;
  bool operator==(const Action&) const = default;
};

struct Question {
  std::string title;
  std::string body;
  std::string technical;
  std::vector<Action> actions;
  std::string tone;  // "warning", "danger" or "info"
  Kind kind = Kind::QuitWizard;

  // Every constructor puts the safe answer first.
  static constexpr size_t safe_answer() { return 0; }
  bool operator==(const Question&) const = default;
};

// Every occurrence of `name` (with its braces) replaced by `value`.
std::string fill(std::string text, std::string_view name, std::string_view value);

using i18n::Catalog;

Question quit_wizard(const Catalog& c);
Question out_of_space(const Catalog& c, std::string_view free, std::string_view needed, std::string technical);
// `over_complete`: the run reinstalls over a complete install, which a delete leaves as it was.
Question stop_install(const Catalog& c, std::string_view written, std::string technical, bool over_complete = false);
Question chunk_corrupt(const Catalog& c, std::string_view chunk, std::string_view expected, std::string_view actual);
Question runtime_missing(const Catalog& c, std::string_view wanted, const std::vector<std::string>& installed,
                         const qv_core::proton::Situation& situation);
Question folder_not_empty(const Catalog& c, std::string technical, std::string_view found);
// A folder that holds another game's install (`game`): it is never updated or emptied for this
// one, so both answers lead to another folder.
// `finished`: that game is installed there; false: its install there was cut short.
Question folder_taken(const Catalog& c, std::string technical, std::string_view game, bool finished = true);
Question resume_available(const Catalog& c, std::string_view written, std::string_view total);
Question steam_wont_close(const Catalog& c);
Question already_installed(const Catalog& c, std::string_view name, std::string_view version, std::string_view what,
                           std::string technical);

}  // namespace qv_installer::modal
