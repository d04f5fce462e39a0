#pragma once
// The resume ledger `.quorvex/partial.toml` of a game folder: which tar chunks and which files
// of a package have been written, so an interrupted install of the same package carries on.
// A ledger never fails its caller: problems with the file are logged and the install goes on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/io_error.h"

namespace qv_core::resume {

// Lower-case hex SHA-256 over the ids sorted byte-wise, each followed by a line feed.
std::string package_digest(std::vector<std::string> ids);

inline constexpr uint64_t kCheckpointBytes = 2147483647;  // more unsaved than this: checkpoint
inline constexpr std::chrono::seconds kCheckpointEvery{30};
// The most paths a ledger keeps of where nothing stood before its install wrote (Ledger::fresh):
// more is not kept, and a later run counts what stands there as found there.
inline constexpr size_t kFreshLimit = 100000;

// Writes a ledger's checkpoints on a thread of its own, so that the unpack does not wait for
// the sync each one needs first. Each checkpoint is the text the ledger held when it was taken,
// written only after a sync that began after it; one at a time, in order, and a newer one
// waiting replaces an older one not yet begun (it counts all the older one did). Where no thread
// can be started, each is written by the caller as it is put.
class CheckpointWriter {
 public:
  CheckpointWriter();
  ~CheckpointWriter();  // waits for the checkpoints taken
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  // `sync` puts the counted files on the disk; false leaves the file as it was.
  void put(std::function<bool()> sync, std::filesystem::path path, std::string text);
  // Until every checkpoint put so far is written or given up.
  void wait();

 private:
  struct Job {
    std::function<bool()> sync;
    std::filesystem::path path;
    std::string text;
  };
  void work(std::stop_token stop);
  static void write(const Job& job);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<Job> next_;
  bool busy_ = false;
  std::jthread worker_;  // last: it starts once the rest is made
};

class Ledger {
 public:
  // A fresh ledger for `game_dir`; nothing is written.
  static Ledger new_ledger(const std::filesystem::path& game_dir, std::string game_id, std::string package,
                           uint64_t total);
  // The ledger stored in `game_dir`, or none (no file, unreadable, another schema).
  static std::optional<Ledger> read(const std::filesystem::path& game_dir);
  // Removes the ledger file of a game folder.
  static void clear(const std::filesystem::path& game_dir);
  // The file's exact text for the stored fields.
  std::string to_toml() const;

  Ledger(Ledger&& other) noexcept;
  Ledger& operator=(Ledger&& other) noexcept;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  // Checkpoints unsaved progress.
  ~Ledger();

  bool matches(const std::string& game_id, const std::string& package) const {
    return game_id == game_id_ && package == package_;
  }
  bool is_done(const std::string& entry) const { return done_.count(entry) != 0; }
  // Records one finished entry; checkpoints on the first report, then after 30 s or 2 GiB.
  void finished(const std::string& entry, uint64_t bytes);
  // Forgets every finished entry: what they wrote is being deleted, and a run that carries the
  // install on writes it all again.
  void forget_done() {
    done_.clear();
    bytes_ = 0;
    unsaved_ = 0;
  }
  void checkpoint();
  // Writes the file now; a failure is logged and returned. The ledger is what tells a later run
  // that this one touched the folder, so the first save of a run must not fail unseen.
  qv_base::IoResult<void> save() const;

  // Monotonic time for the 30-second rule; the process clock unless set.
  void set_clock(qv_base::Clock* clock) { clock_ = clock; }
  // Runs before every checkpoint's write, so the files the ledger is about to count as done
  // are on the disk before the ledger says so. When it returns false (they could not be put
  // there) the file is left as it was and the entries stay unsaved for the next checkpoint.
  void set_before_checkpoint(std::function<bool()> fn) { before_checkpoint_ = std::move(fn); }
  // Checkpoints go to `writer` instead of being written on the calling thread.
  void set_writer(std::shared_ptr<CheckpointWriter> writer) { writer_ = std::move(writer); }

  uint32_t schema_version() const { return schema_version_; }
  const std::string& game_id() const { return game_id_; }
  const std::string& package() const { return package_; }
  uint64_t total() const { return total_; }
  uint64_t bytes() const { return bytes_; }
  const std::set<std::string>& done() const { return done_; }
  // The module folders of the game folder this install unpacks into before placement: what a
  // later install of the game may empty as this one's. Stored only when not empty.
  const std::set<std::string>& staging() const { return staging_; }
  void set_staging(std::set<std::string> folders) { staging_ = std::move(folders); }
  // Of the staging folders, those the run made itself, by name with the identity it found the
  // folder to have (`staging_identity`): only such a folder is the run's to empty or remove.
  const std::map<std::string, std::string>& staging_made() const { return staging_made_; }
  void set_staging_made(std::map<std::string, std::string> made) { staging_made_ = std::move(made); }
  // The paths of the game folder (relative, '/'-separated, "." the folder itself) at which nothing
  // stood when a run of this unfinished install first looked, before it wrote there: what stands
  // at or below one of them now, where the install writes, one of its runs wrote. None when no
  // run recorded them (a ledger of an older build, or more than kFreshLimit of them).
  const std::optional<std::set<std::string>>& fresh() const { return fresh_; }
  void set_fresh(std::optional<std::set<std::string>> paths) { fresh_ = std::move(paths); }
  const std::filesystem::path& path() const { return path_; }
  uint64_t unsaved() const { return unsaved_; }

 private:
  Ledger() = default;
  uint32_t schema_version_ = 1;
  std::string game_id_;
  std::string package_;
  uint64_t total_ = 0;
  uint64_t bytes_ = 0;
  std::set<std::string> done_;
  std::set<std::string> staging_;
  std::map<std::string, std::string> staging_made_;
  std::optional<std::set<std::string>> fresh_;
  std::filesystem::path path_;
  std::optional<std::chrono::steady_clock::time_point> last_checkpoint_;
  uint64_t unsaved_ = 0;
  qv_base::Clock* clock_ = nullptr;
  std::function<bool()> before_checkpoint_;
  std::shared_ptr<CheckpointWriter> writer_;
};

// The ledger file of a game folder.
std::filesystem::path ledger_path(const std::filesystem::path& game_dir);

}  // namespace qv_core::resume
