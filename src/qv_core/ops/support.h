#pragma once
// The building blocks of package operations: confined paths, variables, regex replacement,
// backups, recursive copies and archive unpacking.
#include <archive.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"
#include "qv_base/text.h"

namespace qv_core::ops {

// `root` joined with `relative`, or the refusal message. Refuses empty, absolute and climbing
// paths, and any path that an existing link (dangling ones included) would lead out of `root`.
std::expected<std::filesystem::path, std::string> inside(const std::filesystem::path& root, std::string_view relative);

// Expands "{installdir_win}" then "{installdir}"; quoted literally when `is_regex`.
std::string substitute_vars(std::string_view text, const std::filesystem::path& install_dir, bool is_regex);

// The path with ".qv-bak" appended to its file name.
std::filesystem::path with_suffix(const std::filesystem::path& path);
// The last component as text, or the whole path when it has none.
std::string short_name(const std::filesystem::path& path);

// Every non-overlapping match of `pattern` (multi-line mode) replaced; "$1", "$name", "${x}"
// insert groups (unknown ones insert nothing), "$$" a dollar. Error: the regex library's text.
std::expected<std::string, std::string> regex_replace_all(std::string_view text, std::string_view pattern,
                                                          std::string_view replacement);
using qv_base::replace_all;

// Copies a folder tree; links are copied as links, never followed. Returns the files copied.
// `stopped` is asked before each file: true ends the copy as interrupted.
qv_base::IoResult<std::uint64_t> copy_dir(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const std::function<bool()>& stopped = {});

// A tar entry's name as unpack_tar places it below its folder; none when it climbs.
std::optional<std::string> tar_entry_path(std::string_view raw);

// Unpacks an opened tar reader into `dest`: existing files overwritten, times kept, owners and
// extended attributes not applied, entries with ".." skipped, leading "/" or drive dropped,
// nothing written through a link; an entry other than a file, a folder or a link (a device, a
// FIFO) stops the unpack. A damaged archive or a refused entry is invalid data naming the entry; a
// write that does not reach the disk whole is the system's error naming the file.
// With `climbed` given, an entry that would leave `dest` (a ".." step, a root or a drive) stops
// the unpack instead of being skipped, and its stored name is put there. With `room`, entries
// that declare more bytes in all stop the unpack before the one that goes past it is written.
// `stopped` is asked before each entry: true ends the unpack as interrupted.
qv_base::IoResult<void> unpack_tar(struct archive* reader, const std::filesystem::path& dest,
                                   std::string* climbed = nullptr, std::optional<std::uint64_t> room = std::nullopt,
                                   const std::function<bool()>& stopped = {});

}  // namespace qv_core::ops
