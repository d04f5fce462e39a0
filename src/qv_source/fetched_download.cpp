// Downloads from the share: resumable single-connection attempts and split downloads of big files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_base/write_behind.h"
#include "qv_source/fetched.h"

namespace qv_source::fetched {
namespace {

using namespace std::chrono_literals;
using qv_base::IoError;
using qv_base::UniqueFd;

constexpr std::uint64_t kMiB = 1048576;

std::shared_ptr<spdlog::logger> logger() { return qv_base::log::get(kLogTarget); }

// The process-wide download hook.
struct ListenerCell {
  std::shared_mutex mu;
  std::shared_ptr<const DownloadListener> fn;
};

ListenerCell& listener_cell() {
  static ListenerCell cell;
  return cell;
}

void tell_listener(const std::string& name, std::uint64_t done, std::uint64_t total) {
  std::shared_ptr<const DownloadListener> fn;
  {
    auto& cell = listener_cell();
    std::shared_lock lock(cell.mu);
    fn = cell.fn;
  }
  if (fn && *fn) (*fn)(name, done, total);
}

using qv_base::owned::Folder;

// The temporary file names of a download of `name` in its folder.
std::string part_name(std::string_view name) { return part_path(std::string(name)).filename().string(); }
std::string parts_name(std::string_view name) { return parts_path(std::string(name)).filename().string(); }

// A folder standing where a download's file goes is named, not taken for a full disk.
bool stands_in_the_way(const IoError& e) {
  return e.kind == qv_base::IoKind::is_directory || e.kind == qv_base::IoKind::invalid_data;
}

// The partial file's size, where the download resumes. Only a regular file of one name is ours to
// write on: anything else at its place (a link, which would lead the bytes out of the cache, a
// second name of another file, a FIFO) is removed, and the download starts anew. A folder there
// is named.
qv_base::IoResult<std::uint64_t> resume_offset(const Folder& folder, const std::string& part, std::string_view rel) {
  auto st = folder.status(part);
  if (!st) return std::unexpected(st.error());
  if (!*st) return 0;
  if (S_ISREG((*st)->st_mode) && (*st)->st_nlink == 1) return static_cast<std::uint64_t>((*st)->st_size);
  if (S_ISDIR((*st)->st_mode)) {
    return std::unexpected(IoError{qv_base::IoKind::is_directory,
                                   qv_base::utf8_lossy((folder.path() / part).string()) +
                                       ": a folder stands where the download's partial file goes",
                                   std::nullopt});
  }
  logger()->warn("{}: {} is no partial file of this download — removed, fetching from scratch", rel, part);
  (void)folder.remove(part);
  return 0;
}

bool is_success(long status) { return status >= 200 && status < 300; }

// Waits before the next attempt; false when a stop came meanwhile (looked at every 100 ms).
bool pause(const Access& access, std::chrono::milliseconds wait) {
  const TransferGuard& guard = access.transport().guard;
  if (!guard.stop) {
    access.clock().sleep(wait);
    return true;
  }
  while (wait > 0ms && !guard.stopped()) {
    const auto step = std::min<std::chrono::milliseconds>(wait, 100ms);
    access.clock().sleep(step);
    wait -= step;
  }
  return !guard.stopped();
}

HttpRequest request_for(const Access& access, std::string_view rel, std::optional<std::string> range) {
  HttpRequest req;
  req.url = access.link(rel);
  req.headers = access.headers();
  if (range) req.headers.emplace_back("Range", "bytes=" + *range);
  req.secrets = access.secrets();
  return req;
}

// The size a "Content-Range" answer names after its last "/".
std::optional<std::uint64_t> size_from_content_range(std::string_view v) {
  for (unsigned char c : v) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
  }
  auto slash = v.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view n = qv_base::trim(v.substr(slash + 1));
  if (n.starts_with('+')) n.remove_prefix(1);
  if (n.empty()) return std::nullopt;
  std::uint64_t size = 0;
  auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), size);
  if (ec != std::errc{} || ptr != n.data() + n.size()) return std::nullopt;
  return size;
}

// The first byte a "Content-Range" answer ("bytes 100-199/1000") says it carries.
std::optional<std::uint64_t> start_from_content_range(std::string_view v) {
  v = qv_base::trim(v);
  if (!qv_base::starts_with_ci_ascii(v, "bytes")) return std::nullopt;
  v = qv_base::trim_start(v.substr(5));
  auto dash = v.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::uint64_t start = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + dash, start);
  if (ec != std::errc{} || ptr != v.data() + dash) return std::nullopt;
  return start;
}

