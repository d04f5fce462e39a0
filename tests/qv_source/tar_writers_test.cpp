// A tar chunk's small files are made on writer threads: what an entry after them finds, and what
// a failure leaves, is what a one-by-one unpack gives.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "fixture.h"
#include "qv_source/chunk_stream.h"
#include "qv_source/modular_run.h"
#include "qv_source/tar_extract.h"
#include "support/expect_value.h"
#include "support/temp_dir.h"

// A sanitizer that brings its own allocator and reserves its shadow memory up front: a process
// held to a small address space cannot start its work, and glibc's allocator settings do nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using qv_source::ModularRun;

using fx::Package;

// Many small files in a dozen folders, enough to keep every writer busy when the next entry comes.
constexpr int kMany = 240;
std::string many_name(int i) { return "base/d" + std::to_string(i / 20) + "/f" + std::to_string(i) + ".txt"; }
std::string many_data(int i) {
  // 6 B to about 1.8 KB, some just past what a string holds in itself.
  return "file " + std::to_string(i) +
         std::string(static_cast<size_t>(i % 7) * 300 + static_cast<size_t>(i % 3) * 9, '.');
}
std::vector<fx::TarEntry> many() {
  std::vector<fx::TarEntry> out;
  for (int i = 0; i < kMany; ++i) out.push_back({many_name(i), many_data(i)});
  return out;
}

// The writers of this process still running. A joined thread's entry may linger in /proc for a
// moment on a busy machine, so this waits a while for the count to reach zero.
int writer_threads() {
  const auto count = [] {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec))
      if (qv_test::read_file(task.path() / "comm") == "qv-writer\n") ++n;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int n = count();
  while (n != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = count();
  }
  return n;
}

