/*
 * Turns scanned files into compressed chunks on several threads and hands them over in the order
 * of the plan. A planner lists the jobs; run() starts workers that take them in order, and
 * make_chunk opens the files, passes their bytes through a Feeder into one zstd frame and has a
 * Sink hash, count and write the result. Control lets the jobs read one at a time, in job order,
 * while the frames of earlier jobs are still being finished. The calling thread waits for the
 * results in turn and delivers them, so state touched only by a delivery callback needs no lock.
 * The first failure in job order ends the run and cancels the rest.
 */
#include "qv_selfextract/pack_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "qv_base/fd.h"
#include "qv_base/sha256.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_qvpack/file.h"
#include "qv_selfextract/pack_compress.h"
#include "qv_selfextract/pack_tar.h"

namespace qv_selfextract::pack::pipeline {

using qv_base::IoError;
using qv_base::IoResult;
using qv_qvpack::File;

// Shared by the piece jobs of one file. `m` guards `turn` and `broken`; `whole` has no lock of its
// own because only the piece whose turn it is touches it.
struct SplitState {
  std::mutex m;
  std::condition_variable cv;
  size_t turn = 0;      // the piece whose bytes go into the digest next
  bool broken = false;  // a piece failed: the digest is incomplete
  qv_base::Sha256 whole;
  std::vector<std::string> ids;  // the pieces handed over so far (caller's thread only)
};

std::shared_ptr<SplitState> new_split() { return std::make_shared<SplitState>(); }

void MemoryOutput::expect(uint64_t bound) {
  // Reserved once so the bytes never move; only written pages are touched.
  if (bound <= std::numeric_limits<size_t>::max()) bytes.reserve(static_cast<size_t>(bound));
}

IoResult<void> MemoryOutput::write(std::span<const uint8_t> b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return {};
}

IoResult<void> MemoryOutput::rewind() {
  // Clearing keeps the capacity, so the room reserved by expect() serves the second attempt too.
  bytes.clear();
  return {};
}

namespace {

IoError changed(const FileEntry& f, std::string_view what) {
  return naming(f, IoError::invalid_data("changed since the scan: " + std::string(what)));
}

}  // namespace

// Puts the path in front of the message and leaves the kind alone, so callers can still tell
// errors apart by kind.
IoError naming(const FileEntry& file, IoError error) {
  error.message = file.abs_path.string() + ": " + error.message;
  return error;
}

IoResult<File> open_scanned(const FileEntry& f) {
  // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP. O_NONBLOCK keeps
  // a FIFO without a writer from blocking the open, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  qv_base::UniqueFd fd(::open(f.abs_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // Copied at once, because later calls may change errno.
    const int err = errno;
    if (err == ELOOP) return std::unexpected(changed(f, "it is a symbolic link now"));
    return std::unexpected(naming(f, IoError::from_errno(err)));
  }
  struct stat st;
  // Looks at the open descriptor, not the path, so the checks below hold for the very file that
  // will be read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(naming(f, IoError::from_errno(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(changed(f, "it is a folder now"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(changed(f, "it is no regular file now"));
  // An entry with device and inode both 0 carries no identity, so there is nothing to compare.
  if ((f.device != 0 || f.inode != 0) &&
      (static_cast<uint64_t>(st.st_dev) != f.device || static_cast<uint64_t>(st.st_ino) != f.inode)) {
    return std::unexpected(changed(f, "another file is in its place"));
  }
  return File(std::move(fd));
}

namespace {

// Size of the staging buffer and of the blocks read by medium_in_memory. As flush() looks for
// cancellation, it also sets how much input a job gathers between two looks.
constexpr size_t kStage = 1u << 20;

IoError cancelled() { return IoError::other("chunk making cancelled"); }

// Stays at the maximum instead of wrapping, so a sum that is too large still compares as too
// large.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// One job's part in its run: waits for the turn to read, and passes it on when the job's input
// is read (or the job ends).
class Control {
 public:
  // Blocks until the jobs before this one are done reading. That cannot wait forever in run(),
  // which starts jobs in index order: the earlier ones are running or over, and each passes the
  // turn on at the latest in its destructor. Without a run there is no waiting.
  Control(RunControl* run, size_t index) : run_(run), index_(index) {
    if (!run_) return;
    std::unique_lock lk(run_->m);
    run_->cv.wait(lk, [&] { return run_->reading == index_; });
  }
  ~Control() { done_reading(); }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Relaxed order is enough: the flag only says stop, and no other data is read on the strength of
  // it.
  bool cancelled() const { return run_ && run_->cancel.load(std::memory_order_relaxed); }
  CompressorPool* contexts() const { return run_ ? &run_->contexts : nullptr; }
  std::optional<uint32_t> frame_workers() const { return run_ ? run_->frame_workers : std::nullopt; }
  void done_reading() {
    // The turn may be passed once only. Suppose job 0 passes it early and job 1 then sets
    // `reading` to 2: a second pass by job 0's destructor would set it back to 1, and job 2 could
    // miss its turn.
    if (!run_ || passed_) return;
    passed_ = true;
    {
      std::lock_guard lk(run_->m);
      run_->reading = index_ + 1;
    }
    run_->cv.notify_all();
  }