// A partial answer is written at the asked offset only when it says it starts there: bytes
// from anywhere else would be put in the wrong place.
bool starts_at(const HttpHead& head, std::uint64_t asked) {
  return head.content_range && start_from_content_range(*head.content_range) == asked;
}

// A download's bytes written to its file on a thread of its own: writing into the page cache
// costs about as much as receiving, and the transfer goes on while the bytes before it are
// written. The parts of a split download share one writer, since parallel writes to one file
// only take turns on its lock in the kernel. Each stream fills buffers of 1 MiB, a few of which
// wait at most; with no thread the bytes are written on the caller's.
class QueuedWriter {
 public:
  // Bytes written in a row from `offset` on: one attempt, or one part of a split download.
  class Stream {
   public:
    explicit Stream(std::uint64_t offset) : next_(offset), behind_(offset) {}

   private:
    friend class QueuedWriter;
    std::uint64_t next_;           // where the buffer being filled goes
    qv_base::WriteBehind behind_;  // the flush at the end then waits for little
    std::vector<char> fill_;
  };

  // `fd` stays open until finish(); `streams` sizes the queue.
  QueuedWriter(int fd, std::size_t streams) : fd_(fd), queued_(kQueued * std::max<std::size_t>(streams, 1)) {}
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;
  ~QueuedWriter() { (void)finish(); }

  // Takes the bytes; the errno of an earlier failed write, else 0.
  int put(Stream& s, std::string_view bytes) {
    while (!bytes.empty()) {
      if (s.fill_.capacity() < kBuffer) s.fill_.reserve(kBuffer);
      const std::size_t k = std::min(bytes.size(), kBuffer - s.fill_.size());
      s.fill_.insert(s.fill_.end(), bytes.data(), bytes.data() + k);
      bytes.remove_prefix(k);
      if (s.fill_.size() == kBuffer) {
        if (int err = flush(s); err != 0) return err;
      }
    }
    std::lock_guard lock(mu_);
    return error_;
  }

  // Hands over what the stream's buffer holds.
  int flush(Stream& s) {
    if (s.fill_.empty()) return error();
    Item item{&s, s.next_, std::move(s.fill_)};
    s.next_ += item.buf.size();
    s.fill_ = {};
    std::unique_lock lock(mu_);
    if (error_ == 0 && !thread_.joinable() && !no_thread_) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        no_thread_ = true;
      }
    }
    if (no_thread_) {
      if (error_ == 0) error_ = write_now(item);
      return error_;
    }
    cv_.wait(lock, [&] { return queue_.size() < queued_ || error_ != 0; });
    if (error_ != 0) return error_;
    queue_.push_back(std::move(item));
    if (!spare_.empty()) {
      s.fill_ = std::move(spare_.back());
      spare_.pop_back();
      s.fill_.clear();
    }
    lock.unlock();
    cv_.notify_all();
    return 0;
  }

  // Writes everything handed over and stops the thread; the errno of the first failure, else 0.
  int finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mu_);
        closing_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
    return error();
  }

 private:
  static constexpr std::size_t kBuffer = 1u << 20;
  static constexpr std::size_t kQueued = 4;

  struct Item {
    Stream* stream;
    std::uint64_t offset;
    std::vector<char> buf;
  };

  int error() {
    std::lock_guard lock(mu_);
    return error_;
  }

  int write_now(const Item& item) {
    if (auto wrote = qv_base::write_all_at(fd_, std::string_view(item.buf.data(), item.buf.size()), item.offset);
        !wrote)
      return wrote.error().os_error.value_or(EIO);
    item.stream->behind_.wrote(fd_, item.buf.size());
    return 0;
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      const bool failed = error_ != 0;
      lock.unlock();
      // After a failure nothing more is written, so the file ends at the last good byte.
      const int err = failed ? 0 : write_now(item);
      lock.lock();
      if (err != 0) error_ = err;
      spare_.push_back(std::move(item.buf));
      cv_.notify_all();
    }
  }

  int fd_;
  std::size_t queued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::vector<std::vector<char>> spare_;
  int error_ = 0;
  bool closing_ = false;
  bool no_thread_ = false;
  std::thread thread_;
};

