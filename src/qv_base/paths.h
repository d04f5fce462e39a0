#pragma once
// Paths that come from a package are outside input: they are checked before they touch the disk.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_base {

// A relative path with only normal components: not empty, no leading '/' or '\\', no drive
// prefix ("C:"), no "." or ".." component, no NUL. Both '/' and '\\' count as separators.
bool is_safe_relative_path(std::string_view path);
// The components of a relative path, split at '/' and '\\' ("a//b/" gives "a", "", "b", ""); none
// for an empty or absolute path, a drive prefix or a NUL.
std::optional<std::vector<std::string_view>> relative_components(std::string_view path);
// A relative path with its "." and empty components dropped ("./a//b/" gives "a/b", "." gives
// ""), or none when it is absolute or would still fail is_safe_relative_path (a ".." anywhere).
std::optional<std::string> normal_relative_path(std::string_view path);
// The installer's records folder in a game folder.
inline constexpr std::string_view kRecordsFolder = ".quorvex";
// A package path that lands at or under the records folder: its first component, or its second
// (below a module's own folder), is `.quorvex` ("." and empty components skipped, '\\' a separator).
bool reaches_records_folder(std::string_view path);

// One plain component: not empty, not "." or "..", no '/', '\\', ':' or NUL.
bool is_plain_file_name(std::string_view name);

// Joins a package-relative path under `root`, refusing anything that would leave it, including
// through a symbolic link already present below `root` (the deepest existing ancestor is resolved).
IoResult<std::filesystem::path> confined_join(const std::filesystem::path& root, std::string_view relative);
// True when `path` (existing or not) stays inside `root` once its existing ancestors are resolved.
bool is_confined(const std::filesystem::path& root, const std::filesystem::path& path);
// Where a symbolic link standing at `at` (a path below `root`, existing or not) and leading to
// `to` takes whatever follows it: inside `root`, out of it, or into the records folder at its top
// (by name or through the links on the way). A link is judged where it will finally stand: one
// that a later step moves is judged again at its new place.
// `to_be`: the links that will stand below `root` once the step that judges them ends, followed
// where they will stand before whatever stands there now.
class LinksToBe {
 public:
  explicit LinksToBe(const std::filesystem::path& root);
  // A link that will stand at `relative` (below the root) and lead to `to`.
  void add(const std::filesystem::path& relative, std::filesystem::path to);
  // The target of the link that will stand at `resolved` (a path with the root's links followed).
  const std::filesystem::path* at(const std::filesystem::path& resolved) const;

 private:
  std::filesystem::path root_;
  std::map<std::filesystem::path, std::filesystem::path> links_;
};
enum class LinkLeads { inside, out, to_records };
LinkLeads link_leads(const std::filesystem::path& root, const std::filesystem::path& at, std::string_view to,
                     const LinksToBe* to_be = nullptr);
// confined_join for the many paths of one loop under one root: the root and each folder on the
// way are resolved once, so a path below folders already met costs one look at its own name,
// made from the open folder. What it learned stays true only while nothing under the root
// changes: one instance per loop that reads the disk and writes nothing there.
class ConfinedJoin {
 public:
  explicit ConfinedJoin(std::filesystem::path root);
  ConfinedJoin(const ConfinedJoin&) = delete;
  ConfinedJoin& operator=(const ConfinedJoin&) = delete;
  // What confined_join(root, relative) gives.
  IoResult<std::filesystem::path> operator()(std::string_view relative);
  // Whether confined_join(root, relative) succeeds, without making the path.
  bool stays_inside(std::string_view relative);
  // What kind of thing the last successful call's path names (S_IFREG, S_IFDIR, S_IFLNK, ...);
  // none when nothing is there.
  std::optional<mode_t> last_type() const { return last_type_; }
  // Its lstat, made when first asked for; none when nothing is there.
  const std::optional<struct ::stat>& last_stat();

 private:
  struct Folder {
    std::filesystem::path resolved;  // links on the way followed
    int hops = 0;
    bool leaf = false;      // nothing can be below it: missing, or neither folder nor link
    bool followed = false;  // its own name was a link, followed
    bool inside = false;    // it lies under the root: so does every plain name below it
  };
  Folder step(const Folder& parent, const std::filesystem::path& name, std::optional<struct ::stat>* seen) const;
  // `native`: a safe relative path with '/' separators.
  bool look(std::string_view native);
  const Folder& folder_of(std::string_view folder);

  std::filesystem::path root_;
  std::filesystem::path root_normal_;
  std::unordered_map<std::string, Folder> folders_;  // by the path relative to the root, "" the root
  // What the last path names: its kind, and its lstat once made (by name from the open folder
  // when the folder's listing gave the kind).
  std::optional<mode_t> last_type_;
  std::optional<struct ::stat> last_;
  bool last_known_ = true;
  std::string last_name_;
  // The folder of the last path, as maps list files folder by folder: its entry and, when it is
  // one, the folder itself open; from its second name on, what it holds, read once.
  std::string last_folder_;
  const Folder* last_at_ = nullptr;
  UniqueFd last_fd_;
  // Each folder's names asked for and, from the second on, its listing (name -> dirent type):
  // kept per folder, as a map gives a folder's files and its sub-folders' files in turns.
  struct Listed {
    int asked = 0;
    std::optional<std::unordered_map<std::string, unsigned char>> names;
  };
  std::unordered_map<const Folder*, Listed> listings_;
  Listed* listed_ = nullptr;  // the last folder's
  size_t listed_names_ = 0;   // in all listings kept
};

// The path from the root, with "." and ".." resolved by name and no trailing separator: what a
// folder the user typed means wherever it is read later. An empty path stays empty.
std::filesystem::path absolute_normal(const std::filesystem::path& path);

// How the per-user folders are found; the environment is a parameter so tests can build fixtures.
struct UserEnv {
  std::function<std::optional<std::string>(std::string_view)> getenv;
  bool windows = false;
  static UserEnv from_process();
};

// The per-user data folder of the installer: library.db, the head cache, install.lock.
// Linux: $XDG_DATA_HOME (default ~/.local/share) + "quorvex"; Windows: %APPDATA% + "quorvex";
// the temporary folder + "quorvex" only when there is no home.
std::filesystem::path user_data_dir(const UserEnv& env);
std::filesystem::path user_data_dir();
std::optional<std::filesystem::path> home_dir(const UserEnv& env);

}  // namespace qv_base
