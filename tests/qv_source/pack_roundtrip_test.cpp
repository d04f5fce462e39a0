// Packages made by the builder open with ModularRun and unpack into the tree they came from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "qv_base/sha256.h"
#include "qv_selfextract/pack.h"
#include "qv_selfextract/pack_modular.h"
#include "qv_source/modular_run.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_selfextract;
using qv_selfextract::header::ChunkContainer;
using qv_selfextract::header::FileMode;

namespace {

void put(const fs::path& p, std::string_view data, fs::perms perms = fs::perms::none) {
  fs::create_directories(p.parent_path());
  qv_test::write_file(p, data);
  if (perms != fs::perms::none) fs::permissions(p, perms);
}

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string module_toml(std::string_view id, std::string_view type) {
  return "schema_version = 1\n\n[module]\nid = \"" + std::string(id) + "\"\nname = \"" + std::string(id) +
         "\"\ntype = \"" + std::string(type) + "\"\nversion = \"1.0\"\n";
}

// What a tree holds: regular files with their bytes and exec bit, nothing else.
std::map<std::string, std::pair<std::string, bool>> tree_of(const fs::path& root) {
  std::map<std::string, std::pair<std::string, bool>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file(/*follows links*/) || it->is_symlink()) continue;
    struct stat st;
    ::stat(it->path().c_str(), &st);
    out[fs::relative(it->path(), root).generic_string()] = {qv_test::read_file(it->path()), (st.st_mode & 0100) != 0};
  }
  return out;
}

// Unpacks every file of the package through the engine's chunk interface, the way the install
// does: tar chunks are extracted, raw chunks written, split files joined and checked.
void unpack_all(const qv_source::ModularRun& run, const fs::path& dest) {
  const auto& map = run.archive_map();
  std::set<std::string> tar_done;
  for (const auto& [path, entry] : map.files) {
    const auto& first = map.chunks.at(entry.chunks.front());
    const fs::path target = dest / path;
    if (entry.mode == FileMode::Stream && first.container == ChunkContainer::Tar) {
      if (tar_done.insert(entry.chunks.front()).second) {
        auto r = run.extract_chunk_keep(entry.chunks.front(), dest);
        ASSERT_TRUE(r.has_value()) << r.error().display();
      }
      continue;
    }
    std::string data;
    for (const auto& id : entry.chunks) {
      auto part = run.decompress_chunk(id);
      ASSERT_TRUE(part.has_value()) << part.error().display();
      data += *part;
    }
    if (entry.final_sha256) {
      EXPECT_EQ(qv_base::sha256_hex(data), *entry.final_sha256) << path;
    }
    fs::create_directories(target.parent_path());
    qv_test::write_file(target, data);
    ::chmod(target.c_str(), entry.unix_mode.value_or(0644));
  }
}

}  // namespace