// A failed attempt moved the file on by a real amount: a MiB, or the rest of the file from where
// the attempt began. Only such an attempt goes uncounted, so a share that sends a little and drops is
// given up on like one that sends nothing. Files of unknown size never move on.
// Progress is where the file on disk got past where the attempt found it: bytes a share sends
// again (a ranged request answered from byte 0) move nothing on.
bool real_progress(std::uint64_t began, std::uint64_t reached, std::uint64_t size) {
  if (size == 0 || began >= size || reached <= began) return false;
  return reached - began >= std::min(kMiB, size - began);
}

// Every attempt at a file of `size` bytes, counted or not: the ones that may fail and those that
// may each move it on by a MiB.
int attempts_in_all(std::uint64_t size) {
  return kMaxAttempts + static_cast<int>(std::min<std::uint64_t>(size / kMiB + 1, 1u << 20));
}

// One single-connection attempt's answer, written to the "часть" file.
class AttemptSink final : public BodySink {
 public:
  // `expected` (0: unknown) is the size of the whole file; without it, `most` (0: none) bounds it.
  AttemptSink(const Access& access, std::string_view rel, const Folder& folder, const std::string& part,
              std::uint64_t offset, std::uint64_t expected, std::uint64_t most, const Progress& progress)
      : access_(access),
        rel_(rel),
        folder_(folder),
        part_(part),
        offset_(offset),
        expected_(expected),
        most_(expected != 0 ? expected : most),
        progress_(progress) {}

  bool start(const HttpHead& head) override {
    head_ = head;
    if (!is_success(head.status)) return false;
    bool fresh = false;
    if (offset_ > 0 && head.status == 206) {
      if (!starts_at(head, offset_)) {
        logger()->warn("{}: the share's partial answer does not start at byte {} — refused", rel_, offset_);
        misplaced_ = true;
        return false;
      }
      logger()->info("{}: resuming from {} MB", rel_, offset_ / kMiB);
    } else {
      if (offset_ > 0) logger()->info("{}: the share refused to resume — fetching from scratch", rel_);
      offset_ = 0;
      fresh = true;
    }
    if (describes_another_size(head)) {
      wrong_size_ = true;
      return false;
    }
    // An existing partial file is opened as it is, never through a link; a fresh one is made new,
    // so nothing at its place is truncated.
    auto opened = folder_.open_write(part_, fresh);
    if (!opened) {
      open_error_ = opened.error();
      return false;
    }
    fd_ = std::move(*opened);
    done_ = offset_;
    writer_.emplace(fd_.get(), 1);
    stream_.emplace(offset_);
    total_ = head.content_length ? offset_ + *head.content_length : 0;
    last_report_ = access_.clock().monotonic();
    return true;
  }

  bool data(std::string_view bytes) override {
    if (most_ != 0 && done_ + bytes.size() > most_) {
      wrong_size_ = true;
      return false;
    }
    if (int err = writer_->put(*stream_, bytes); err != 0) {
      write_errno_ = err;
      return false;
    }
    received_ += bytes.size();
    done_ += bytes.size();
    auto now = access_.clock().monotonic();
    if (now - last_report_ >= 1s) {
      last_report_ = now;
      tell_listener(rel_, done_, total_);
      if (progress_) progress_(done_, total_);
    }
    return true;
  }

  // After the transfer: every byte taken is in the file, or write_errno() tells why not.
  void settle() {
    if (!writer_) return;
    int err = writer_->flush(*stream_);
    if (const int last = writer_->finish(); err == 0) err = last;
    if (err != 0 && write_errno_ == 0) write_errno_ = err;
  }