 private:
  RunControl* run_;
  size_t index_;
  bool passed_ = false;
};

// Compressed bytes on their way out: hashed, counted and written. For a big chunk that work runs
// on a thread of its own, beside the reading and compressing.
class Sink {
 public:
  Sink(ChunkOutput& out, uint64_t raw_size) : out_(out), async_(raw_size >= kAsyncFrom) {}
  // Needed on early returns: destroying a std::thread that is still joinable ends the program.
  ~Sink() { (void)finish(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  IoResult<void> operator()(std::span<const uint8_t> b) {
    if (!async_) return put(b);
    std::unique_lock lk(m_);
    // The thread starts with the first bytes, so a chunk that fails before any come out never has
    // one.
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // Nothing has been queued yet, so going on without a thread keeps the bytes in order.
        async_ = false;
        lk.unlock();
        return put(b);
      }
    }
    // At most four buffers wait, which bounds the memory when writing is slower than compressing.
    // An error ends the wait too; it belongs to bytes handed over earlier and is reported by this
    // call or by finish().
    cv_.wait(lk, [&] { return queue_.size() < kQueued || error_; });
    if (error_) return std::unexpected(*error_);
    std::vector<uint8_t> buf;
    if (!spare_.empty()) {
      buf = std::move(spare_.back());
      spare_.pop_back();
    }
    // Copied, because the span points into the compressor's buffer, which is reused as soon as
    // this returns. Buffers already written come back through `spare_`, so their memory is used
    // again.
    buf.assign(b.begin(), b.end());
    queue_.push_back(std::move(buf));
    lk.unlock();
    cv_.notify_all();
    return {};
  }

  // Waits for everything handed over to be written.
  IoResult<void> finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lk(m_);
        closing_ = true;
      }
      cv_.notify_all();
      thread_.join();
      // Lowered so that a new thread can be started after restart(). With the old one joined, the
      // members can be read here without the lock.
      closing_ = false;
    }
    if (error_) return std::unexpected(*error_);
    return {};
  }

  IoResult<void> restart() {
    // The writer thread must have stopped before the digest, the count and the output are reset,
    // as it uses all three.
    QV_TRY(finish());
    sha_ = qv_base::Sha256();
    written_ = 0;
    return out_.rewind();
  }

  // After finish().
  void name(ChunkFacts& facts) {
    // The digest is that of the compressed bytes. The id is its first 16 hex digits, or 64 bits,
    // so two different chunks could share an id; the code that collects chunks therefore compares
    // the full digests.
    facts.sha256 = sha_.finish_hex();
    facts.id = facts.sha256.substr(0, 16);
    facts.size_compressed = written_;
  }

 private:
  static constexpr uint64_t kAsyncFrom = 4u << 20;
  static constexpr size_t kQueued = 4;

  IoResult<void> put(std::span<const uint8_t> b) {
    sha_.update(b.data(), b.size());
    written_ += b.size();
    return out_.write(b);
  }

  void run() {
    for (;;) {
      std::vector<uint8_t> buf;
      bool failed;
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !queue_.empty() || closing_; });
        // Reached with an empty queue only when closing, so buffers still queued at that moment
        // are written first.
        if (queue_.empty()) return;
        buf = std::move(queue_.front());
        queue_.pop_front();
        failed = error_.has_value();
      }
      IoResult<void> r;
      // After an error the loop goes on taking buffers without writing them, so the queue still
      // empties and finish() can join. Hashing and writing happen outside the lock, which lets the
      // compressor queue more meanwhile.
      if (!failed) r = put(buf);
      {
        std::lock_guard lk(m_);
        if (!r && !error_) error_ = r.error();
        spare_.push_back(std::move(buf));
      }
      cv_.notify_all();
    }
  }

  ChunkOutput& out_;
  bool async_;
  qv_base::Sha256 sha_;
  uint64_t written_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  std::optional<IoError> error_;
  bool closing_ = false;
  std::thread thread_;
};