TEST(PackRoundTrip, BuilderOutputUnpacksToTheSameTree) {
  qv_test::TempDir d;
  const fs::path src = d / "game";
  const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  const std::string long_path = "data/" + std::string(50, 'x') + "/" + std::string(60, 'y') + ".txt";
  ASSERT_EQ(long_path.size(), 120u);
  put(src / ".meta" / "game.toml", "schema_version = 1\n");
  put(src / "bin" / "run.sh", "#!/bin/sh\necho run\n", exec);  // bundled, mode in the tar header
  put(src / "bin" / "tool",
      "\x7f"
      "ELF" +
          noise(400, 1),
      exec);                                                             // one raw chunk, mode in the map
  put(src / "bin" / "split.sh", "#!/bin/sh\n#" + noise(1500, 2), exec);  // split, mode in the map
  put(src / "twin" / "a.dat", noise(300, 3));
  put(src / "twin" / "b.dat", noise(300, 3));
  put(src / "twin" / "small1", "same");
  put(src / "twin" / "small2", "same");
  put(src / "big" / "blob.bin", noise(2500, 4));
  put(src / long_path, "at the end of a long path");
  put(src / "Документы" / "Прочти меня.txt", "кириллица\n");
  put(src / "empty.txt", "");
  fs::create_directories(src / "empty-dir" / "inner");
  fs::create_symlink("run.sh", src / "bin" / "link.sh");

  auto files = pack::scan_files(src);
  ASSERT_TRUE(files.has_value()) << files.error().display();
  put(d / "module.toml", module_toml("demo.base", "basegame"));
  const pack::SmartChunkOptions opt{64, 4096, 1000, 3};
  auto counts = modular::build_module_folder(d / "out" / "demo" / "base", d / "module.toml", *files, opt);
  ASSERT_TRUE(counts.has_value()) << counts.error().display();

  modular::ModularRunMeta meta;
  meta.schema_version = 1;
  meta.run.game_id = "demo";
  meta.run.game_name = "Demo";
  meta.modules.expected = {"demo.base"};
  ASSERT_TRUE(modular::assemble_run_modular(meta, std::vector<uint8_t>(3000, 'I'), d / "out" / "demo.run").has_value());

  auto run = qv_source::ModularRun::open(d / "out" / "demo.run");
  ASSERT_TRUE(run.has_value()) << run.error().display();
  EXPECT_TRUE(run->warnings.empty());
  ASSERT_EQ(run->modules.size(), 1u);
  const auto& map = run->archive_map();
  EXPECT_EQ(map.files.at("big/blob.bin").mode, FileMode::Batch);
  EXPECT_EQ(map.files.at("big/blob.bin").chunks.size(), 3u);
  EXPECT_EQ(map.files.at("bin/split.sh").unix_mode, 0755u);
  EXPECT_EQ(map.files.at("twin/a.dat").chunks, map.files.at("twin/b.dat").chunks);
  EXPECT_EQ(map.files.count("bin/link.sh"), 0u);
  EXPECT_EQ(map.files.at(".meta/game.toml").chunks.size(), 1u);
  EXPECT_NE(map.files.at(".meta/game.toml").chunks, map.files.at("empty.txt").chunks);  // support files bundle apart

  unpack_all(*run, d / "installed");
  auto want = tree_of(src);
  auto got = tree_of(d / "installed");
  EXPECT_EQ(want.size(), 12u);  // the symlink and the empty folders are not carried
  EXPECT_EQ(got, want);
  EXPECT_FALSE(fs::exists(d / "installed" / "empty-dir"));
  EXPECT_FALSE(fs::exists(d / "installed" / "bin" / "link.sh"));
}