  const HttpHead& head() const { return head_; }
  UniqueFd& fd() { return fd_; }
  const std::optional<IoError>& open_error() const { return open_error_; }
  bool misplaced() const { return misplaced_; }
  bool wrong_size() const { return wrong_size_; }
  int write_errno() const { return write_errno_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t received() const { return received_; }
  std::uint64_t done() const { return done_; }
  std::uint64_t total() const { return total_; }

 private:
  // The answer's lengths name another file than the one the package records.
  bool describes_another_size(const HttpHead& head) const {
    if (expected_ == 0) return most_ != 0 && head.content_length && offset_ + *head.content_length > most_;
    if (head.content_length && offset_ + *head.content_length != expected_) return true;
    if (offset_ > 0 && head.content_range) {
      const auto whole = size_from_content_range(*head.content_range);
      if (whole && *whole != expected_) return true;
    }
    return false;
  }

  const Access& access_;
  std::string rel_;
  const Folder& folder_;
  const std::string& part_;
  std::uint64_t offset_;
  std::uint64_t expected_;
  std::uint64_t most_;  // no answer is kept past it
  const Progress& progress_;
  HttpHead head_;
  UniqueFd fd_;
  std::optional<IoError> open_error_;
  bool misplaced_ = false;
  bool wrong_size_ = false;
  int write_errno_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  std::chrono::steady_clock::time_point last_report_{};
  std::optional<QueuedWriter::Stream> stream_;
  std::optional<QueuedWriter> writer_;  // last: done with the file before it is closed
};

// What one attempt tells beyond its result: whether a failed one got a real amount further through
// a file of recorded size (which bounds how often that can happen), that a file of no known size
// was longer than `most`, and what stands in the way on disk when that failed it.
struct AttemptNotes {
  bool moved = false;
  bool past_most = false;
  std::optional<IoError> in_the_way;
};

std::expected<std::uint64_t, FetchError> try_once(const HttpClient& client, const Access& access, std::string_view rel,
                                                  const Folder& folder, const std::string& dest,
                                                  const Progress& progress, std::uint64_t expected, std::uint64_t most,
                                                  AttemptNotes& notes) {
  const std::string part = part_name(dest);
  notes = {};
  for (int round = 0;; ++round) {
    auto resume = resume_offset(folder, part, rel);
    if (!resume) {
      notes.in_the_way = resume.error();
      return std::unexpected(FetchError::DiskWrite);
    }
    const std::uint64_t offset = *resume;
    std::optional<std::string> range;
    if (offset > 0) range = std::to_string(offset) + "-";
    AttemptSink sink(access, rel, folder, part, offset, expected, most, progress);
    StreamOutcome out = client.stream(request_for(access, rel, range), sink);
    sink.settle();
    if (out.stopped_by_guard) return std::unexpected(FetchError::Stopped);
    if (!out.head && out.transport_error) return std::unexpected(FetchError::NoAnswer);
    long status = out.head ? out.head->status : 0;
    if (status == 416 && offset > 0 && round == 0) {
      // Nothing lies past the partial file: it belongs to another version of the file.
      logger()->info("{}: the partial file no longer fits the share — fetching from scratch", rel);
      (void)folder.remove(part);
      continue;
    }
    if (status != 0 && !is_success(status)) return std::unexpected(fetch_error_for_status(status));
    if (sink.misplaced()) return std::unexpected(FetchError::ServerError);
    if (sink.wrong_size()) {
      if (expected != 0) {
        logger()->warn("{}: the share's answer is not the {} bytes the package records — dropped", rel, expected);
      } else {
        // Not tried again: the share names no size, and no file of this kind is this long.
        logger()->warn("{}: the share's answer is longer than the {} bytes such a file may hold — dropped", rel, most);
        notes.past_most = true;
      }
      sink.fd().reset();
      (void)folder.remove(part);
      return std::unexpected(FetchError::ServerError);
    }
    if (sink.open_error()) {
      if (stands_in_the_way(*sink.open_error())) notes.in_the_way = sink.open_error();
      return std::unexpected(FetchError::DiskWrite);
    }
    if (!sink.fd()) return std::unexpected(FetchError::NoAnswer);
    if (sink.write_errno() != 0 || out.transport_error) {
      (void)::fsync(sink.fd().get());
      std::string why = sink.write_errno() != 0 ? qv_base::os_error_text(sink.write_errno()) : *out.transport_error;
      logger()->warn("{}: cut off mid-chunk ({}) — will resume from here", rel, why);
      bool full = sink.write_errno() == ENOSPC || sink.write_errno() == EDQUOT;
      notes.moved = sink.write_errno() == 0 && real_progress(offset, sink.done(), expected);
      return std::unexpected(full ? FetchError::DiskWrite : FetchError::NoAnswer);
    }
    if (progress) progress(sink.done(), sink.total());
    if (::fsync(sink.fd().get()) != 0) return std::unexpected(FetchError::DiskWrite);
    if (!sink.fd().close()) return std::unexpected(FetchError::DiskWrite);
    const auto& length = sink.head().content_length;
    if (length && sink.received() < *length) {
      logger()->warn("{}: got {} MB of {} — connection dropped, will resume from here", rel, sink.received() / kMiB,
                     *length / kMiB);
      notes.moved = real_progress(offset, sink.done(), expected);
      return std::unexpected(FetchError::NoAnswer);
    }
    if (expected != 0 && sink.done() < expected) {  // an answer without a length ended early
      logger()->warn("{}: got {} MB of {} — connection dropped, will resume from here", rel, sink.done() / kMiB,
                     expected / kMiB);
      notes.moved = real_progress(offset, sink.done(), expected);
      return std::unexpected(FetchError::NoAnswer);
    }
    if (auto renamed = folder.rename(part, dest); !renamed) {
      if (stands_in_the_way(renamed.error())) notes.in_the_way = renamed.error();
      return std::unexpected(FetchError::DiskWrite);
    }
    return sink.offset() + sink.received();
  }
}

// Stops at the head: only the status and headers of a probe matter.
class HeadOnly final : public BodySink {
 public:
  bool start(const HttpHead& h) override {
    head = h;
    return false;
  }
  bool data(std::string_view) override { return false; }
  HttpHead head;
};

// The size of the file, asked with a one-byte range; nullopt when the answer names none.
std::expected<std::optional<std::uint64_t>, FetchError> ranged_size(const HttpClient& client, const Access& access,
                                                                    std::string_view rel) {
  bool renewed = false;
  for (;;) {
    HeadOnly sink;
    StreamOutcome out = client.stream(request_for(access, rel, std::string("0-0")), sink);
    if (out.stopped_by_guard) return std::unexpected(FetchError::Stopped);
    if (!out.head) return std::unexpected(FetchError::NoAnswer);
    long status = out.head->status;
    if (!is_success(status)) {
      FetchError e = fetch_error_for_status(status);
      if (e == FetchError::Refused && !renewed) {
        renewed = true;
        if (access.renew(client)) continue;
      }
      return std::unexpected(e);
    }
    if (out.transport_error) return std::unexpected(FetchError::NoAnswer);
    if (status != 206 || !out.head->content_range) return std::optional<std::uint64_t>();
    return size_from_content_range(*out.head->content_range);
  }
}

// One part's answer, handed to the split's writer for its offsets.
class PartSink final : public BodySink {
 public:
  PartSink(QueuedWriter& writer, QueuedWriter::Stream& stream, std::uint64_t first, std::uint64_t last,
           std::uint64_t& got, std::atomic<std::uint64_t>& written)
      : writer_(writer), stream_(stream), first_(first), last_(last), got_(got), written_(written) {}