// Gathers raw chunk bytes in a staging buffer and feeds the compressor a buffer at a time.
class Feeder {
 public:
  // Keeps references to the compressor, the sink and the control, so they have to outlive it.
  Feeder(FrameCompressor& z, Sink& sink, Control& ctl)
      : z_(z), out_([&sink](std::span<const uint8_t> b) { return sink(b); }), ctl_(ctl), buf_(kStage) {}

  IoResult<void> put(std::span<const uint8_t> b) {
    while (!b.empty()) {
      // A full buffer is flushed only when another byte needs room. The last one is thus
      // compressed in finish(), after the turn to read was passed on.
      if (used_ == buf_.size()) QV_TRY(flush());
      const size_t k = std::min(b.size(), buf_.size() - used_);
      std::copy_n(b.data(), k, buf_.data() + used_);
      used_ += k;
      b = b.subspan(k);
    }
    return {};
  }

  IoResult<void> zeros(uint64_t n) {
    while (n > 0) {
      if (used_ == buf_.size()) QV_TRY(flush());
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf_.size() - used_));
      std::fill_n(buf_.data() + used_, k, uint8_t{0});
      used_ += k;
      n -= k;
    }
    return {};
  }

  // Exactly `n` bytes of `f` (the open `entry`) from where it stands, read straight into the
  // staging buffer; a failed read names the file.
  IoResult<void> read(File& f, const FileEntry& entry, uint64_t n, qv_base::Sha256* raw) {
    while (n > 0) {
      if (used_ == buf_.size()) QV_TRY(flush());
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf_.size() - used_));
      if (auto r = f.read_exact(std::span<uint8_t>(buf_.data() + used_, k)); !r)
        return std::unexpected(naming(entry, r.error()));
      // Hashes the raw bytes before compression; the caller passes null when it needs no digest of
      // the file.
      if (raw) raw->update(buf_.data() + used_, k);
      used_ += k;
      n -= k;
    }
    return {};
  }

  IoResult<void> flush() {
    // Cancellation shows up here as an ordinary error, which unwinds the job and drops its output.
    if (ctl_.cancelled()) return std::unexpected(cancelled());
    if (used_ == 0) return {};
    auto r = z_.feed(std::span<const uint8_t>(buf_.data(), used_), out_);
    used_ = 0;
    return r;
  }

  // Feeds the rest and ends the frame; the next job may read meanwhile.
  IoResult<void> finish() {
    // The whole input lies in memory or in zstd by now, so the next job can read while this one
    // compresses.
    ctl_.done_reading();
    QV_TRY(flush());
    return z_.finish(out_);
  }

 private:
  FrameCompressor& z_;
  FrameCompressor::Out out_;
  Control& ctl_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
};

// Makes one tar of all the job's files. The total has to be known before the first byte, so it is
// worked out from the scanned sizes; what is fed for a file (headers, content, padding) must add
// up to its entry_length, or the compressor refuses the frame.
IoResult<MadeChunk> make_tar(const ChunkJob& job, int32_t level, std::unique_ptr<ChunkOutput> out, Control& ctl) {
  uint64_t total = kTarEndLength;
  for (const FileEntry* f : job.files) total = saturating_add(total, entry_length(f->rel_path, f->size));
  auto z = QV_TRY(FrameCompressor::start(total, level, ctl.contexts(), ctl.frame_workers()));
  // The cap makes the cast lossless and leaves ZSTD_compressBound room to add its margin without
  // wrapping.
  out->expect(
      ZSTD_compressBound(static_cast<size_t>(std::min<uint64_t>(total, std::numeric_limits<size_t>::max() / 2))));
  Sink sink(*out, total);
  Feeder feeder(z, sink, ctl);
  MadeChunk made;
  made.facts.files.reserve(job.files.size());
  for (const FileEntry* f : job.files) {
    auto opened = QV_TRY(open_scanned(*f));
    // The mode comes from the open file but the size from the scan, since the total already counts
    // on that size. A file that has become shorter makes the read below fail.
    const std::vector<uint8_t> head = entry_headers(f->rel_path, mode_of_open(opened.fd()), f->size);
    QV_TRY(feeder.put(head));
    QV_TRY(feeder.read(opened, *f, f->size, nullptr));
    QV_TRY(feeder.zeros(entry_padding(f->size)));
    made.facts.files.push_back(f->rel_path);
  }
  QV_TRY(feeder.zeros(kTarEndLength));
  QV_TRY(feeder.finish());
  // Order matters here: the feeder pushes out the end of the frame, the sink waits until it is
  // written, closing reports late errors, and only then is the digest final.
  QV_TRY(sink.finish());
  QV_TRY(out->close());
  sink.name(made.facts);
  made.facts.size_decompressed = total;
  made.facts.container = ChunkContainer::Tar;
  made.output = std::move(out);
  return made;
}

