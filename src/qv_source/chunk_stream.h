#pragma once
// The reader pieces that let one pass over a chunk file hash its stored bytes, decompress them
// and count the decompressed bytes: HashTap, TappedReader, CountingReader, stream_zstd and
// drain_to_end. Inside these readers a cancel request travels as IoKind::interrupted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"
#include "qv_source/unpack_source.h"

namespace qv_source {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to n bytes into buf; 0 at the end.
  virtual qv_base::IoResult<size_t> read(char* buf, size_t n) = 0;
  // A reader that holds its bytes in blocks of its own can lend the next one instead of copying
  // it: valid until the next call on the reader; empty at the end.
  virtual bool lends() const { return false; }
  virtual qv_base::IoResult<std::string_view> lend() { return std::string_view(); }
};

// An open file, read-only; closed when the reader is released.
class FileReader final : public Reader {
 public:
  static qv_base::IoResult<std::unique_ptr<FileReader>> open(const std::filesystem::path& path);
  // A file opened already (relative to a checked folder).
  static std::unique_ptr<FileReader> adopt(qv_base::UniqueFd fd) {
    return std::unique_ptr<FileReader>(new FileReader(std::move(fd)));
  }
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;

 private:
  explicit FileReader(qv_base::UniqueFd fd) : fd_(std::move(fd)) {}
  qv_base::UniqueFd fd_;
};

// Bytes held in memory (borrowed; they must outlive the reader).
class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::string_view bytes) : rest_(bytes) {}
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;

 private:
  std::string_view rest_;
};

class TappedReader;

// One SHA-256 state shared by the tap and the readers it wraps (one thread only).
class HashTap {
 public:
  HashTap();
  std::unique_ptr<TappedReader> wrap(std::unique_ptr<Reader> inner) const;
  // 64 lower-case hex digits of every byte fed so far; finishes a copy, the tap goes on.
  std::string hex() const;
  void update(const char* data, size_t n) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class TappedReader final : public Reader {
 public:
  TappedReader(HashTap tap, std::unique_ptr<Reader> inner) : tap_(std::move(tap)), inner_(std::move(inner)) {}
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;

 private:
  HashTap tap_;
  std::unique_ptr<Reader> inner_;
};

class CountingReader final : public Reader {
 public:
  CountingReader(std::unique_ptr<Reader> inner, ProgressFn on_bytes)
      : inner_(std::move(inner)), on_bytes_(std::move(on_bytes)) {}
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;
  bool lends() const override { return inner_->lends(); }
  qv_base::IoResult<std::string_view> lend() override;

 private:
  std::unique_ptr<Reader> inner_;
  ProgressFn on_bytes_;
};

// A zstd stream decoder over buffered input: concatenated frames one after another; bytes after
// the last frame that are not a frame, or a stream that stops inside a frame, fail as
// invalid data. No dictionary, the library's default window limit.
class ZstdReader final : public Reader {
 public:
  static qv_base::IoResult<std::unique_ptr<ZstdReader>> make(std::unique_ptr<Reader> inner);
  ~ZstdReader() override;
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;

 private:
  struct Impl;
  explicit ZstdReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A chunk's decoded size held to what the package records: more output, or less by the end, is
// damaged data (and a hostile size field never becomes an allocation). No record, no bound.
qv_base::IoError beyond_declared(const std::string& id, uint64_t declared);
qv_base::IoError short_of_declared(const std::string& id, uint64_t got, uint64_t declared);

class DeclaredSize final : public Reader {
 public:
  DeclaredSize(std::unique_ptr<Reader> inner, std::string id, std::optional<uint64_t> declared)
      : inner_(std::move(inner)), id_(std::move(id)), declared_(declared) {}
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;

 private:
  std::unique_ptr<Reader> inner_;
  std::string id_;
  std::optional<uint64_t> declared_;
  uint64_t seen_ = 0;
};

// A chunk file's stored bytes held to the size the package records: at most that and one byte are
// ever read, and a byte past it is invalid data (skippable frames would otherwise be read to the
// end of a file of any length).
class RecordedSize final : public Reader {
 public:
  RecordedSize(std::unique_ptr<Reader> inner, std::string id, uint64_t recorded)
      : inner_(std::move(inner)), id_(std::move(id)), recorded_(recorded) {}
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;

 private:
  std::unique_ptr<Reader> inner_;
  std::string id_;
  uint64_t recorded_;
  uint64_t seen_ = 0;
};
qv_base::IoError beyond_recorded(const std::string& id, uint64_t recorded);

// Decompresses the stored bytes and hands them to the sink in pieces of at most 4 MiB until the
// stream ends. The reader (and with it the file) is released on every way out; a sink error is
// returned unchanged.
qv_base::IoResult<void> stream_zstd(std::unique_ptr<Reader> stored, const ByteSink& sink);

// A chunk whose stored and decoded sizes are both at most this is read whole, checked and decoded
// in memory; a larger one is hashed where it lies and checked first, then read again as a stream.
inline constexpr uint64_t kWholeChunkLimit = 4 * 1024 * 1024;
// The most a whole chunk given in memory may hold (the packer's largest chunk is 2 GiB).
inline constexpr uint64_t kHeldChunkLimit = 2ULL * 1024 * 1024 * 1024;

// The SHA-256 (64 lower-case hex digits) of everything the reader gives, a block at a time. With a
// recorded size no more than that and one byte are read: more is invalid data.
qv_base::IoResult<std::string> sha256_of(Reader& reader, std::optional<uint64_t> recorded = std::nullopt);

// Everything the reader gives, to its end.
qv_base::IoResult<std::string> read_to_string(Reader& reader);
// Everything the reader gives, to its end, handed to the sink in pieces of at most kBlockSize; a
// sink error is returned unchanged.
qv_base::IoResult<void> pump(Reader& reader, const ByteSink& sink);

// Reads what is left to the end, discarding it (interrupted reads are repeated), then releases it.
qv_base::IoResult<void> drain_to_end(std::unique_ptr<Reader> reader);

}  // namespace qv_source