  bool start(const HttpHead& head) override {
    head_ = head;
    if (head.status != 206) return false;
    if (!starts_at(head, first_ + got_)) {
      misplaced_ = true;
      return false;
    }
    return true;
  }

  bool data(std::string_view bytes) override {
    std::uint64_t room = last_ + 1 - (first_ + got_);
    if (bytes.size() > room) bytes = bytes.substr(0, static_cast<std::size_t>(room));
    if (writer_.put(stream_, bytes) != 0) {
      disk_failed_ = true;
      return false;
    }
    got_ += bytes.size();
    written_.fetch_add(bytes.size());
    return !complete();
  }

  bool complete() const { return first_ + got_ > last_; }
  const HttpHead& head() const { return head_; }
  bool disk_failed() const { return disk_failed_; }
  bool misplaced() const { return misplaced_; }

 private:
  QueuedWriter& writer_;
  QueuedWriter::Stream& stream_;
  std::uint64_t first_;
  std::uint64_t last_;
  std::uint64_t& got_;  // handed over so far: where a new attempt resumes
  std::atomic<std::uint64_t>& written_;
  HttpHead head_;
  bool disk_failed_ = false;
  bool misplaced_ = false;
};

// `got` is what the part handed over so far, kept across calls.
std::expected<void, FetchError> fetch_part(const HttpClient& client, const Access& access, std::string_view rel,
                                           QueuedWriter& writer, QueuedWriter::Stream& stream, std::uint64_t first,
                                           std::uint64_t last, std::uint64_t& got, std::atomic<std::uint64_t>& written);

enum class SplitOutcome { NotSplit };
// The parts still missing failed on one connection too, or a stop ended the split: the end of the download.
struct SplitFailed {
  FetchError kind;
};
using SplitFail = std::variant<SplitOutcome, FetchError, SplitFailed>;

bool retried(FetchError e) { return e == FetchError::NoAnswer || e == FetchError::ServerError; }

// 1, 2, 4, 8 s after attempts 1 to 4; an attempt that got further keeps its number, so the
// wait stays at most 8 s.
std::chrono::seconds retry_wait(int attempt) {
  return std::chrono::seconds(1LL << (std::min(attempt, kMaxAttempts - 1) - 1));
}

// The split download; NotSplit when the file is too small or names no size (or another one
// than `expected`, which the single connection then refuses).
std::expected<std::uint64_t, SplitFail> fetch_split(const HttpClient& client, const Access& access,
                                                    std::string_view rel, const Folder& folder, const std::string& dest,
                                                    const Progress& progress, std::uint64_t expected,
                                                    std::uint64_t most) {
  using Fail = SplitFail;
  auto probed = ranged_size(client, access, rel);
  if (!probed) {
    if (probed.error() == FetchError::Stopped) return std::unexpected(Fail(SplitFailed{FetchError::Stopped}));
    return std::unexpected(Fail(probed.error()));
  }
  if (!*probed || **probed < kSplitThreshold) return std::unexpected(Fail(SplitOutcome::NotSplit));
  if (expected != 0 && **probed != expected) return std::unexpected(Fail(SplitOutcome::NotSplit));
  if (expected == 0 && most != 0 && **probed > most) return std::unexpected(Fail(SplitOutcome::NotSplit));
  const std::uint64_t size = **probed;
  std::uint64_t p = std::min<std::uint64_t>(size / kSplitPartMin, access.connections());
  std::uint64_t len = (size + p - 1) / p;
  struct Range {
    std::uint64_t first, last;
  };
  std::vector<Range> ranges;
  for (std::uint64_t i = 0; i < p; ++i) {
    std::uint64_t first = i * len;
    std::uint64_t end = std::min((i + 1) * len, size);
    if (first < end) ranges.push_back({first, end - 1});
  }
  logger()->info("{}: {} MB over {} connections", rel, size / kMiB, ranges.size());

  const std::string file = parts_name(dest);
  auto opened = folder.open_write(file, true);
  UniqueFd fd = opened ? std::move(*opened) : UniqueFd();
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return std::unexpected(Fail(FetchError::DiskWrite));
  std::vector<QueuedWriter::Stream> streams;
  for (const Range& r : ranges) streams.emplace_back(r.first);
  std::optional<QueuedWriter> writer(std::in_place, fd.get(), ranges.size());

  std::atomic<std::uint64_t> written{0};
  std::vector<std::uint64_t> got(ranges.size(), 0);
  std::vector<char> finished_part(ranges.size(), 0);  // one byte each: parts set theirs from their own threads
  // Runs the parts not finished yet, each on a thread of its own or all in turn on one,
  // reporting progress meanwhile; the first failure in part order, none when all are done.
  auto run_parts = [&](bool one_connection) -> std::optional<FetchError> {
    std::vector<std::vector<std::size_t>> lanes;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (finished_part[i]) continue;
      if (one_connection && !lanes.empty()) {
        lanes.back().push_back(i);
      } else {
        lanes.push_back({i});
      }
    }
    std::vector<std::expected<void, FetchError>> results(ranges.size());
    std::mutex mu;
    std::condition_variable cv;
    std::size_t ended = 0;
    std::vector<std::thread> threads;
    threads.reserve(lanes.size());
    for (const auto& lane : lanes) {
      try {
        threads.emplace_back([&, lane] {
          for (std::size_t i : lane) {
            results[i] =
                fetch_part(client, access, rel, *writer, streams[i], ranges[i].first, ranges[i].last, got[i], written);
            if (!results[i]) break;  // the share fails: the rest of the lane waits for the caller
            finished_part[i] = 1;
          }
          std::lock_guard lock(mu);
          ++ended;
          cv.notify_all();
        });
      } catch (const std::system_error&) {
        // No thread for this lane: it counts as ended and failed, so the wait still ends.
        results[lane.front()] = std::unexpected(FetchError::NoAnswer);
        std::lock_guard lock(mu);
        ++ended;
      }
    }
    {
      std::unique_lock lock(mu);
      while (ended < lanes.size()) {
        cv.wait_for(lock, 250ms, [&] { return ended >= lanes.size(); });
        if (ended >= lanes.size()) break;
        lock.unlock();
        std::uint64_t now = written.load();
        tell_listener(std::string(rel), now, size);
        if (progress) progress(now, size);
        lock.lock();
      }
    }
    for (auto& t : threads) t.join();
    for (const auto& lane : lanes) {
      for (std::size_t i : lane) {
        if (!finished_part[i]) return results[i] ? FetchError::NoAnswer : results[i].error();
      }
    }
    return std::nullopt;
  };
  const std::optional<FetchError> failure = run_parts(false);
  const FetchError kind = failure.value_or(FetchError::NoAnswer);
  bool failed = failure.has_value();
  if (failed && retried(kind)) {
    // What the parts finished stays; one connection fetches what is missing.
    logger()->warn("{}: split download failed ({}) — one connection", rel, fetch_error_text(kind));
    if (auto again = run_parts(true)) {
      (void)writer->finish();
      return std::unexpected(Fail(SplitFailed{*again}));
    }
    failed = false;
  }
  const int write_errno = writer->finish();
  writer.reset();
  if (failed && kind == FetchError::Stopped) return std::unexpected(Fail(SplitFailed{kind}));
  if (failed) return std::unexpected(Fail(kind));
  if (write_errno != 0 || ::fsync(fd.get()) != 0 || !fd.close()) return std::unexpected(Fail(FetchError::DiskWrite));
  if (!folder.rename(file, dest)) return std::unexpected(Fail(FetchError::DiskWrite));
  // A single-connection partial of an earlier attempt is no resume point for a finished file.
  (void)folder.remove(part_name(dest));
  if (progress) progress(size, size);
  return size;
}

