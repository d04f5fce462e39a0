#include "qv_source/read_ahead.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qv_base/try.h"

namespace qv_source {

using qv_base::IoResult;

namespace {

struct Block {
  std::unique_ptr<char[]> bytes;  // ReadAhead::kBlock bytes
  size_t size = 0;
};

// Blocks kept from one chunk to the next: fresh memory for every chunk costs page faults that
// show with many small chunks. At most two read-aheads' worth is kept.
class BlockPool {
 public:
  std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return std::unique_ptr<char[]>(new char[ReadAhead::kBlock]);
  }
  void give(std::unique_ptr<char[]> b) {
    if (!b) return;
    std::lock_guard lock(mu_);
    if (free_.size() < 2 * ReadAhead::kBlocks) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

BlockPool& pool() {
  static BlockPool p;
  return p;
}

}  // namespace

struct ReadAhead::State {
  std::optional<HashTap> tap;  // none: nothing is hashed
  std::unique_ptr<Reader> inner;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Block> empty;                // blocks free for the reading thread
  std::deque<Block> full;                 // read and hashed, in file order; size 0 is the end
  std::optional<qv_base::IoError> error;  // the read that ended the file early
  bool stop = false;
  std::thread thread;
  // The reader's side.
  std::optional<qv_base::IoError> pending;  // without a thread: the error after the current block
  Block current;
  size_t pos = 0;
  bool ended = false;

  // Fills one block from the file and hashes it.
  IoResult<size_t> fill(Block& b) {
    b.size = 0;
    while (b.size < kBlock) {
      auto n = inner->read(b.bytes.get() + b.size, kBlock - b.size);
      if (!n) {
        if (tap) b.size = 0;  // nothing of a block that was not hashed is ever handed on
        return std::unexpected(n.error());
      }
      if (*n == 0) break;
      b.size += *n;
    }
    if (b.size > 0 && tap) tap->update(b.bytes.get(), b.size);
    return b.size;
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), tap ? "qv-read-ahead" : "qv-decode-ahead");
    for (;;) {
      Block b;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop || !empty.empty(); });
        if (stop) return;
        b = std::move(empty.front());
        empty.pop_front();
      }
      auto n = fill(b);
      {
        std::lock_guard lock(mu);
        if (!n) {
          if (b.size > 0) full.push_back(std::move(b));
          error = n.error();
        } else {
          full.push_back(std::move(b));
        }
      }
      cv.notify_all();
      if (!n || *n == 0) return;
    }
  }

  // What is left of the current block, the next one once it is used up; empty at the end.
  IoResult<std::string_view> rest() {
    if (ended) return std::string_view();
    if (pos == current.size) {
      QV_TRY(next());
      if (current.size == 0) {
        ended = true;
        return std::string_view();
      }
    }
    return std::string_view(current.bytes.get() + pos, current.size - pos);
  }

  // The next block in file order, waiting for the reading thread; the current one goes back.
  IoResult<void> next() {
    if (!thread.joinable()) {
      // No thread: the block is read here.
      pos = 0;
      if (pending) return std::unexpected(*std::exchange(pending, std::nullopt));
      if (auto n = fill(current); !n) {
        if (current.size == 0) return std::unexpected(n.error());
        pending = n.error();  // the bytes read before it go on first
      }
      return {};
    }
    std::unique_lock lock(mu);
    if (current.bytes) empty.push_back(std::exchange(current, Block{}));
    pos = 0;
    cv.notify_all();
    cv.wait(lock, [&] { return error || !full.empty(); });
    if (full.empty()) return std::unexpected(*error);
    current = std::move(full.front());
    full.pop_front();
    return {};
  }
};

std::unique_ptr<ReadAhead> ReadAhead::start(const HashTap& tap, std::unique_ptr<Reader> inner) {
  auto s = std::make_unique<State>();
  s->tap = tap;
  s->inner = std::move(inner);
  return launch(std::move(s));
}

std::unique_ptr<ReadAhead> ReadAhead::ahead(std::unique_ptr<Reader> inner) {
  auto s = std::make_unique<State>();
  s->inner = std::move(inner);
  return launch(std::move(s));
}

std::unique_ptr<ReadAhead> ReadAhead::launch(std::unique_ptr<State> s) {
  for (size_t i = 0; i < kBlocks; ++i) s->empty.push_back(Block{pool().take(), 0});
  try {
    s->thread = std::thread([raw = s.get()] { raw->run(); });
  } catch (const std::system_error&) {
    s->current = std::move(s->empty.front());
    s->empty.clear();
  }
  return std::unique_ptr<ReadAhead>(new ReadAhead(std::move(s)));
}

ReadAhead::ReadAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
  pool().give(std::move(state_->current.bytes));
  for (auto* blocks : {&state_->empty, &state_->full})
    for (auto& b : *blocks) pool().give(std::move(b.bytes));
}

IoResult<size_t> ReadAhead::read(char* buf, size_t n) {
  if (n == 0) return 0;
  const std::string_view rest = QV_TRY(state_->rest());
  if (rest.empty()) return 0;  // at the end the view has no bytes behind it: nothing to copy from
  const size_t k = std::min(n, rest.size());
  std::memcpy(buf, rest.data(), k);
  state_->pos += k;
  return k;
}

IoResult<std::string_view> ReadAhead::lend() {
  auto rest = state_->rest();
  if (rest) state_->pos += rest->size();
  return rest;
}

}  // namespace qv_source
