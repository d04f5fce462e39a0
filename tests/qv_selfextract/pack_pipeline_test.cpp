// Chunks are made several at a time and streamed into their files; these tests hold that to the
// bytes, order and failure behaviour of making them one by one in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "qv_qvpack/file.h"
#include "qv_selfextract/chunking.h"
#include "qv_selfextract/pack.h"
#include "qv_selfextract/pack_modular.h"
#include "qv_selfextract/pack_tar.h"
#include "support/expect_value.h"
#include "support/temp_dir.h"

using namespace qv_selfextract;
using namespace qv_selfextract::pack;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  qv_test::write_file(p, data);
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> zstd3(std::string_view raw) {
  return qv_test::value_of(compress({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()}, 3));
}

// Text of a given length that differs per seed.
std::string content(size_t n, unsigned seed) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(seed) + " " + std::to_string(s.size() * 31 % 977) + "\n";
  s.resize(n);
  return s;
}

struct Tree {
  std::vector<FileEntry> files;
  std::map<std::string, std::string> data;  // rel path -> content
};

// Support files, bundles over several flushes, mid-size files (two of them twins, one a
// script) and two split files: more chunks than are made at once.
Tree make_tree(const qv_test::TempDir& d) {
  Tree t;
  std::vector<std::pair<std::string, std::string>> items = {
      {".meta/game.toml", "id = 1\n"},
      {".meta/cover.bin", content(90, 1)},
      {"bin/run.sh", "#!/bin/sh\n" + content(80, 2)},
      {"big/one.pak", content(450, 3)},
      {"big/two.pak", content(401, 4)},
      {"mid/a.dat", content(120, 5)},
      {"mid/twin1", content(150, 6)},
      {"mid/twin2", content(150, 6)},
      {"mods/x.media/pic", "p"},
  };
  for (int i = 0; i < 24; ++i) items.push_back({"small/f" + std::to_string(10 + i), content(5 + i * 7, 100 + i)});
  items.push_back({"small/" + std::string(110, 'n'), "long name"});
  for (const auto& [rel, body] : items) {
    put(d / "src" / rel, body);
    t.data[rel] = body;
  }
  t.files = qv_test::value_of(scan_files(d / "src"));
  return t;
}

const SmartChunkOptions kOpt{64, 300, 200, 3};

// The record made the plain way: the whole archive, file or piece in memory, then compress().
std::vector<uint8_t> expected_bytes(const Tree& t, const ChunkRecord& r, const ChunkSet& set) {
  if (r.container == ChunkContainer::Tar) {
    TarWriter w;
    for (const auto& name : r.files) {
      const std::string& body = t.data.at(name);
      w.append_bytes(name, name == "bin/run.sh" ? 0755 : 0644, bytes_of(body));
    }
    w.finish();
    return zstd3({reinterpret_cast<const char*>(w.bytes().data()), w.bytes().size()});
  }
  if (!r.files.empty()) return zstd3(t.data.at(r.files.front()));
  for (const auto& [name, entry] : set.files) {
    for (size_t k = 0; k < entry.chunks.size(); ++k) {
      if (entry.mode == FileMode::Batch && entry.chunks[k] == r.id) {
        return zstd3(std::string_view(t.data.at(name)).substr(k * kOpt.block_size, kOpt.block_size));
      }
    }
  }
  ADD_FAILURE() << "piece " << r.id << " belongs to no file";
  return {};
}

std::map<std::string, std::string> folder_contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = qv_test::read_file(e.path());
  }
  return out;
}

}  // namespace