TEST(TarWriters, AnEntryAfterManyQueuedFilesFindsThemWritten) {
  struct Want {
    std::string path;
    std::optional<std::string> data;  // nullopt: a folder
    bool link = false;                // a symbolic link
  };
  struct Case {
    const char* name;
    std::vector<fx::TarEntry> tail;
    std::vector<Want> want;
    unsigned links_of_last = 1;                            // the hard links of the last of the many
    std::pair<std::string, std::string> link_before = {};  // a folder link in the destination, and where it leads
  };
  const Case cases[] = {
      {"a hard link to the last file queued",
       {{"base/h", "", 'h', many_name(kMany - 1)}},
       {{"base/h", many_data(kMany - 1)}},
       2},
      {"the same name again", {{many_name(3), "again"}}, {{many_name(3), "again"}}},
      {"the same name twice in a folder made just before",
       {{"base/new/a.txt", "one"}, {"base/new/a.txt", "two"}},
       {{"base/new/a.txt", "two"}}},
      {"a symbolic link over a queued file",
       {{many_name(20), "", 'l', "f21.txt"}},
       {{many_name(20), many_data(21), true}}},
      {"a file below a queued file's name",
       {{many_name(100) + "/inner.txt", "inner"}},
       {{many_name(100) + "/inner.txt", "inner"}, {many_name(100), std::nullopt}}},
      {"a large file of the name a queued file took through a folder link",
       {{"base/alias/x.bin", "small"}, {"base/d5/x.bin", std::string(3 << 20, 'L')}},
       {{"base/d5/x.bin", std::string(3 << 20, 'L')}},
       1,
       {"base/alias", "d5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool streaming : {true, false}) {
      SCOPED_TRACE(streaming);
      Package p;
      if (!c.link_before.first.empty()) {
        fs::create_directories((p.dest / c.link_before.first).parent_path());
        fs::create_directory_symlink(c.link_before.second, p.dest / c.link_before.first);
      }
      auto entries = many();
      entries.insert(entries.end(), c.tail.begin(), c.tail.end());
      p.base.add_tar("c1", entries);
      for (const auto& e : c.tail) p.list_in("c1", {e.name});
      auto run = p.open();
      auto r = streaming ? run.extract_chunk_to_progress("c1", p.dest, nullptr) : run.extract_chunk_to("c1", p.dest);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(writer_threads(), 0);
      for (const auto& w : c.want) {
        struct stat st {};
        ASSERT_EQ(::lstat((p.dest / w.path).c_str(), &st), 0) << w.path;
        EXPECT_EQ(S_ISLNK(st.st_mode), w.link) << w.path;
        if (!w.data) {
          EXPECT_TRUE(S_ISDIR(st.st_mode)) << w.path;
          continue;
        }
        EXPECT_EQ(qv_test::read_file(p.dest / w.path), *w.data) << w.path;
      }
      for (int i = 0; i < kMany; ++i) {
        const std::string name = many_name(i);
        bool replaced = false;
        for (const auto& w : c.want) replaced = replaced || w.path.starts_with(name);
        if (replaced) continue;
        struct stat st {};
        ASSERT_EQ(::lstat((p.dest / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
        EXPECT_EQ(qv_test::read_file(p.dest / name), many_data(i)) << name;
        if (i == kMany - 1) {
          EXPECT_EQ(st.st_nlink, c.links_of_last) << name;
        }
      }
    }
  }
}

// A failure with files still queued: the unpack reports that failure, and only once every writer
// has ended; the files queued before it are whole.
TEST(TarWriters, AFailureAfterManyQueuedFilesEndsTheUnpackWithNoWriterLeft) {
  struct Case {
    const char* name;
    std::vector<fx::TarEntry> tail;
    bool damage;        // a byte of the stored chunk flipped near its end
    const char* error;  // in the message
  };
  const Case cases[] = {
      {"an entry the map does not list", {{"base/unlisted.txt", "x"}}, false, "is not one the package's map gives"},
      {"a file where a folder of queued files stands", {{"base/d3", "file"}}, false, "base/d3"},
      {"a device", {{"base/dev", "", 'c'}}, false, "which a package never holds"},
      {"damaged data", {}, true, "chunk c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Package p;
    auto entries = many();
    entries.insert(entries.end(), c.tail.begin(), c.tail.end());
    p.base.add_tar("c1", entries, false);
    std::vector<std::string> listed;
    for (int i = 0; i < kMany; ++i) listed.push_back(many_name(i));
    for (const auto& e : c.tail)
      if (e.name != "base/unlisted.txt") listed.push_back(e.name);
    p.list_in("c1", listed);
    auto run = p.open();
    if (c.damage) {
      std::string stored = qv_test::read_file(p.base.chunk("c1"));
      stored[stored.size() - 40] ^= 0x55;
      qv_test::write_file(p.base.chunk("c1"), stored);
    }
    auto r = run.extract_chunk_to_progress("c1", p.dest, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(writer_threads(), 0);
    if (c.damage) continue;
    for (int i = 0; i < kMany; ++i) EXPECT_EQ(qv_test::read_file(p.dest / many_name(i)), many_data(i)) << i;
  }
}

// A stop asked for while a bundle is unpacked ends the unpack there, on every road a file takes:
// nothing after it is made, no writer is left, and every file it left is whole or the large one
// it stopped in. The stop is asked for from the entry filter, as the entry at `stop_at` is met.
TEST(TarWriters, AStopEndsTheUnpackInsideTheBundle) {
  const std::string large(8u << 20, 'L');
  struct Case {
    const char* name;
    std::vector<fx::TarEntry> entries;
    int stop_at;      // the entry whose filter call asks for the stop
    bool taken;       // every name stands already: each goes the archive library's road
    std::string cut;  // a name that must be there but not whole
  };
  auto with_large = many();
  with_large.insert(with_large.begin() + 10, fx::TarEntry{"base/large.bin", large});
  const Case cases[] = {
      {"small files queued for the writers", many(), 30, false, ""},
      {"names already taken", many(), 30, true, ""},
      {"between the blocks of a large file", with_large, 10, false, "base/large.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir t;
    const fs::path dest = t / "game";
    if (c.taken)
      for (const auto& e : c.entries) qv_test::write_file(dest / e.name, "old");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    int met = 0;
    auto want = [&](const std::string&, bool folder) {
      if (!folder && met++ == c.stop_at) stop->store(true);
      return qv_source::EntryUse::unpack;
    };
    const std::string archive = fx::tar(c.entries);
    qv_source::MemoryReader reader(archive);
    auto r = qv_source::extract_tar(reader, dest, want, "chunk c1", {.start_writeback = false, .stop = stop});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, qv_base::IoKind::interrupted) << r.error().message;
    EXPECT_EQ(writer_threads(), 0);
    EXPECT_LE(met, c.stop_at + 1) << "the entries after the stop are not even looked at";
    int made = 0;
    for (int i = 0; i < static_cast<int>(c.entries.size()); ++i) {
      const auto& e = c.entries[static_cast<size_t>(i)];
      if (e.name == c.cut) {
        std::error_code ec;
        const auto size = fs::file_size(dest / e.name, ec);
        EXPECT_FALSE(ec) << e.name;
        EXPECT_LT(size, e.data.size()) << e.name;
        continue;
      }
      if (!fs::exists(dest / e.name)) continue;
      const std::string data = qv_test::read_file(dest / e.name);
      if (c.taken && data == "old") continue;
      EXPECT_EQ(data, e.data) << e.name;
      EXPECT_LE(i, c.stop_at) << e.name;
      ++made;
    }
    EXPECT_LE(made, c.stop_at + 1);
  }
}

// An old-style sparse entry of `stored` bytes whose map puts them at `offset` while the file's
// size is `size`: what a hostile archive can claim, the map not checked against the size.
std::string sparse_tar(const std::string& name, uint64_t offset, uint64_t size, const std::string& stored) {
  std::string h(512, '\0');
  auto octal = [&](size_t at, size_t width, uint64_t n) {
    std::snprintf(h.data() + at, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(n));
  };
  h.replace(0, name.size(), name);
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, stored.size());
  octal(136, 12, 1600000000);
  h[156] = 'S';
  h.replace(257, 8, std::string("ustar  \0", 8));
  octal(386, 12, offset);
  octal(398, 12, stored.size());
  octal(483, 12, size);
  h.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (const char ch : h) sum += static_cast<unsigned char>(ch);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  std::string data = stored;
  data.resize((stored.size() + 511) / 512 * 512, '\0');
  return h + data + std::string(1024, '\0');
}

// Unpacks `archive` with the address space held to 1 GiB, and exits 0 when it returns.
void unpack_held_to_1_gib(const std::string& archive, const fs::path& dest) {
  const rlimit cap{rlim_t{1} << 30, rlim_t{1} << 30};
  ::setrlimit(RLIMIT_AS, &cap);
  qv_source::MemoryReader reader(archive);
  (void)qv_source::extract_tar(reader, dest, nullptr, "hostile");
  std::_Exit(0);
}

// A small file whose data the archive places far past its size costs no memory in proportion to
// that place: the unpack ends, with the file or a fault, in a process held to 1 GiB.
TEST(TarWritersDeathTest, ASmallFileWithDataFarPastItsSizeDoesNotExhaustMemory) {
#ifdef QV_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer reserves more address space than the 1 GiB this test holds the process to";
#endif
  struct Case {
    const char* name;
    uint64_t offset;
  };
  const Case cases[] = {
      {"just past its size", 4096},
      {"4 GiB past its size", uint64_t{1} << 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir t;
    const std::string archive = sparse_tar("big.bin", c.offset, 512, std::string(512, 'A'));
    EXPECT_EXIT(unpack_held_to_1_gib(archive, t / "dest"), ::testing::ExitedWithCode(0), "");
    // No file of the package: damaged data, named.
    qv_source::MemoryReader reader(archive);
    const auto r = qv_source::extract_tar(reader, t / "dest", nullptr, "hostile");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qv_base::IoKind::invalid_data);
    EXPECT_NE(r.error().message.find("big.bin\" has data past its size"), std::string::npos) << r.error().message;
  }
}

// The holes of a sparse file read as zeros, before its data and after it, whichever road the
// file takes; the memory a file is gathered in is not zeros (freshly allocated bytes are filled).
TEST(TarWriters, TheHolesOfASparseFileAreZeros) {
#ifdef QV_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator takes no M_PERTURB, so fresh memory cannot be made other than zeros";
#endif
  struct Case {
    const char* name;
    uint64_t offset;
    uint64_t size;
  };
  const Case cases[] = {
      {"a hole after the data", 0, 4096},
      {"a hole before the data", 3584, 4096},
      {"holes on both sides", 1024, 8192},
      {"a file the reading thread writes", 4096, (2u << 20) + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir t;
    const std::string stored(512, 'A');
    const std::string archive = sparse_tar("sparse.bin", c.offset, c.size, stored);
    qv_source::MemoryReader reader(archive);
    ASSERT_EQ(::mallopt(M_PERTURB, 0x5a), 1);
    const auto r = qv_source::extract_tar(reader, t / "dest", nullptr, "sparse");
    ::mallopt(M_PERTURB, 0);
    ASSERT_TRUE(r) << r.error().message;
    std::string want(c.size, '\0');
    want.replace(c.offset, stored.size(), stored);
    const std::string got = qv_test::read_file(t / "dest/sparse.bin");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  }
}

}  // namespace