IoError failed(FetchError e, std::string_view rel) {
  IoError error = IoError::other(std::string(fetch_error_text(e)) + ": " + std::string(rel));
  if (e == FetchError::Stopped) error.kind = qv_base::IoKind::interrupted;
  return error;
}

}  // namespace

std::string_view fetch_error_text(FetchError e) {
  switch (e) {
    case FetchError::NoAnswer:
      return "раздача не отвечает — проверьте интернет";
    case FetchError::Refused:
      return "раздача не приняла доступ — он мог смениться";
    case FetchError::Gone:
      return "игра сейчас недоступна на раздаче — её закрыли или пакет обновился";
    case FetchError::ServerError:
      return "раздача отвечает ошибкой";
    case FetchError::DiskWrite:
      return "не записалось на диск — возможно, кончилось место";
    case FetchError::Stopped:
      return "загрузку остановили";
  }
  return "раздача отвечает ошибкой";
}

FetchError fetch_error_for_status(long status) {
  switch (status) {
    case 401:
    case 403:
      return FetchError::Refused;
    case 404:
    case 410:
      return FetchError::Gone;
    default:
      return FetchError::ServerError;
  }
}

std::filesystem::path part_path(const std::filesystem::path& dest) {
  auto p = dest;
  p.replace_extension("часть");
  return p;
}