TEST(PackPipeline, ChunksMatchTheOneByOneForm) {
  qv_test::TempDir d;
  const Tree t = make_tree(d);
  put(d / "module.toml", "schema_version = 1\n");
  for (const char* threads : {"0", "1", "4"}) {
    ::setenv("QV_ZSTD_THREADS", threads, 1);
    auto set = build_chunks_smart_with(t.files, kOpt);
    ASSERT_TRUE(set.has_value()) << set.error().display();
    ASSERT_GT(set->records.size(), 8u);
    for (const auto& r : set->records) {
      EXPECT_TRUE(r.compressed == expected_bytes(t, r, *set)) << threads << ": " << r.id << " " << r.files.size();
    }
    EXPECT_EQ(set->files.at("big/two.pak").chunks.size(), 3u);
    EXPECT_EQ(set->files.at("mid/twin1").chunks, set->files.at("mid/twin2").chunks);

    // The folder written while chunking equals the one written from the finished records.
    const fs::path streamed = d / ("streamed" + std::string(threads));
    const fs::path whole = d / ("whole" + std::string(threads));
    auto built = modular::build_module_folder(streamed, d / "module.toml", t.files, kOpt);
    ASSERT_TRUE(built.has_value()) << built.error().display();
    auto written = modular::write_module_folder(whole, d / "module.toml", *set);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(*built, *written);
    EXPECT_EQ(folder_contents(streamed), folder_contents(whole));
  }
  ::unsetenv("QV_ZSTD_THREADS");

  // The fixed plan's groups too.
  auto fixed = build_chunks(t.files, 250);
  ASSERT_TRUE(fixed.has_value());
  ASSERT_GT(fixed->size(), 4u);
  for (const auto& r : *fixed) EXPECT_TRUE(r.compressed == expected_bytes(t, r, ChunkSet{}));
}

TEST(PackPipeline, AFailureStopsTheHandOverAtItsPlace) {
  qv_test::TempDir d;
  put(d / "module.toml", "schema_version = 1\n");
  std::vector<FileEntry> files;
  for (int i = 0; i < 12; ++i) {
    const std::string rel = "m" + std::to_string(10 + i);
    if (i != 5) put(d / "src" / rel, content(100, i));
    files.push_back({rel, d / "src" / rel, 100});  // m15 is gone
  }
  const SmartChunkOptions opt{50, 1000, 1000, 3};

  std::vector<std::string> seen;
  auto plan = build_chunks_smart_streaming(files, opt, [&](ChunkRecord r) -> PackResult<void> {
    seen.push_back(r.files.front());
    return {};
  });
  ASSERT_FALSE(plan.has_value());
  ASSERT_TRUE(plan.error().is<pack_err::Io>());
  EXPECT_EQ(plan.error().as<pack_err::Io>().error.kind, qv_base::IoKind::not_found);
  EXPECT_EQ(seen, (std::vector<std::string>{"m10", "m11", "m12", "m13", "m14"}));

  // In a module folder the chunks before the failure stay, and no unfinished file is left.
  auto built = modular::build_module_folder(d / "mod", d / "module.toml", files, opt);
  ASSERT_FALSE(built.has_value());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(d / "mod" / "chunks")) names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 5u);
  for (const auto& n : names) EXPECT_TRUE(n.ends_with(".zst") && n.size() == 20) << n;
  EXPECT_FALSE(fs::exists(d / "mod" / "manifest.toml"));

  // A refusing sink sees nothing after the chunk it refused.
  int calls = 0;
  auto refused = build_chunks_smart_streaming(files, opt, [&](ChunkRecord) -> PackResult<void> {
    if (++calls == 3) return std::unexpected(PackError(pack_err::Container{"full"}));
    return {};
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(refused.error().display(), ".qvpack writer error: full");

  // A split file that shrank since the scan: the pieces it still fills are handed over, the
  // first one it cannot fill ends the plan, and the pieces after it never hold it up.
  put(d / "src" / "big", content(450, 9));
  size_t pieces = 0;
  auto shrunk = build_chunks_smart_streaming({FileEntry{"big", d / "src" / "big", 1400}},
                                             SmartChunkOptions{50, 1000, 200, 3}, [&](ChunkRecord) -> PackResult<void> {
                                               ++pieces;
                                               return {};
                                             });
  ASSERT_FALSE(shrunk.has_value());
  EXPECT_EQ(shrunk.error().as<pack_err::Io>().error.kind, qv_base::IoKind::unexpected_eof);
  EXPECT_EQ(pieces, 2u);
}

TEST(PackPipeline, MidSizeFilesAreTakenAsTheyAreNow) {
  qv_test::TempDir d;
  struct Case {
    std::string body;
    uint64_t scanned;
  } cases[] = {
      {"12345678", 8},  // unchanged
      {"12345678", 5},  // grew since the scan
      {"12345", 8},     // shrank since the scan
  };
  for (const auto& c : cases) {
    put(d / "f", c.body);
    auto rec = chunking::make_medium_chunk(FileEntry{"f", d / "f", c.scanned}, 3);
    ASSERT_TRUE(rec.has_value()) << rec.error().display();
    EXPECT_EQ(rec->size_decompressed, c.body.size());
    EXPECT_TRUE(rec->compressed == zstd3(c.body)) << c.scanned;
  }
}

// A file that changed between the scan and the read is not read in its new form, in any chunk
// form: not through a link, not a FIFO (which would block), not another file put in its place.
TEST(PackPipeline, AFileChangedSinceTheScanIsRefusedByName) {
  qv_test::TempDir d;
  put(d / "secret", content(400, 7));
  auto to_link = [&](const fs::path& p) {
    fs::remove(p);
    fs::create_symlink(d / "secret", p);
  };
  auto to_fifo = [](const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
  };
  auto to_folder = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  };
  auto to_other = [](const fs::path& p) {
    qv_test::write_file(p.string() + ".new", qv_test::read_file(p));
    fs::rename(p.string() + ".new", p);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> swap;
    std::string text;
  } cases[] = {
      {"link", to_link, "it is a symbolic link now"},
      {"fifo", to_fifo, "it is no regular file now"},
      {"folder", to_folder, "it is a folder now"},
      {"other file", to_other, "another file is in its place"},
  };
  // Bundled, mid-size and split with kOpt.
  for (size_t size : {10u, 100u, 250u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
      fs::remove_all(d / "src");
      put(d / "src" / "f", content(size, 1));
      const auto files = qv_test::value_of(scan_files(d / "src"));
      c.swap(d / "src" / "f");
      const std::string want = "I/O error: " + (d / "src" / "f").string() + ": changed since the scan: " + c.text;
      auto smart = build_chunks_smart_with(files, kOpt);
      ASSERT_FALSE(smart.has_value());
      EXPECT_EQ(smart.error().display(), want);
      auto fixed = build_chunks(files, 1000);
      ASSERT_FALSE(fixed.has_value());
      EXPECT_EQ(fixed.error().display(), want);
    }
  }
}

