// The read-ahead of chunk files: the bytes come out whole and in order, by copy or lent, the
// digest covers exactly them, and a read that fails hands on nothing it has not hashed.
#include "qv_source/read_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "qv_base/sha256.h"

namespace {

using qv_source::HashTap;
using qv_source::MemoryReader;
using qv_source::ReadAhead;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Gives `good` bytes, then fails.
class FailingReader final : public qv_source::Reader {
 public:
  explicit FailingReader(std::string good, qv_base::IoError fails = qv_base::IoError::other("the disk went away"))
      : rest_(std::move(good)), fails_(std::move(fails)) {}
  qv_base::IoResult<size_t> read(char* buf, size_t n) override {
    if (rest_.empty()) return std::unexpected(fails_);
    const size_t k = std::min(n, rest_.size());
    std::copy_n(rest_.data(), k, buf);
    rest_.erase(0, k);
    return k;
  }

 private:
  std::string rest_;
  qv_base::IoError fails_;
};

TEST(ReadAhead, BytesComeOutWholeInOrderAndHashed) {
  constexpr size_t B = ReadAhead::kBlock;
  const size_t sizes[] = {0, 1, B - 1, B, B + 1, (ReadAhead::kBlocks + 3) * B + 7};
  for (const size_t size : sizes) {
    for (const bool lent : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (lent ? " lent" : " copied"));
      const std::string data = pattern(size);
      HashTap tap;
      std::string got;
      {
        auto r = ReadAhead::start(tap, std::make_unique<MemoryReader>(data));
        for (;;) {
          if (lent) {
            auto v = r->lend();
            ASSERT_TRUE(v.has_value());
            if (v->empty()) break;
            got += *v;
          } else {
            char buf[100003];
            auto n = r->read(buf, sizeof buf);
            ASSERT_TRUE(n.has_value());
            if (*n == 0) break;
            got.append(buf, *n);
          }
        }
        EXPECT_EQ(r->read(nullptr, 0).value(), 0u);
      }
      EXPECT_EQ(got.size(), data.size());
      EXPECT_TRUE(got == data);
      EXPECT_EQ(tap.hex(), qv_base::sha256_hex(data));
    }
  }
}

TEST(ReadAhead, AFailedReadEndsTheStreamAfterTheLastWholeBlock) {
  const std::string data = pattern(ReadAhead::kBlock + 10);
  HashTap tap;
  auto r = ReadAhead::start(tap, std::make_unique<FailingReader>(data));
  std::string got;
  qv_base::IoResult<std::string_view> v;
  while ((v = r->lend()) && !v->empty()) got += *v;
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, "the disk went away");
  EXPECT_TRUE(got == data.substr(0, ReadAhead::kBlock));  // the half-read block is never handed on
  EXPECT_FALSE(r->lend().has_value());
}

// Decoding ahead hashes nothing: every byte the inner reader gave before it failed is handed on,
// in order, then its error, as a reader read on the calling thread would give them; the counts a
// CountingReader over it reports are exactly the bytes the sink got.
TEST(ReadAhead, DecodingAheadHandsOnEveryByteBeforeAFailureThenTheFailure) {
  constexpr size_t B = ReadAhead::kBlock;
  const size_t sizes[] = {0, 10, B, B + 10, (ReadAhead::kBlocks + 3) * B + 7};
  for (const size_t size : sizes) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (fails ? " then a failure" : ""));
      const std::string data = pattern(size);
      std::unique_ptr<qv_source::Reader> inner;
      if (fails) {
        inner = std::make_unique<FailingReader>(data);
      } else {
        inner = std::make_unique<MemoryReader>(data);
      }
      uint64_t counted = 0;
      qv_source::CountingReader r(ReadAhead::ahead(std::move(inner)), [&](uint64_t n) { counted += n; });
      ASSERT_TRUE(r.lends());
      std::string got;
      auto pumped = qv_source::pump(r, [&](std::string_view block) -> qv_base::IoResult<void> {
        EXPECT_LE(block.size(), qv_source::kBlockSize);
        got += block;
        return {};
      });
      EXPECT_EQ(pumped.has_value(), !fails);
      if (fails) {
        EXPECT_EQ(pumped.error().message, "the disk went away");
      }
      EXPECT_EQ(got.size(), data.size());
      EXPECT_TRUE(got == data);
      EXPECT_EQ(counted, data.size());
    }
  }
}

TEST(ReadAhead, ReleasedBeforeTheEndWhileTheThreadWaitsForRoom) {
  const std::string data = pattern((ReadAhead::kBlocks + 4) * ReadAhead::kBlock);
  HashTap tap;
  auto r = ReadAhead::start(tap, std::make_unique<MemoryReader>(data));
  char buf[16];
  ASSERT_EQ(r->read(buf, sizeof buf).value(), sizeof buf);
  r.reset();  // returns: the thread is stopped, not left waiting
  // A decoder ahead of a read-ahead, both waiting for room, is stopped from the top.
  auto decoding = ReadAhead::ahead(ReadAhead::start(tap, std::make_unique<MemoryReader>(data)));
  ASSERT_EQ(decoding->read(buf, sizeof buf).value(), sizeof buf);
  decoding.reset();
}

}  // namespace

// A read-ahead keeps its failure and gives it again on every read: an interrupted read there is
// no passing signal to read through, and the drain must end on it.
TEST(ReadAhead, DrainingEndsOnAnInterruptedReadItKeeps) {
  for (const bool decoding : {false, true}) {
    SCOPED_TRACE(decoding ? "decoding ahead" : "reading ahead");
    HashTap tap;
    auto inner = std::make_unique<FailingReader>(pattern(3 * ReadAhead::kBlock + 5),
                                                 qv_base::IoError::from_errno(EINTR, "reading the chunk"));
    auto reader = decoding ? ReadAhead::ahead(std::move(inner)) : ReadAhead::start(tap, std::move(inner));
    auto drained = qv_source::drain_to_end(std::move(reader));
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().kind, qv_base::IoKind::interrupted);
  }
}
