#pragma once
// What the runs of one unfinished install wrote in its game folder, so that a stop with the
// delete in any of them, or "Start over", takes that away and nothing that stood there before the
// first of them began. Before a run writes, it records the paths it may write at which nothing
// stands (the ledger's `fresh`, top-most only: below a path nothing stood at, nothing stood
// either), joined with what the earlier runs of the same install recorded. The record only
// narrows: a path is taken away only when this install may write it, the record covers it, and
// it is reached from the game folder without a link on the way, outside any other install.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_config/module.h"
#include "qv_core/install/types.h"
#include "qv_core/install/unpack.h"
#include "qv_core/ops/ops.h"
#include "qv_core/resume.h"
#include "qv_selfextract/header.h"

namespace qv_core::install {

struct PhaseContext;

// One run's knowledge of what the install wrote: the record (relative paths, "." the folder
// itself), the paths of it this run spares, and what its operations may have written.
struct RunWrites {
  std::set<std::string> fresh;
  // Covered by the record, but what stands there is not a run's: a file of the package whose
  // staged copy still waits for placement (someone put it at its place since).
  std::set<std::string> spared;
  std::set<std::filesystem::path> outputs;
  // The ledger's checkpoints still being written: the record is saved again only after them.
  std::shared_ptr<resume::CheckpointWriter> checkpoints;
  // Whose install it is (the game, the package's digest), and every module of the package.
  std::string game_id, package;
  std::vector<std::string> package_modules;
};

// `p` relative to `root`, '/'-separated; "." for the root itself, "" for a path outside it.
std::string relative_to(const std::filesystem::path& root, const std::filesystem::path& p);

// Whether `rel` or a folder above it is in `fresh`.
bool covered(const std::set<std::string>& fresh, std::string_view rel);

// Records in `fresh` the paths looked at (relative to `root`, "." the root) at which nothing
// stands: for each, the highest folder above it at which nothing stands either. Only what the
// record does not cover yet is looked at on the disk, each folder once.
class FreeFinder {
 public:
  FreeFinder(const std::filesystem::path& root, std::set<std::string>& fresh) : root_(root), fresh_(fresh) {}
  void look(std::string_view rel);
  bool grew() const { return grew_; }

 private:
  bool folder_there(std::string_view rel);
  std::filesystem::path root_;
  std::set<std::string>& fresh_;
  std::map<std::string, bool, std::less<>> folders_;
  bool grew_ = false;
};

// FreeFinder over `paths` (the root or below it). True when anything was added.
bool add_free(const std::filesystem::path& root, const std::set<std::filesystem::path>& paths,
              std::set<std::string>& fresh);

// Every path this install may write, relative to the install folder and without the folders
// above it, by name: the map's paths of the chosen modules (all without a choice) staged and
// placed, with `written_in_place` those it counts in a chosen module though they begin inside
// it, and the record of placed files.
void each_path_to_write(const InstallTarget& target, const qv_selfextract::header::ArchiveMap& map,
                        const WantedFiles* written_in_place, const std::function<void(std::string_view)>& fn);

// The record of the folder's unfinished install of `package` (its digest) for `game_id`: the
// ledger's when the ledger is that install's, or the one a front end planted for the game before
// the engine ran; none otherwise, or when it holds none.
std::optional<std::set<std::string>> recorded_fresh(const std::filesystem::path& root, const std::string& game_id,
                                                    const std::string& package);

// The map paths of the target's staged modules whose staged copy still stands while something
// stands at their place too: what stands there was not put there by placement.
std::set<std::string> waiting_to_be_placed(const InstallTarget& target, const qv_selfextract::header::ArchiveMap& map,
                                           const std::set<std::string>& fresh);

// What the operations of the install folder may write there now (ops::outputs), with folders.
std::set<std::filesystem::path> operation_outputs(const std::filesystem::path& root,
                                                  const std::vector<qv_config::module::Operation>& operations);

// What the operations of the install folder moved or keep there from a path no run wrote (a rename
// of a file of the user's, with what lies below it), relative to `root`: the user's still,
// wherever it landed, so a delete spares it.
std::set<std::string> moved_from_users(const std::filesystem::path& root,
                                       const std::vector<qv_config::module::Operation>& operations,
                                       const std::set<std::string>& fresh);

// Takes away every path of `candidates` (and the folders above them) that a run wrote: covered
// by `fresh`, not in `spared`, reached from `root` without a link on the way and outside any
// other install within; files and links, then the folders left empty, deepest first. A folder
// that holds anything else, a named pipe or a device stays. Returns the files and links removed,
// relative to `root`; `failed`, when given, gets the error (naming the path) of each file or link
// the system would not remove.
std::vector<std::string> remove_written(const std::filesystem::path& root,
                                        const std::set<std::filesystem::path>& candidates,
                                        const std::set<std::string>& fresh, const std::set<std::string>& spared,
                                        std::vector<std::string>* failed = nullptr);

// Before a delete takes anything: the folder's ledger, when it is this install's, keeps the
// record of `writes` and forgets what was done, so that a delete cut short is ended by a later
// run's, and a run that carries the install on first writes again what the delete took.
void begin_delete(const std::filesystem::path& root, const RunWrites& writes);

// The folder's record of placed files, when it still stands, without the files `fresh` covers
// that are gone: it names again what the installs before this one placed.
void forget_placed(const std::filesystem::path& root, const std::set<std::string>& fresh);

// Before an operation of the install folder writes: what it may write (`outputs`) is remembered
// for the sweep, and where nothing stands yet (and what it holds there comes from the package or
// from a path of the install's own) the record grows, in the ledger too, before anything is
// written.
void note_outputs(PhaseContext& ctx, const std::vector<ops::Output>& outputs);

}  // namespace qv_core::install