std::filesystem::path parts_path(const std::filesystem::path& dest) {
  auto p = dest;
  p.replace_extension("части");
  return p;
}

void listen(std::optional<DownloadListener> listener) {
  std::shared_ptr<const DownloadListener> fn;
  if (listener) fn = std::make_shared<const DownloadListener>(std::move(*listener));
  auto& cell = listener_cell();
  std::unique_lock lock(cell.mu);
  cell.fn.swap(fn);
  // A report already running keeps its own reference to the old hook.
}

namespace {

// A part's bytes go through `writer` as `stream`, which starts at `first` and outlives the
// writer's work; everything it took is handed over when this returns.
std::expected<void, FetchError> fetch_part(const HttpClient& client, const Access& access, std::string_view rel,
                                           QueuedWriter& writer, QueuedWriter::Stream& stream, std::uint64_t first,
                                           std::uint64_t last, std::uint64_t& got,
                                           std::atomic<std::uint64_t>& written) {
  auto result = [&](std::expected<void, FetchError> r) -> std::expected<void, FetchError> {
    if (writer.flush(stream) != 0 && r) return std::unexpected(FetchError::DiskWrite);
    return r;
  };
  bool renewed = false;
  // Attempts that got further through the range do not count against the limit; all of them
  // together are bounded as well.
  const int in_all = attempts_in_all(last + 1 - first);
  for (int attempt = 1, tries = 1;; ++tries) {
    const std::string noted = access.token();
    const std::uint64_t before = got;
    PartSink sink(writer, stream, first, last, got, written);
    std::string range = std::to_string(first + got) + "-" + std::to_string(last);
    StreamOutcome out = client.stream(request_for(access, rel, range), sink);
    FetchError kind;
    if (sink.complete()) return result({});
    if (out.stopped_by_guard) return result(std::unexpected(FetchError::Stopped));
    if (!out.head) {
      kind = FetchError::NoAnswer;
    } else if (!is_success(out.head->status)) {
      kind = fetch_error_for_status(out.head->status);
    } else if (out.head->status != 206) {
      kind = FetchError::ServerError;
    } else if (sink.misplaced()) {
      logger()->warn("{}: the share's partial answer does not start at byte {} — refused", rel, first + got);
      kind = FetchError::ServerError;
    } else if (sink.disk_failed()) {
      kind = FetchError::DiskWrite;
    } else {
      kind = FetchError::NoAnswer;  // transport failure or an early end of the body
    }
    const bool moved = kind == FetchError::NoAnswer && real_progress(before, got, last + 1 - first);
    if ((attempt >= kMaxAttempts && !moved) || tries >= in_all) return result(std::unexpected(kind));
    if (kind == FetchError::Refused) {
      ++attempt;
      if (access.token() != noted) continue;  // another part renewed it meanwhile
      if (renewed) return result(std::unexpected(kind));
      renewed = true;
      if (access.renew(client) || access.token() != noted) continue;
      return result(std::unexpected(kind));
    }
    if (retried(kind)) {
      if (!pause(access, retry_wait(attempt))) return result(std::unexpected(FetchError::Stopped));
      if (!moved) ++attempt;
      continue;
    }
    return result(std::unexpected(kind));
  }
}

}  // namespace