// The whole file as it is now, read into memory: for a file whose length is not the scanned one.
IoResult<uint64_t> medium_in_memory(File& f, const FileEntry& entry, int32_t level, Sink& sink, Control& ctl) {
  std::vector<uint8_t> data;
  auto read = [&]() -> IoResult<void> {
    // The streaming attempt may have moved the position, so reading starts again from the front.
    QV_TRY(f.seek(0));
    std::vector<uint8_t> block(kStage);
    while (const size_t n = QV_TRY(qv_base::read_some(f.fd(), reinterpret_cast<char*>(block.data()), block.size())))
      data.insert(data.end(), block.data(), block.data() + n);
    return {};
  };
  if (auto r = read(); !r) return std::unexpected(naming(entry, r.error()));
  // The real length is known only now, and the compressor has to be promised it in advance. The
  // sink must hold nothing at this point: it is either unused or was restarted.
  auto z = QV_TRY(FrameCompressor::start(data.size(), level, ctl.contexts(), ctl.frame_workers()));
  Feeder feeder(z, sink, ctl);
  QV_TRY(feeder.put(data));
  QV_TRY(feeder.finish());
  return data.size();
}

// Streams a file into its own chunk when it still has its scanned length, and otherwise falls back
// to reading it whole. The streaming attempt can find out late that the length changed, so what it
// wrote has to be undone.
IoResult<MadeChunk> make_medium(const ChunkJob& job, int32_t level, std::unique_ptr<ChunkOutput> out, Control& ctl) {
  const FileEntry& file = *job.files.front();
  auto opened = QV_TRY(open_scanned(file));
  Sink sink(*out, file.size);
  MadeChunk made;
  std::optional<uint64_t> got;
  struct stat st;
  if (::fstat(opened.fd(), &st) == 0 && static_cast<uint64_t>(st.st_size) == file.size) {
    // The usual case: the file still has its scanned length and streams through.
    out->expect(ZSTD_compressBound(static_cast<size_t>(file.size)));
    auto z = QV_TRY(FrameCompressor::start(file.size, level, ctl.contexts(), ctl.frame_workers()));
    Feeder feeder(z, sink, ctl);
    auto r = feeder.read(opened, file, file.size, nullptr);
    // Only an early end means that the file shrank and is worth a second attempt; other read
    // errors end the job.
    if (!r && r.error().kind != qv_base::IoKind::unexpected_eof) return std::unexpected(r.error());
    bool same = r.has_value();
    if (same) {
      // Tries to read one byte past the scanned length. For a file scanned at 100 bytes that has
      // 101 by now, the read above takes 100 and this one gets a byte, so the file is read anew
      // instead of being cut off.
      char probe;
      auto probed = qv_base::read_some(opened.fd(), &probe, 1);
      if (!probed) return std::unexpected(naming(file, probed.error()));
      same = *probed == 0;
    }
    if (same) {
      QV_TRY(feeder.finish());
      got = file.size;
    } else {
      // Parts of the abandoned frame may already be in the output. The turn to read is still held,
      // because feeder.finish() was not called.
      QV_TRY(sink.restart());
    }
  }
  if (!got) got = QV_TRY(medium_in_memory(opened, file, level, sink, ctl));
  QV_TRY(sink.finish());
  QV_TRY(out->close());
  sink.name(made.facts);
  made.facts.files = {file.rel_path};
  made.facts.size_decompressed = *got;
  made.facts.container = ChunkContainer::Raw;
  made.unix_mode = unusual_mode(mode_of_open(opened.fd()));
  made.output = std::move(out);
  return made;
}

