#pragma once
// The engine's own texts in both languages: one keyed table, looked up by key and language.
// The front end has its own catalogue; the engine never reaches up to it.
#include <span>
#include <string>
#include <string_view>

#include "qv_base/text.h"

namespace qv_core::install {

enum class Word : unsigned char {
  writing_to_disk,
  // The unpack phase.
  unpack_skipped_installed,
  unpack_nothing_to_do,
  unpack_resumed,
  verify_start,
  verify_chunk,
  verify_done,
  // Pieces of the per-entry unpack lines.
  unpack_chunk,
  unpack_block,
  unpack_bundle,
  unpack_ledger_tar,
  unpack_ledger_stream,
  unpack_ledger_batch,
  unpack_skip,
  // Runtimes.
  runtime_unpacking_carried,
  runtime_carried_installed,
  runtime_left_out,
  runtime_steam_installing,
  runtime_steam_installed,
  runtime_steam_downloading,
  runtime_steam_did_not_install,
  runtime_nowhere,
  // A stop with the delete.
  delete_left,
  // An install ended whole.
  staging_left,
  // Package operations.
  operation_required_failed,
  operation_failed,
  // Steam.
  steam_profiles_unreadable,
  steam_artwork_not_written,
  steam_shortcut_not_written,
  steam_tool_not_mapped,
  steam_starting,
  steam_not_started,
  steam_client_stale,
  steam_earlier_not_removed,
  steam_folder_not_text,
  // Records.
  library_not_recorded,
  library_remade,
  library_remade_lost,
  library_copies_left_out,
  library_copy,
  library_more,
};

struct WordRow {
  Word key;
  std::string_view ru, en;
};

// Every row, in the order of the keys.
std::span<const WordRow> word_table();

// The text of the key in Russian when `russian`, else in English.
std::string_view word(Word key, bool russian);
// The same with each "{name}" replaced by its value (`qv_base::fill`).
std::string word(Word key, bool russian, qv_base::Fills values);

}  // namespace qv_core::install
