#pragma once
// Writing and deleting in folders that hold more than what this program put there: the game
// folder, the Steam profile, the download cache, the per-user data folder, the packing tool's
// output. Every such write and delete goes through here, so that
//  - a file is written as a new file beside its target and renamed over it: a hard link to the
//    old file is never written into, and a kill leaves the old file or the new one, never a part;
//  - a file replaced keeps its mode (a private file stays private);
//  - nothing is opened through a link that leads out of the folder that owns it;
//  - nothing is deleted but what the caller's record names.
// Each operation binds to the folder it checked (a descriptor), so a folder swapped for a link
// between the check and the write is not followed. Every error names the path it is about.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_base::owned {

// What a write does when a symbolic link stands at the target's name.
enum class AtLink {
  replace,        // the link itself is replaced by the new file; whatever it named is untouched
  refuse,         // an error naming the path
  follow_inside,  // the file the link names is replaced, when it lies inside `owner`; else refused
};

struct WriteOptions {
  // The folder that owns the target: the target's folder must lie inside it once its links are
  // resolved. Empty: only the target's own name is guarded.
  std::filesystem::path owner;
  AtLink at_link = AtLink::replace;
  // The mode of a new file; a file that is replaced keeps its own.
  mode_t mode = 0644;
  // The new file reaches the disk before it is renamed over the old one.
  bool sync = true;
};

// The name of the new file written beside `target`: ".<name>.tmp.<pid>".
std::string temp_name(std::string_view target_name);

// `path` opened for reading: a regular file (a FIFO or device is refused without waiting), its
// last component never followed, and with `inside` given, its folder inside `inside`.
IoResult<UniqueFd> open_read(const std::filesystem::path& path, const std::filesystem::path& inside = {});

// A new file beside the target that commit() renames over it; without commit() the new file is
// removed when this goes, and the target is as it was.
class Replacement {
 public:
  static IoResult<Replacement> begin(const std::filesystem::path& target, const WriteOptions& opts = {});

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  int fd() const { return file_.get(); }
  // The path commit() replaces: the target, or under follow_inside the file its link names.
  const std::filesystem::path& target() const { return target_; }
  IoResult<void> write(std::string_view bytes);
  IoResult<void> commit();

 private:
  Replacement() = default;
  void drop() noexcept;

  UniqueFd folder_;
  UniqueFd file_;
  std::string name_;
  std::string temp_;
  std::filesystem::path target_;
  bool sync_ = true;
};

// The whole of `contents` as the file at `target`, through a Replacement.
IoResult<void> write_file(const std::filesystem::path& target, std::string_view contents,
                          const WriteOptions& opts = {});

struct CopyFrom {
  // The folder the source must lie in (content of a package stays inside the game folder).
  std::filesystem::path inside;
  // A source of more bytes is refused as invalid_data.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
};
// The regular file `from` (opened as open_read(from, src.inside)) copied over `target`.
IoResult<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& target,
                         const WriteOptions& opts = {}, const CopyFrom& src = {});

// `folder` and its missing parents. Everything on the way that exists must be a folder, and with
// `owner` given the folder must lie inside it once its links are resolved.
IoResult<void> make_folders(const std::filesystem::path& folder, const std::filesystem::path& owner = {});

// Moves the file, link or folder at `from` to `to`, both of whose folders must lie inside `owner`
// once their links are resolved (each folder bound as it is checked). A link at `from` moves as a
// link. With `replace` a file at `to` is replaced (a folder only when empty, as rename does);
// without it anything at `to` is an error (already_exists) and is left as it is.
IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::filesystem::path& owner, bool replace = true);

// Removes the file or link at `path`, which a record of the caller names. Nothing there is fine; a
// folder is refused (is_directory) and left alone. With `owner` given, `path`'s folder must lie
// inside it.
IoResult<void> remove_file(const std::filesystem::path& path, const std::filesystem::path& owner = {});

// Removes `path` when it is an empty folder: true when it did, false when anything stands in it
// (or something other than a folder stands there). Nothing there is true.
IoResult<bool> remove_empty_folder(const std::filesystem::path& path);

// Removes the folder `path` with everything in it: for a folder a record of the caller says is
// wholly its own (a staging folder its ledger names). `path` must be a real folder (a link there
// is refused) inside `owner`; links inside are removed as links, never followed.
IoResult<void> remove_tree(const std::filesystem::path& path, const std::filesystem::path& owner);

// Removes this program's own left-over new files in `folder`: temp_name's pattern for a target
// name that `written_here` says this program writes there, of a process that is gone; returns
// how many. Anything else (another program's file of a like name) is left alone.
std::size_t remove_stale_temps(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view name)>& written_here);
// The same for the files of these names.
std::size_t remove_stale_temps(const std::filesystem::path& folder, std::initializer_list<std::string_view> names);

// A folder opened once, and checked then to lie inside its owner. Its files are looked at,
// opened, renamed and removed relative to that descriptor, so a folder swapped for a link after
// the check is never written through: what was checked is what is written.
class Folder {
 public:
  static IoResult<Folder> open(const std::filesystem::path& folder, const std::filesystem::path& owner = {});
  // The folder `relative` (a path of plain names, "" for `root` itself) below `root`, reached
  // without following any link on the way: a link there is refused as invalid data. With `make`
  // the parts missing are made. With `clear` a link or a file standing where a part goes is
  // removed and a folder made there, as an archive whose entries win over what is in their way.
  static IoResult<Folder> open_below(const std::filesystem::path& root, std::string_view relative, bool make = false,
                                     bool clear = false);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The entry's status, its link not followed; none when nothing is there.
  IoResult<std::optional<struct stat>> status(std::string_view name) const;
  // A regular file for reading, never through a link (a FIFO or device refused without waiting).
  IoResult<UniqueFd> open_read(std::string_view name) const;
  // A regular file of one name for writing, never through a link: `fresh` makes it new, removing
  // a file or link at its place first; otherwise the file that is there. A folder there is named.
  IoResult<UniqueFd> open_write(std::string_view name, bool fresh, mode_t mode = 0644) const;
  // `from` renamed to `to` within the folder; a folder at either name is named.
  IoResult<void> rename(std::string_view from, std::string_view to) const;
  // The same only while nothing stands at `to` (an already_exists error then), in one step; false,
  // with nothing done, where the disk cannot take it so.
  IoResult<bool> rename_to_free(std::string_view from, std::string_view to) const;
  // The names `a` and `b` traded in one step; false, with nothing done, where the disk cannot.
  IoResult<bool> exchange(std::string_view a, std::string_view b) const;
  // `from` moved to `to` in the folder `into`, replacing what stands there (never a folder).
  IoResult<void> move_to(std::string_view from, const Folder& into, std::string_view to) const;
  // The file or link `name` removed; nothing there is fine, a folder is refused and left alone.
  IoResult<void> remove(std::string_view name) const;
  // The folder `name` removed when it is empty: true when it was (or nothing is there), false when
  // anything stands in it or something other than a folder stands there.
  IoResult<bool> remove_empty(std::string_view name) const;
  // The folder at the path is still the one opened (not swapped for another or for a link).
  bool still_at_path() const;

 private:
  Folder() = default;
  std::filesystem::path path_;
  UniqueFd fd_;
};

// remove_stale_temps in a folder opened and checked once: a folder swapped for a link since is
// not followed.
std::size_t remove_stale_temps(const Folder& folder, const std::function<bool(std::string_view name)>& written_here);

}  // namespace qv_base::owned