// Holds a split file's digest for one piece; passes it on to the next piece when dropped.
class Turn {
 public:
  // Waits until the earlier pieces have put their bytes into the file's digest, which has to see
  // them in file order.
  Turn(SplitState& s, size_t piece) : s_(s), piece_(piece) {
    std::unique_lock lk(s_.m);
    s_.cv.wait(lk, [&] { return s_.turn == piece_; });
  }
  // A piece that is dropped before it succeeds marks the split as broken but still moves the turn
  // on; otherwise the pieces after it would wait forever.
  ~Turn() { pass(false); }
  // Needs no lock: the flag is written only by the piece that holds the turn, and taking the turn
  // went through the mutex.
  bool broken() const { return s_.broken; }
  void pass(bool ok) {
    if (passed_) return;
    passed_ = true;
    {
      std::lock_guard lk(s_.m);
      if (!ok) s_.broken = true;
      s_.turn = piece_ + 1;
    }
    s_.cv.notify_all();
  }

 private:
  SplitState& s_;
  size_t piece_;
  bool passed_ = false;
};

// Takes the output as a result that may be an error, so that the turn is taken before the error is
// looked at. If opening the output ended the job earlier, the turn would never move on and later
// pieces would hang.
IoResult<MadeChunk> make_piece(const ChunkJob& job, int32_t level, IoResult<std::unique_ptr<ChunkOutput>> out,
                               Control& ctl) {
  const FileEntry& file = *job.files.front();
  Turn turn(*job.split, job.piece);
  auto output = QV_TRY(std::move(out));
  if (turn.broken()) return std::unexpected(naming(file, IoError::other("an earlier piece failed")));
  auto opened = QV_TRY(open_scanned(file));
  if (auto r = opened.seek(job.offset); !r) return std::unexpected(naming(file, r.error()));
  auto z = QV_TRY(FrameCompressor::start(job.length, level, ctl.contexts(), ctl.frame_workers()));
  output->expect(ZSTD_compressBound(static_cast<size_t>(job.length)));
  Sink sink(*output, job.length);
  Feeder feeder(z, sink, ctl);
  // Compresses the piece and adds its raw bytes to the digest of the whole file in the same pass.
  QV_TRY(feeder.read(opened, file, job.length, &job.split->whole));
  MadeChunk made;
  if (job.last_piece) {
    // The earlier pieces have all been hashed by now, so this is the digest of the complete file.
    // It must be taken before the turn is passed.
    made.whole_sha256 = job.split->whole.finish_hex();
    made.unix_mode = unusual_mode(mode_of_open(opened.fd()));
  }
  turn.pass(true);  // the next piece may read while this one's frame is finished
  QV_TRY(feeder.finish());
  QV_TRY(sink.finish());
  QV_TRY(output->close());
  sink.name(made.facts);
  made.facts.size_decompressed = job.length;
  made.facts.container = ChunkContainer::Raw;
  made.output = std::move(output);
  return made;
}

}  // namespace

IoResult<MadeChunk> make_chunk(const ChunkJob& job, int32_t level, IoResult<std::unique_ptr<ChunkOutput>> out,
                               RunControl* run, size_t index) {
  // Created before the job does anything, so every way out of the switch, refused jobs included,
  // passes the turn to read on to the next job.
  Control ctl(run, index);
  switch (job.kind) {
    case ChunkJob::Kind::Piece:
      return make_piece(job, level, std::move(out), ctl);
    case ChunkJob::Kind::Refused:
      return std::unexpected(job.refusal);
    case ChunkJob::Kind::Tar:
      return make_tar(job, level, QV_TRY(std::move(out)), ctl);
    case ChunkJob::Kind::Medium:
      return make_medium(job, level, QV_TRY(std::move(out)), ctl);
  }
  return std::unexpected(IoError::other("unknown chunk job"));
}

// Only a MemoryOutput has bytes to move into the record; with another kind of output `compressed`
// stays empty. The digest of a split file and the unusual mode are not carried over.
ChunkRecord to_record(MadeChunk made) {
  ChunkRecord rec;
  rec.id = std::move(made.facts.id);
  rec.sha256 = std::move(made.facts.sha256);
  rec.files = std::move(made.facts.files);
  rec.size_decompressed = made.facts.size_decompressed;
  rec.container = made.facts.container;
  if (auto* mem = dynamic_cast<MemoryOutput*>(made.output.get())) rec.compressed = std::move(mem->bytes);
  return rec;
}