// A read that fails names the file, in every chunk form.
TEST(PackPipeline, EveryReadFailureNamesTheFile) {
  qv_test::TempDir d;
  struct Case {
    const char* name;
    size_t scanned;  // bundled, mid-size or split with kOpt
    size_t now;      // 0: removed
    qv_base::IoKind kind;
  } cases[] = {
      {"bundled, removed", 10, 0, qv_base::IoKind::not_found},
      {"mid-size, removed", 100, 0, qv_base::IoKind::not_found},
      {"split, removed", 250, 0, qv_base::IoKind::not_found},
      {"bundled, shrunk", 10, 5, qv_base::IoKind::unexpected_eof},
      {"split, shrunk", 250, 150, qv_base::IoKind::unexpected_eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = d / "src" / "f";
    put(p, content(c.scanned, 2));
    const auto files = qv_test::value_of(scan_files(d / "src"));
    if (c.now == 0) {
      fs::remove(p);
    } else {
      ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(c.now)), 0);
    }
    auto smart = build_chunks_smart_with(files, kOpt);
    ASSERT_FALSE(smart.has_value());
    ASSERT_TRUE(smart.error().is<pack_err::Io>());
    EXPECT_EQ(smart.error().as<pack_err::Io>().error.kind, c.kind);
    EXPECT_TRUE(smart.error().display().starts_with("I/O error: " + p.string() + ": ")) << smart.error().display();
  }
}