TEST(PackRoundTrip, PackingToolOutputOpens) {
  const fs::path tool = fs::path(QV_BINARY_DIR) / "tools" / "qv-pack";
  if (!fs::exists(tool)) GTEST_SKIP() << "qv-pack not built";
  qv_test::TempDir d;
  put(d / "game" / "base" / "bin" / "start.sh", "#!/bin/sh\necho start\n");
  put(d / "game" / "base" / ".meta" / "game.toml", "schema_version = 1\n");
  put(d / "game" / "ru" / "lang" / "ru.txt", "русский\n");
  const std::string cmd = "'" + tool.string() + "' --game-id demo --name 'Demo Pack' --out '" + (d / "out").string() +
                          "' --module demo.base=base --module demo.ru=ru:localization --block-size 8 '" +
                          (d / "game").string() + "' > '" + (d / "log.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << qv_test::read_file(d / "log.txt");
  auto run = qv_source::ModularRun::open(d / "out" / "Demo Pack.run");
  ASSERT_TRUE(run.has_value()) << run.error().display();
  EXPECT_TRUE(run->warnings.empty());
  ASSERT_EQ(run->modules.size(), 2u);
  EXPECT_EQ(run->file.meta.modules.expected, (std::vector<std::string>{"demo.base", "demo.ru"}));
  unpack_all(*run, d / "installed");
  // Each module lands in a folder named after its id; the engine lifts it into place later.
  EXPECT_EQ(qv_test::read_file(d / "installed" / "demo.ru" / "lang" / "ru.txt"), "русский\n");
  EXPECT_EQ(qv_test::read_file(d / "installed" / "demo.base" / "bin" / "start.sh"), "#!/bin/sh\necho start\n");
  struct stat st;
  ASSERT_EQ(::stat((d / "installed" / "demo.base" / "bin" / "start.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(PackRoundTrip, HowTheFolderIsSpelledDoesNotChangeThePackage) {
  const fs::path tool = fs::path(QV_BINARY_DIR) / "tools" / "qv-pack";
  if (!fs::exists(tool)) GTEST_SKIP() << "qv-pack not built";
  qv_test::TempDir d;
  put(d / "src" / "bin" / "a.txt", "in bin");
  put(d / "src" / "data" / "a.txt", "in data");
  put(d / "src" / "top.txt", "on top");
  fs::create_directory_symlink("src", d / "lnk");
  struct Case {
    const char* name;
    std::string args;  // run in d
  };
  const Case cases[] = {
      {"plain", "src"},
      {"trailing slash", "src/"},
      {"two trailing slashes", "src//"},
      {"dot first", "./src"},
      {"dot last", "src/."},
      {"through ..", "src/bin/../"},
      {"a link to it", "lnk"},
      {"a link with a slash", "lnk/"},
      {"module folder", "--module demo.base=src ."},
      {"module folder with a slash", "--module demo.base=src/ ."},
      {"module folder with dots", "--module demo.base=./src/. ./"},
  };
  std::optional<std::string> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = d / "out" / c.name;
    const std::string cmd = "cd '" + d.path().string() + "' && '" + tool.string() +
                            "' --game-id demo --name demo --out '" + out.string() + "' " + c.args + " > '" +
                            (d / "log.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << qv_test::read_file(d / "log.txt");
    auto run = qv_source::ModularRun::open(out / "demo.run");
    ASSERT_TRUE(run.has_value()) << run.error().display();
    std::vector<std::string> paths;
    for (const auto& [path, _] : run->archive_map().files) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"demo.base/bin/a.txt", "demo.base/data/a.txt", "demo.base/top.txt"}));
    const std::string manifest = qv_test::read_file(out / "demo" / "demo.base" / "manifest.toml");
    if (!first) first = manifest;
    EXPECT_EQ(manifest, *first);
    unpack_all(*run, out / "installed");
    EXPECT_EQ(qv_test::read_file(out / "installed" / "demo.base" / "data" / "a.txt"), "in data");
  }
}

TEST(PackRoundTrip, ANameThatIsNotUtf8IsRefusedByName) {
  const fs::path tool = fs::path(QV_BINARY_DIR) / "tools" / "qv-pack";
  if (!fs::exists(tool)) GTEST_SKIP() << "qv-pack not built";
  qv_test::TempDir d;
  put(d / "src" / "ok" / "b\xd0\xb6", "valid");
  put(d / "src" / "ok" / "a\xff", "one");
  auto files = pack::scan_files(d / "src");
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().display(), "walking source directory failed: " + (d / "src").string() +
                                         "/ok/a\\xff: the file name is not valid UTF-8");
  // Two names that a lossy conversion would make one: the build fails instead of losing a file.
  put(d / "src" / "ok" / "a\xfe", "two");
  const std::string cmd = "'" + tool.string() + "' --game-id demo --name demo --out '" + (d / "out").string() + "' '" +
                          (d / "src").string() + "' > '" + (d / "log.txt").string() + "' 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_NE(qv_test::read_file(d / "log.txt").find("/a\\x"), std::string::npos) << qv_test::read_file(d / "log.txt");
  EXPECT_FALSE(fs::exists(d / "out" / "demo.run"));
}