Parallelism parallel_chunks() {
  const uint64_t cpus = std::thread::hardware_concurrency();
  // With 16 processors and 8 workers, 16 / 8 + 1 gives 3 chunks at once, and each frame gets 8 / 3
  // = 2 workers. With 1 worker there is a single chunk at a time. No frame count in the result
  // means that FrameCompressor::start() asks zstd_worker_count() itself.
  const uint64_t workers = zstd_worker_count();
  // Worker count 0 asks for compression on the calling threads, where a frame needs a few MiB.
  if (workers == 0) return {2, std::nullopt};
  // A multi-threaded context holds job buffers for each of its workers (about a hundred MiB at
  // eight), and a kept context keeps them. Frames in flight share the configured workers, so
  // together they hold what one context of that count holds; one more frame than the
  // processors need lets the next fill while the one before drains.
  const uint64_t chunks = std::clamp<uint64_t>(cpus / workers + 1, 2, 4);
  const uint64_t frames = std::min(chunks, workers);
  if (frames < 2) return {1, std::nullopt};
  return {static_cast<size_t>(frames), static_cast<uint32_t>(workers / frames)};
}

// Runs the jobs on worker threads and delivers the results on the calling thread in job order,
// however they finish. `m` guards the slots and the counters, and `cv` serves both sides: workers
// wait for room, the caller waits for the next result.
PackResult<void> run(const std::vector<ChunkJob>& jobs, int32_t level, const OutputMaker& make_output,
                     const Deliver& deliver) {
  const size_t n = jobs.size();
  if (n == 0) return {};

  struct Slot {
    bool done = false;
    std::optional<IoResult<MadeChunk>> result;
  };
  std::vector<Slot> slots(n);
  std::mutex m;
  std::condition_variable cv;
  size_t next = 0;    // the next job to start
  size_t handed = 0;  // jobs handed over
  const Parallelism parallel = parallel_chunks();
  size_t window = std::min(parallel.chunks, n);
  RunControl control;
  control.frame_workers = parallel.frame_workers;
  std::atomic<bool>& cancel = control.cancel;

  auto make = [&](size_t j) -> IoResult<MadeChunk> { return make_chunk(jobs[j], level, make_output(j), &control, j); };
  auto work = [&] {
    for (;;) {
      size_t j;
      {
        std::unique_lock lk(m);
        // Counts the jobs started but not yet delivered, which bounds the finished chunks waiting
        // around. With a window of 2, jobs 0 and 1 start, and job 2 waits until job 0 has been
        // delivered.
        cv.wait(lk, [&] { return cancel.load() || next >= n || next < handed + window; });
        if (cancel.load() || next >= n) return;
        // Jobs have to start in index order, because Control makes each wait for those before it.
        j = next++;
      }
      IoResult<MadeChunk> r = make(j);
      {
        std::lock_guard lk(m);
        slots[j].result = std::move(r);
        slots[j].done = true;
      }
      cv.notify_all();
    }
  };

  std::vector<std::thread> threads;
  try {
    for (size_t t = 0; t < window; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than wanted; with none, the jobs run here one after another.
  }
  {
    std::lock_guard lk(m);
    // Changed under the lock because workers already running read it.
    window = std::max<size_t>(threads.size(), 1);
  }
  cv.notify_all();

  PackResult<void> outcome;
  for (size_t i = 0; i < n; ++i) {
    std::optional<IoResult<MadeChunk>> r;
    if (threads.empty()) {
      r = make(i);
    } else {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return slots[i].done; });
      r = std::move(slots[i].result);
      // Moving out of an optional leaves it filled, so the empty remains are dropped here.
      slots[i].result.reset();
    }
    if (!*r) {
      // Reports the first failure in job order, even if a later job failed sooner.
      outcome = std::unexpected(PackError(r->error()));
      break;
    }
    // Runs without the lock, so the workers go on while a chunk is delivered. `handed` rises only
    // afterwards, so that chunk still fills a place in the window.
    auto d = deliver(i, std::move(**r));
    {
      std::lock_guard lk(m);
      ++handed;
    }
    cv.notify_all();
    if (!d) {
      outcome = std::unexpected(d.error());
      break;
    }
  }
  {
    std::lock_guard lk(m);
    // Set under the lock so that a worker about to sleep cannot miss the wake-up. Jobs already
    // running notice it at their next flush.
    cancel.store(true);
  }
  cv.notify_all();
  // The workers use local variables of this function, so they must be gone before it returns.
  for (auto& t : threads) t.join();
  return outcome;  // chunks made but not handed over go with `slots`
}

