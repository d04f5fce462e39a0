#pragma once
// Watching a game folder while something else changes it: `begin` records every file (a
// snapshot, a hard link per file in a work folder beside it and, where allowed, a volume shadow
// copy); `diff` tells what changed; `gather` copies the added and changed files out and puts the
// folder back, `cancel` only puts it back.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/one_of.h"
#include "qv_base/process.h"

namespace qv_core::observe {

struct Stamp {
  __int128 modified_ns = 0;  // last write, nanoseconds since 1970; 0 before that
  uint64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

// Relative path -> stamp, ordered component by component.
using Snapshot = std::map<std::filesystem::path, Stamp>;

struct Diff {
  std::vector<std::filesystem::path> added, changed, removed;
  bool operator==(const Diff&) const = default;
};

struct Begun {
  std::expected<std::string, std::string> shadow;  // the copy's volume root, or why there is none
  size_t files = 0;
  bool linked = false;
};

struct Gathered {
  Diff diff;
  std::vector<std::filesystem::path> not_restored;
  uint64_t bytes = 0;
};

namespace observe_err {
struct NoGameFolder {
  std::filesystem::path path;
};
struct AlreadyWatched {
  std::filesystem::path work;
};
struct NotWatched {};
struct Io {
  std::filesystem::path path;
  qv_base::IoError error;
};
}  // namespace observe_err

struct ObserveError
    : qv_base::OneOf<observe_err::NoGameFolder, observe_err::AlreadyWatched, observe_err::NotWatched, observe_err::Io> {
  using OneOf::OneOf;
  std::string display() const;
};

template <class T>
using ObserveResult = std::expected<T, ObserveError>;

inline constexpr std::string_view kSnapshotFile = "снимок.txt";
inline constexpr std::string_view kLinkFolder = "до";
inline constexpr std::string_view kShadowFile = "тень.txt";

// The sibling "<name>.наблюдение" ("игра.наблюдение" for a folder without a name).
std::filesystem::path work_dir(const std::filesystem::path& folder);
ObserveResult<Snapshot> take_snapshot(const std::filesystem::path& folder);
// Names that are not UTF-8, hold a line feed or end in a carriage return are kept escaped on
// "#esc" lines, which other readers of the format take for comments.
qv_base::IoResult<void> write_snapshot(const std::filesystem::path& file, const Snapshot& snapshot);
qv_base::IoResult<Snapshot> read_back(const std::filesystem::path& file);

ObserveResult<Begun> begin(const std::filesystem::path& folder,
                           qv_base::CommandRunner& runner = qv_base::system_runner());
ObserveResult<Diff> diff(const std::filesystem::path& folder);
ObserveResult<Gathered> gather(const std::filesystem::path& folder, const std::filesystem::path& out,
                               qv_base::CommandRunner& runner = qv_base::system_runner());
ObserveResult<std::vector<std::filesystem::path>> cancel(const std::filesystem::path& folder,
                                                         qv_base::CommandRunner& runner = qv_base::system_runner());
ObserveResult<std::vector<std::filesystem::path>> restore(const std::filesystem::path& folder, const Diff& diff,
                                                          qv_base::CommandRunner& runner = qv_base::system_runner());

}  // namespace qv_core::observe