qv_base::IoResult<std::uint64_t> fetch_watching(const Access& access, std::string_view rel,
                                                const std::filesystem::path& dest, const Progress& progress,
                                                std::uint64_t size, std::uint64_t most) {
  QV_TRY(check_share_address(access.base()));
  std::error_code ec;
  if (dest.has_parent_path()) {
    std::filesystem::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
  }
  const std::string name = dest.filename().string();
  if (name.empty()) return std::unexpected(IoError::other("no file name to download to: " + std::string(rel)));
  const Folder folder = QV_TRY(Folder::open(dest.has_parent_path() ? dest.parent_path() : std::filesystem::path(".")));
  return fetch_watching(access, rel, folder, name, progress, size, most);
}

qv_base::IoResult<std::uint64_t> fetch_watching(const Access& access, std::string_view rel, const Folder& folder,
                                                std::string_view name, const Progress& progress, std::uint64_t size,
                                                std::uint64_t most) {
  QV_TRY(check_share_address(access.base()));
  const std::string dest(name);
  HttpClient client(std::chrono::seconds(1800), std::chrono::seconds(30), access.transport().ca_file,
                    access.transport().timed_guard());

  if (access.connections() > 1) {
    auto split = fetch_split(client, access, rel, folder, dest, progress, size, most);
    if (split) return *split;
    if (const auto* end = std::get_if<SplitFailed>(&split.error())) {
      (void)folder.remove(parts_name(dest));
      return std::unexpected(failed(end->kind, rel));
    }
    if (const auto* kind = std::get_if<FetchError>(&split.error())) {
      (void)folder.remove(parts_name(dest));
      logger()->warn("{}: split download failed ({}) — one connection", rel, fetch_error_text(*kind));
    }
  }

  bool renewed = false;
  // `counted` numbers the attempts against the limit: one that got further does not count.
  int counted = 1;
  for (int attempt = 1;; ++attempt) {
    AttemptNotes notes;
    auto got = try_once(client, access, rel, folder, dest, progress, size, most, notes);
    if (got) {
      if (attempt > 1) logger()->info("{}: fetched on attempt {}", rel, attempt);
      return *got;
    }
    FetchError kind = got.error();
    // Something of someone else's stands where the file goes: named, not taken for a full disk.
    if (notes.in_the_way) return std::unexpected(std::move(*notes.in_the_way));
    if (notes.past_most) return std::unexpected(failed(kind, rel));
    if (attempt >= attempts_in_all(size)) {
      logger()->warn("{}: {} — {} attempts in all, giving up", rel, fetch_error_text(kind), attempt);
      return std::unexpected(failed(kind, rel));
    }
    if (counted < kMaxAttempts && kind == FetchError::Refused && !renewed) {
      renewed = true;
      ++counted;
      if (access.renew(client)) continue;
      return std::unexpected(failed(kind, rel));
    }
    if ((counted < kMaxAttempts || notes.moved) && retried(kind)) {
      const std::chrono::seconds wait = retry_wait(counted);
      logger()->warn("{}: {} — attempt {} of {}, waiting {} s", rel, fetch_error_text(kind), counted, kMaxAttempts,
                     wait.count());
      if (!pause(access, wait)) return std::unexpected(failed(FetchError::Stopped, rel));
      if (!notes.moved) ++counted;
      continue;
    }
    return std::unexpected(failed(kind, rel));
  }
}

qv_base::IoResult<std::uint64_t> fetch(const Access& access, std::string_view rel, const std::filesystem::path& dest) {
  return fetch_watching(access, rel, dest, [](std::uint64_t, std::uint64_t) {});
}

}  // namespace qv_source::fetched