namespace {

bool is_support_file(std::string_view rel) {
  return rel.find(".meta/") != std::string_view::npos || rel.find(".media/") != std::string_view::npos ||
         rel.find(".plugins/") != std::string_view::npos;
}

ChunkJob tar_job(std::vector<const FileEntry*> files) {
  ChunkJob j;
  j.kind = ChunkJob::Kind::Tar;
  j.files = std::move(files);
  return j;
}

// The smart plan's chunks in hand-over order; the same decisions the bundle builder makes.
std::vector<ChunkJob> smart_plan_jobs(const std::vector<FileEntry>& files, const SmartChunkOptions& options) {
  // Support files go first. Two passes keep the order of the input within both groups.
  std::vector<const FileEntry*> order;
  order.reserve(files.size());
  for (const auto& f : files)
    if (is_support_file(f.rel_path)) order.push_back(&f);
  const size_t support_count = order.size();
  for (const auto& f : files)
    if (!is_support_file(f.rel_path)) order.push_back(&f);

  std::vector<ChunkJob> jobs;
  std::vector<const FileEntry*> bundle;
  uint64_t pending = 0;
  auto flush = [&] {
    if (bundle.empty()) return;
    jobs.push_back(tar_job(std::move(bundle)));
    // A moved-from vector has no promised content, so it is cleared before it is filled again.
    bundle.clear();
    pending = 0;
  };
  for (size_t i = 0; i < order.size(); ++i) {
    const FileEntry& f = *order[i];
    // Closes the bundle at the border between the groups, so that no tar mixes support files with
    // others.
    if (support_count > 0 && i == support_count) flush();
    if (f.size < options.small_file_limit) {
      // With a target of 100, files of 60, 30 and 20 give one tar of 60 + 30 and start the next
      // with 20. A file above the target ends up in a tar of its own. Larger files in between do
      // not close the bundle, so its tar can come after them in the plan.
      if (!bundle.empty() && saturating_add(pending, f.size) > options.bundle_target) flush();
      bundle.push_back(&f);
      pending = saturating_add(pending, f.size);
    } else if (f.size > options.block_size) {
      // Caught here because the division below would divide by zero. The refusal is a job like the
      // others, so the error comes out in its place in the order.
      if (options.block_size == 0) {
        ChunkJob j;
        j.kind = ChunkJob::Kind::Refused;
        j.refusal = IoError{qv_base::IoKind::invalid_input, "block_size must be positive", std::nullopt};
        jobs.push_back(std::move(j));
        continue;
      }
      auto split = new_split();
      // Rounds up without adding to the size, which could overflow. A file of 10 with blocks of 4
      // gives 9 / 4 + 1 = 3 pieces, of 4, 4 and 2 bytes.
      const uint64_t pieces = (f.size - 1) / options.block_size + 1;
      for (uint64_t k = 0; k < pieces; ++k) {
        ChunkJob j;
        j.kind = ChunkJob::Kind::Piece;
        j.files = {&f};
        j.offset = k * options.block_size;
        j.length = std::min(options.block_size, f.size - j.offset);
        j.piece = static_cast<size_t>(k);
        j.last_piece = k + 1 == pieces;
        j.split = split;
        jobs.push_back(std::move(j));
      }
    } else {
      ChunkJob j;
      j.kind = ChunkJob::Kind::Medium;
      j.files = {&f};
      jobs.push_back(std::move(j));
    }
  }
  flush();
  return jobs;
}

}  // namespace

// Sorts pointers, so that equal paths become neighbours while the caller's list keeps its order.
// Without this check the later file would replace the earlier one in the map of files, unnoticed.
PackResult<void> refuse_shared_paths(const std::vector<FileEntry>& files) {
  std::vector<const FileEntry*> sorted;
  sorted.reserve(files.size());
  for (const auto& f : files) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const FileEntry* a, const FileEntry* b) { return a->rel_path < b->rel_path; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->rel_path != sorted[i - 1]->rel_path) continue;
    return std::unexpected(
        PackError(IoError{qv_base::IoKind::invalid_input,
                          sorted[i - 1]->abs_path.string() + " and " + sorted[i]->abs_path.string() +
                              " would share the archive path " + qv_base::quoted(sorted[i]->rel_path),
                          std::nullopt}));
  }
  return {};
}

