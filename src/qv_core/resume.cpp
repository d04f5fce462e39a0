/*
 * Tracks how much of an install is written and stores that state as TOML inside the game folder.
 * Each finished entry adds to the totals, and once enough bytes or time have gathered,
 * checkpoint() renders the whole state as text and either hands it to a background writer or syncs
 * and writes it on the calling thread. Reading reverses this, and a file that does not parse, has
 * a wrong value kind or another schema gives no ledger instead of an error. unsaved_ links these
 * steps: it counts bytes no checkpoint has taken, and the destructor and move assignment flush
 * when it is not zero. Reading, writing and removal all first check that the path stays inside the
 * game folder.
 */
#include "qv_core/resume.h"

#include <toml++/toml.h>

#include <algorithm>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/sha256.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_core/preflight.h"
#include "qv_library/atomic.h"

namespace qv_core::resume {

namespace fs = std::filesystem;

namespace {

auto logger() { return qv_base::log::get("qv_core::resume"); }

// Stops at the maximum instead of wrapping: UINT64_MAX - 1 plus 5 gives UINT64_MAX. A wrapped
// unsaved_ could land on a small value or zero, and a checkpoint that is due would be missed.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

qv_base::Clock& clock_or_system(qv_base::Clock* c) { return c ? *c : qv_base::system_clock(); }

// The ledger lives in the game folder: a `.quorvex` that is a link to elsewhere is not used.
bool inside_game_folder(const fs::path& file) {
  // Two steps up from <game>/.quorvex/partial.toml is the game folder. A shorter path leaves
  // nothing to compare against and is accepted.
  const fs::path game_dir = file.parent_path().parent_path();
  return game_dir.empty() || qv_base::is_confined(game_dir, file);
}

}  // namespace

fs::path ledger_path(const fs::path& game_dir) { return game_dir / ".quorvex/partial.toml"; }

// Sorting makes the digest independent of the order the ids arrive in; the vector is taken by
// value so the caller's order is untouched. Repeated ids are not merged, so a duplicate changes
// the result.
std::string package_digest(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  qv_base::Sha256 h;
  for (const auto& id : ids) {
    h.update(id);
    // The separator keeps the ids "ab", "c" from hashing the same as "a", "bc".
    h.update("\n", 1);
  }
  return h.finish_hex();
}

// last_checkpoint_ stays empty here, which makes the first finished() write the file at once.
Ledger Ledger::new_ledger(const fs::path& game_dir, std::string game_id, std::string package, uint64_t total) {
  Ledger l;
  l.game_id_ = std::move(game_id);
  l.package_ = std::move(package);
  l.total_ = total;
  l.path_ = ledger_path(game_dir);
  return l;
}

Ledger::Ledger(Ledger&& o) noexcept
    : schema_version_(o.schema_version_),
      game_id_(std::move(o.game_id_)),
      package_(std::move(o.package_)),
      total_(o.total_),
      bytes_(o.bytes_),
      done_(std::move(o.done_)),
      staging_(std::move(o.staging_)),
      staging_made_(std::move(o.staging_made_)),
      fresh_(std::move(o.fresh_)),
      path_(std::move(o.path_)),
      last_checkpoint_(o.last_checkpoint_),
      unsaved_(o.unsaved_),
      clock_(o.clock_),
      before_checkpoint_(std::move(o.before_checkpoint_)),
      writer_(std::move(o.writer_)) {
  // The source must not flush in its destructor, since its progress now belongs to this object.
  // With its path cleared, a later save() on it writes nothing.
  o.unsaved_ = 0;
  o.path_.clear();
}

Ledger& Ledger::operator=(Ledger&& o) noexcept {
  // Without this check, self-assignment would run on to the last lines and wipe its own path and
  // unsaved count.
  if (this == &o) return *this;
  // The progress being replaced goes to its old path first; after the assignments below it could
  // no longer be written.
  if (unsaved_ != 0) checkpoint();
  schema_version_ = o.schema_version_;
  game_id_ = std::move(o.game_id_);
  package_ = std::move(o.package_);
  total_ = o.total_;
  bytes_ = o.bytes_;
  done_ = std::move(o.done_);
  staging_ = std::move(o.staging_);
  staging_made_ = std::move(o.staging_made_);
  fresh_ = std::move(o.fresh_);
  path_ = std::move(o.path_);
  last_checkpoint_ = o.last_checkpoint_;
  unsaved_ = o.unsaved_;
  clock_ = o.clock_;
  before_checkpoint_ = std::move(o.before_checkpoint_);
  writer_ = std::move(o.writer_);
  o.unsaved_ = 0;
  o.path_.clear();
  return *this;
}

// With a writer set this only queues the text. The writer's own destructor waits for it, once the
// last owner lets go.
Ledger::~Ledger() {
  if (unsaved_ != 0) checkpoint();
}

std::string Ledger::to_toml() const {
  std::string out;
  out += "schema_version = " + std::to_string(schema_version_) + "\n";
  out += "game_id = " + qv_base::toml_string(game_id_) + "\n";
  out += "package = " + qv_base::toml_string(package_) + "\n";
  out += "total = " + std::to_string(total_) + "\n";
  out += "bytes = " + std::to_string(bytes_) + "\n";
  out += "done = " + qv_base::toml_string_lines(done_) + "\n";
  // Optional keys are left out when empty, and the reader takes a missing key as empty, so the
  // round trip gives the same sets.
  if (!staging_.empty()) out += "staging = " + qv_base::toml_string_lines(staging_) + "\n";
  if (!staging_made_.empty()) {
    std::string made;
    for (const auto& [name, identity] : staging_made_)
      made += (made.empty() ? "" : ", ") + qv_base::toml_string(name) + " = " + qv_base::toml_string(identity);
    out += "staging_made = { " + made + " }\n";
  }
  // Too large a set is dropped whole, not cut: a partial list would look complete to a later run,
  // while a missing key reads back as no record.
  if (fresh_ && fresh_->size() <= kFreshLimit) out += "fresh = " + qv_base::toml_string_lines(*fresh_) + "\n";
  return out;
}

void Ledger::finished(const std::string& entry, uint64_t n) {
  // An entry reported twice counts its bytes once, but the call can still trigger a checkpoint
  // that has come due.
  if (done_.insert(entry).second) {
    bytes_ = sat_add(bytes_, n);
    unsaved_ = sat_add(unsaved_, n);
  }
  // The size limit is exclusive: exactly kCheckpointBytes unsaved is not yet due, one byte more
  // is.
  bool due = unsaved_ > kCheckpointBytes || !last_checkpoint_;
  if (!due) {
    const auto elapsed = clock_or_system(clock_).monotonic() - *last_checkpoint_;
    // The cast drops fractions, so 29.9 seconds counts as 29 and is not due.
    due = std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kCheckpointEvery;
  }
  if (due) checkpoint();
}

namespace {

// Writes the ledger's text at `path`; a failure is logged and returned.
qv_base::IoResult<void> write_ledger(const fs::path& path, const std::string& text) {
  // A ledger without a usable path, such as a moved-from one, reports success and writes nothing.
  if (path.empty() || !path.has_parent_path()) return {};
  const fs::path folder = path.parent_path();
  // Checked before the folder is made, so that a link cannot cause folders to appear elsewhere.
  if (!inside_game_folder(path)) {
    logger()->warn("[resume] cannot write {}: it leads out of the game folder", path.string());
    return std::unexpected(qv_base::IoError::other(path.string() + ": leads out of the game folder"));
  }
  if (auto made = qv_base::owned::make_folders(folder, path.parent_path().parent_path()); !made) {
    logger()->warn("[resume] cannot make {}: {}", folder.string(), made.error().display());
    return made;
  }
  auto r = qv_library::atomic::write_atomic(path, text);
  if (!r) logger()->warn("[resume] cannot write {}: {}", path.string(), r.error().message);
  return r;
}

constexpr std::string_view kNotSynced = "[resume] the written files could not be synced; the ledger is left as it was";

}  // namespace

CheckpointWriter::CheckpointWriter() {
  // On failure worker_ stays not joinable, which is what put() tests to decide whether it writes
  // the job itself.
  try {
    worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
  } catch (const std::system_error& e) {
    logger()->warn("[resume] no thread for the checkpoints ({}): each is written as it is taken", e.what());
  }
}

CheckpointWriter::~CheckpointWriter() {
  // The pending job is finished before the stop is requested. worker_ is declared last and so
  // destroyed first, which joins the thread while the mutex and condition variable still exist.
  wait();
  worker_.request_stop();
  cv_.notify_all();
}

void CheckpointWriter::put(std::function<bool()> sync, fs::path path, std::string text) {
  if (!worker_.joinable()) {
    write(Job{std::move(sync), std::move(path), std::move(text)});
    return;
  }
  {
    std::lock_guard lock(mu_);
    next_ = Job{std::move(sync), std::move(path), std::move(text)};
  }
  // The worker and callers of wait() sleep on the same variable; waking just one could pick a
  // waiter and leave the job lying.
  cv_.notify_all();
}

void CheckpointWriter::wait() {
  std::unique_lock lock(mu_);
  // An empty slot is not enough: the worker empties it before it writes, and busy_ covers that
  // time.
  cv_.wait(lock, [&] { return !next_ && !busy_; });
}

void CheckpointWriter::write(const Job& job) {
  // A job without a sync function is written directly.
  if (!job.sync || job.sync())
    (void)write_ledger(job.path, job.text);  // the file before stays, and it counts less as done
  else
    logger()->warn("{}", kNotSynced);
}

void CheckpointWriter::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    // Returns false only when a stop is requested and the slot is empty, so a job already put is
    // still written.
    if (!cv_.wait(lock, stop, [&] { return next_.has_value(); })) return;
    Job job = std::move(*next_);
    next_.reset();
    // Set under the same lock that emptied the slot; otherwise wait() could see neither a job nor
    // a busy worker and return too early.
    busy_ = true;
    // The sync and the write can be slow, and put() needs the lock to leave a newer job meanwhile.
    lock.unlock();
    write(job);
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void Ledger::checkpoint() {
  if (path_.has_parent_path() && path_.parent_path().has_parent_path()) {
    logger()->info("[resume] recorded {} (not synced off Linux)", preflight::format_bytes(unsaved_));
  }
  // Kept so that a failed sync on the direct path can put the count back; the size rule and the
  // destructor then try again. The checkpoint time is not put back, so the time rule waits a full
  // interval.
  const uint64_t pending = unsaved_;
  unsaved_ = 0;
  last_checkpoint_ = clock_or_system(clock_).monotonic();
  if (writer_) {
    // Taken now, written after a sync that begins later: it counts only files already written.
    writer_->put(before_checkpoint_, path_, to_toml());
    return;
  }
  if (before_checkpoint_ && !before_checkpoint_()) {
    // Saving now could count files whose data never reached the disk.
    unsaved_ = pending;
    logger()->warn("{}", kNotSynced);
    return;
  }
  (void)save();  // the file before stays, and it counts less as done than there is
}

// Writes on the calling thread without the sync hook or the writer, and leaves unsaved_ alone, so
// a due checkpoint stays due.
qv_base::IoResult<void> Ledger::save() const { return write_ledger(path_, to_toml()); }

namespace {

// A missing key is a success and leaves the caller's default in place; only a value of another
// kind or a negative number fails. The other read helpers treat missing keys the same way.
bool read_u64(const toml::table& t, std::string_view key, uint64_t& out) {
  const toml::node* n = t.get(key);
  if (!n) return true;
  const auto* i = n->as_integer();
  if (!i || i->get() < 0) return false;
  out = static_cast<uint64_t>(i->get());
  return true;
}

bool read_str(const toml::table& t, std::string_view key, std::string& out) {
  const toml::node* n = t.get(key);
  if (!n) return true;
  const auto* s = n->as_string();
  if (!s) return false;
  out = s->get();
  return true;
}

// Fails at the first item that is not a string, with the earlier ones already in `out`, so callers
// must drop the set on false.
bool read_strings(const toml::table& t, std::string_view key, std::set<std::string>& out) {
  const toml::node* n = t.get(key);
  if (!n) return true;
  const auto* arr = n->as_array();
  if (!arr) return false;
  for (const auto& item : *arr) {
    const auto* s = item.as_string();
    if (!s) return false;
    out.insert(s->get());
  }
  return true;
}

// Paths inside the game folder, each once in its normal form, and not too many.
bool fresh_paths_valid(const std::set<std::string>& paths) {
  if (paths.size() > kFreshLimit) return false;
  // One bad path rejects the whole set, since this decides what a later run may count as its own.
  return std::all_of(paths.begin(), paths.end(), [](const std::string& p) {
    if (p == ".") return true;
    const auto normal = qv_base::normal_relative_path(p);
    return normal && *normal == p && !p.empty();
  });
}

bool read_string_table(const toml::table& t, std::string_view key, std::map<std::string, std::string>& out) {
  const toml::node* n = t.get(key);
  if (!n) return true;
  const auto* table = n->as_table();
  if (!table) return false;
  for (const auto& [name, value] : *table) {
    const auto* s = value.as_string();
    if (!s) return false;
    out.emplace(std::string(name.str()), s->get());
  }
  return true;
}

}  // namespace

std::optional<Ledger> Ledger::read(const fs::path& game_dir) {
  const fs::path p = ledger_path(game_dir);
  if (!inside_game_folder(p)) return std::nullopt;
  auto read = qv_base::read_text_file(p, qv_base::kRecordFileLimit);
  if (!read) {
    // No file is the ordinary case of a folder without an unfinished install, so it is not logged.
    if (read.error().kind != qv_base::IoKind::not_found)
      logger()->warn("[resume] {} is unreadable: {}", p.string(), read.error().display());
    return std::nullopt;
  }
  const std::string text = std::move(*read);

  toml::table t;
  try {
    t = qv_base::parse_toml(text, p.string());
  } catch (const toml::parse_error& e) {
    logger()->warn("[resume] {} is unreadable: {}", p.string(), std::string(e.description()));
    return std::nullopt;
  }
  Ledger l;
  l.path_ = p;
  uint64_t schema = 1;
  // The range check must come before the narrowing below: 4294967297 would be cut to 1 and pass
  // for the known schema.
  bool ok = read_u64(t, "schema_version", schema) && schema <= UINT32_MAX && read_str(t, "game_id", l.game_id_) &&
            read_str(t, "package", l.package_) && read_u64(t, "total", l.total_) && read_u64(t, "bytes", l.bytes_);
  ok = ok && read_strings(t, "done", l.done_) && read_strings(t, "staging", l.staging_) &&
       read_string_table(t, "staging_made", l.staging_made_);
  if (!ok) {
    logger()->warn("[resume] {} is unreadable: {}", p.string(), "a key holds a value of the wrong kind");
    l.path_.clear();
    return std::nullopt;
  }
  l.schema_version_ = static_cast<uint32_t>(schema);
  if (l.schema_version_ != 1) {
    logger()->warn("[resume] {} has schema {}, which this installer does not know", p.string(), l.schema_version_);
    l.path_.clear();
    return std::nullopt;
  }
  // A record of the paths written that is damaged is not used: a later delete then takes only
  // what its own run wrote, and the ledger still carries the install on.
  if (t.contains("fresh")) {
    std::set<std::string> fresh;
    if (read_strings(t, "fresh", fresh) && fresh_paths_valid(fresh))
      l.fresh_ = std::move(fresh);
    else
      logger()->warn("[resume] {}: its record of the paths written is damaged and is not used", p.string());
  }
  return l;
}

void Ledger::clear(const fs::path& game_dir) {
  const fs::path p = ledger_path(game_dir);
  // New record files a killed run left beside the records (of a process that is gone).
  // The records folder holds nothing but this program's records.
  if (inside_game_folder(p))
    (void)qv_base::owned::remove_stale_temps(p.parent_path(), [](std::string_view) { return true; });
  std::error_code ec;
  // Looks at the entry itself without following it, so a link whose target is gone is still found
  // and removed. A missing file ends here without a message.
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return;
  if (!inside_game_folder(p)) {
    logger()->warn("[resume] cannot remove {}: it leads out of the game folder", p.string());
    return;
  }
  if (auto removed = qv_base::owned::remove_file(p, game_dir); !removed) {
    logger()->warn("[resume] cannot remove {}: {}", p.string(), removed.error().display());
    return;
  }
  logger()->info("[resume] ledger cleared");
}

}  // namespace qv_core::resume