// Fills tars in input order and never splits a file. With a chunk size of 100, files of 70, 40,
// 200 and 10 make four tars: every next file would go over, and the one of 200 stands alone. Sizes
// count without the tar headers.
std::vector<ChunkJob> fixed_plan_jobs(const std::vector<FileEntry>& files, uint64_t chunk_size) {
  std::vector<ChunkJob> jobs;
  std::vector<const FileEntry*> current;
  uint64_t sum = 0;
  for (const auto& f : files) {
    uint64_t next;
    bool over = __builtin_add_overflow(sum, f.size, &next) || next > chunk_size;
    if (!current.empty() && over) {
      jobs.push_back(tar_job(std::move(current)));
      current.clear();
      sum = 0;
    }
    current.push_back(&f);
    // Cannot wrap: if the addition overflowed above, the sum has just been set back to 0.
    sum += f.size;
  }
  if (!current.empty()) jobs.push_back(tar_job(std::move(current)));
  return jobs;
}

PackResult<SmartPlan> run_smart(const std::vector<FileEntry>& files, const SmartChunkOptions& options,
                                const OutputMaker& make_output,
                                const std::function<PackResult<void>(MadeChunk)>& hand_over) {
  QV_TRY(refuse_shared_paths(files));
  const std::vector<ChunkJob> jobs = smart_plan_jobs(files, options);
  SmartPlan plan;
  // Runs on the calling thread in job order, so the plan needs no lock and the ids of a split file
  // are gathered in file order.
  auto deliver = [&](size_t j, MadeChunk made) -> PackResult<void> {
    const ChunkJob& job = jobs[j];
    // Copied, with the digest and mode below, because `made` is moved away before the mapping of a
    // split file is written.
    const std::string id = made.facts.id;
    std::string whole = std::move(made.whole_sha256);
    const std::optional<uint32_t> mode = made.unix_mode;
    switch (job.kind) {
      case ChunkJob::Kind::Tar:
        // No mode is recorded here, since the headers inside the tar were written with it.
        for (const FileEntry* f : job.files) plan.files[f->rel_path] = FileMappingEntry{{id}, FileMode::Stream, {}, {}};
        break;
      case ChunkJob::Kind::Medium: {
        const FileEntry& f = *job.files.front();
        plan.files[f.rel_path] = FileMappingEntry{{id}, FileMode::Stream, {}, mode};
        break;
      }
      case ChunkJob::Kind::Piece:
        job.split->ids.push_back(id);
        break;
      // Not reached: a refused job yields an error, and run() stops before delivering it.
      case ChunkJob::Kind::Refused:
        break;
    }
    plan.facts.push_back(made.facts);
    QV_TRY(hand_over(std::move(made)));
    // A split file gets its mapping with the last piece, when the list of ids is complete and the
    // digest of the whole file exists.
    if (job.kind == ChunkJob::Kind::Piece && job.last_piece) {
      const FileEntry& f = *job.files.front();
      plan.files[f.rel_path] = FileMappingEntry{std::move(job.split->ids), FileMode::Batch, std::move(whole), mode};
    }
    return {};
  };
  QV_TRY(run(jobs, options.level, make_output, deliver));

  // The map the package will carry must be one the installer accepts.
  header::ArchiveMap check;
  check.version = 3;
  check.files = plan.files;
  for (const auto& f : plan.facts) {
    // Identical chunks may repeat an id. Different digests under one id are refused here as well,
    // whether or not the hand_over callback compares them.
    auto [it, fresh] = check.chunks.try_emplace(f.id);
    if (!fresh && it->second.sha256 != f.sha256) {
      return std::unexpected(
          PackError(pack_err::PrefixCollision{f.id, it->second.sha256, f.sha256, std::string(kModuleCollisionDetail)}));
    }
    it->second = header::ChunkMeta{0, f.size_compressed, f.size_decompressed, f.sha256, {}, f.container};
  }
  if (auto v = check.validate(); !v) return std::unexpected(PackError(pack_err::InvalidMap{v.error()}));
  return plan;
}

}  // namespace qv_selfextract::pack::pipeline
