// A damaged package is reported as PACK_CORRUPT, and nothing lands outside the install folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

#include "e2e_support.h"
#include "qv_base/sha256.h"
#include "qv_base/text.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/modular.h"
#include "support/environment.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

fs::path module_dir(const fs::path& head) {
  return head.parent_path() / head.stem() / (head.stem().string() + ".base");
}

fs::path first_chunk(const fs::path& head) {
  for (const auto& e : fs::directory_iterator(module_dir(head) / "chunks")) return e.path();
  return {};
}

struct Measured {
  int exit_code = -1;
  long peak_kib = 0;
  std::string out;
};

// Runs the installer as its own child and reads its peak resident size from wait4.
Measured run_measured(const Sandbox& sb, const std::vector<std::string>& args) {
  const fs::path out = sb.dir / "tmp" / "measured.out";
  fs::create_directories(out.parent_path());
  std::vector<std::string> argv{qv_e2e::installer_bin().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  auto env = sb.env();
  env["QV_SKIP_DISK_PREFLIGHT"] = "1";  // a 4 GiB record must reach the chunk, not the space check
  std::vector<std::string> envs = qv_test::program_environment(env);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  Measured m;
  int status = 0;
  rusage ru{};
  if (pid > 0 && wait4(pid, &status, 0, &ru) == pid) {
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peak_kib = ru.ru_maxrss;
  }
  m.out = qv_test::read_file(out);
  return m;
}

// Sets the recorded decompressed size of the chunk that carries the recipe.
void record_recipe_size(const fs::path& head, uint64_t size) {
  const fs::path manifest = module_dir(head) / "manifest.toml";
  auto map = qv_selfextract::header::ArchiveMap::from_bytes(qv_test::read_file(manifest));
  ASSERT_TRUE(map) << map.error();
  auto recipe = std::find_if(map->files.begin(), map->files.end(),
                             [](const auto& f) { return f.first.ends_with("/.meta/game.toml"); });
  ASSERT_NE(recipe, map->files.end());
  map->chunks.at(recipe->second.chunks.at(0)).size_decompressed = size;
  qv_test::write_file(manifest, map->to_toml());
}

}  // namespace

TEST(E2E, RecordedSizesBoundTheMemoryAndEndAsPackCorrupt) {
  auto make = [](Sandbox& sb, int zero_files) {
    qv_test::write_file(sb.dir / "tree/.meta/game.toml", "[game]\nid = \"sample\"\n");
    qv_test::write_file(sb.dir / "tree/data/a.txt", std::string(200000, 'a'));
    // Zeros beside the recipe: a tiny stored chunk that expands a long way.
    for (int i = 0; i < zero_files; ++i)
      qv_test::write_file(sb.dir / ("tree/.meta/z" + std::to_string(i) + ".bin"), std::string(40u << 20, '\0'));
    return sb.pack(sb.dir / "tree");
  };
  auto run = [&](Sandbox& sb, const fs::path& head, bool dry) {
    std::vector<std::string> a = {"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"};
    if (dry) a.push_back("--dry-run");
    return run_measured(sb, a);
  };

  Sandbox usual_sb;
  const Measured usual = run(usual_sb, make(usual_sb, 0), false);
  ASSERT_EQ(usual.exit_code, 0) << usual.out;

  struct Case {
    const char* name;
    int zero_files;
    uint64_t recorded;  // 0: as packed
  } cases[] = {
      {"4 GiB recorded", 0, 4294967295u},
      {"expands past its record", 5, 1u << 20},
      {"a large bundle as packed", 5, 0},
  };
  for (const auto& c : cases) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dry ? ", dry run" : ", install"));
      Sandbox sb;
      const fs::path head = make(sb, c.zero_files);
      if (c.recorded) record_recipe_size(head, c.recorded);
      const Measured m = run(sb, head, dry);
      EXPECT_EQ(m.exit_code, c.recorded ? 1 : 0) << m.out;
      EXPECT_EQ(m.out.find("code = \"PACK_CORRUPT\"") != std::string::npos, c.recorded != 0) << m.out;
      if (dry && !c.recorded) {
        EXPECT_NE(m.out.find("[plan]"), std::string::npos) << m.out;
      }
      // 200 MiB of zeros held whole would show; a bounded read stays within a few blocks.
      EXPECT_LT(m.peak_kib, usual.peak_kib + 48 * 1024) << "usual " << usual.peak_kib << " KiB";
    }
  }
}

TEST(E2E, ADryRunReportsADamagedRecipeChunkAsTheInstallDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  } cases[] = {
      {"install", {}},
      {"dry run, document", {"--dry-run"}},
      {"dry run, text", {"--dry-run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    qv_test::write_file(sb.dir / "tree/.meta/game.toml", "[game]\nid = \"sample\"\n");
    qv_test::write_file(sb.dir / "tree/data/a.txt", std::string(200000, 'a'));
    const fs::path head = sb.pack(sb.dir / "tree");
    const fs::path chunk =
        module_dir(head) / "chunks" /
        (qv_e2e::chunk_of(module_dir(head) / "manifest.toml", "sample.base/.meta/game.toml") + ".zst");
    std::string bytes = qv_test::read_file(chunk);
    bytes[bytes.size() / 2] ^= 0x5a;
    qv_test::write_file(chunk, bytes);

    const bool text = std::string(c.name).ends_with("text");
    std::vector<std::string> args = {"--pack", head.string(), "--installdir", sb.game().string()};
    if (!text) args.insert(args.end(), {"--output-toml", "-"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = sb.install(args);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    if (text) {
      EXPECT_NE(r.stderr_text.find("is corrupt"), std::string::npos) << r.stderr_text;
      EXPECT_EQ(r.stdout_text.find("would install"), std::string::npos) << r.stdout_text;
    } else {
      EXPECT_NE(r.stdout_text.find("code = \"PACK_CORRUPT\""), std::string::npos) << r.stdout_text;
      EXPECT_NE(r.stdout_text.find("is corrupt"), std::string::npos) << r.stdout_text;
    }
  }
}

TEST(E2E, DamagedPackagesArePackCorrupt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& head)> damage;
  } cases[] = {
      {"digest mismatch",
       [](const fs::path& head) {
         fs::path chunk = first_chunk(head);
         std::string bytes = qv_test::read_file(chunk);
         bytes[bytes.size() / 2] ^= 0x5a;
         qv_test::write_file(chunk, bytes);
       }},
      {"not zstd",
       [](const fs::path& head) {
         // Garbage whose digest and size the map records: only decoding can catch it.
         fs::path chunk = first_chunk(head);
         std::string old_digest = qv_base::sha256_hex(qv_test::read_file(chunk));
         std::string garbage(4096, 'G');
         qv_test::write_file(chunk, garbage);
         fs::path manifest = module_dir(head) / "manifest.toml";
         qv_test::write_file(
             manifest, qv_base::replace_all(qv_test::read_file(manifest), old_digest, qv_base::sha256_hex(garbage)));
       }},
      {"map nested past what the reader takes",
       [](const fs::path& head) {
         fs::path manifest = module_dir(head) / "manifest.toml";
         std::string header = "[a";
         for (int i = 0; i < 1000000; ++i) header += ".a";
         qv_test::write_file(manifest, qv_test::read_file(manifest) + header + "]\n");
       }},
      {"head metadata nested past what the reader takes",
       [](const fs::path& head) {
         const std::string bytes = qv_test::read_file(head);
         auto le64 = [&](size_t at) {
           uint64_t v = 0;
           for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
           return v;
         };
         const uint64_t magic_at = le64(bytes.size() - 17);
         std::string meta = bytes.substr(magic_at + 16, le64(magic_at + 8));
         meta += "[a";
         for (int i = 0; i < 1000000; ++i) meta += ".a";
         qv_test::write_file(head,
                             bytes.substr(0, magic_at) + qv_selfextract::modular::head_trailer(magic_at, meta + "]\n"));
       }},
      {"damaged map",
       [](const fs::path& head) {
         fs::path manifest = module_dir(head) / "manifest.toml";
         std::string text = qv_test::read_file(manifest);
         qv_test::write_file(manifest, text.substr(0, text.size() / 2) + "\n[[[ broken");
       }},
      // An unpacked archive or a copied folder can hold other things than files: refused at
      // once, never waited on or read without end.
      {"a chunk linked to /dev/urandom",
       [](const fs::path& head) {
         fs::path chunk = first_chunk(head);
         fs::remove(chunk);
         fs::create_symlink("/dev/urandom", chunk);
       }},
      {"a FIFO in place of a chunk",
       [](const fs::path& head) {
         fs::path chunk = first_chunk(head);
         fs::remove(chunk);
         ASSERT_EQ(::mkfifo(chunk.c_str(), 0600), 0);
       }},
      {"a FIFO in place of the map",
       [](const fs::path& head) {
         fs::remove(module_dir(head) / "manifest.toml");
         ASSERT_EQ(::mkfifo((module_dir(head) / "manifest.toml").c_str(), 0600), 0);
       }},
      // Every chunk passes its check, and the package still lacks a file of its table.
      {"a tar chunk that lacks a file the map gives it",
       [](const fs::path& head) {
         const fs::path manifest = module_dir(head) / "manifest.toml";
         auto map = qv_selfextract::header::ArchiveMap::from_bytes(qv_test::read_file(manifest));
         ASSERT_TRUE(map) << map.error();
         auto bundled = std::find_if(map->files.begin(), map->files.end(), [&](const auto& f) {
           return map->chunks.at(f.second.chunks.at(0)).container == qv_selfextract::header::ChunkContainer::Tar;
         });
         ASSERT_NE(bundled, map->files.end());
         const std::string module = bundled->first.substr(0, bundled->first.find('/'));
         qv_e2e::list_missing_file(manifest, bundled->first, module + "/bin/game.exe");
       }},
      {"a FIFO in place of the module description",
       [](const fs::path& head) {
         fs::remove(module_dir(head) / "module.toml");
         ASSERT_EQ(::mkfifo((module_dir(head) / "module.toml").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    qv_test::write_file(sb.dir / "tree/data/a.txt", std::string(200000, 'a'));
    qv_test::write_file(sb.dir / "tree/data/b.bin", std::string(300000, 'b'));
    qv_test::write_file(sb.dir / "tree/readme.txt", "small enough to be bundled\n");
    auto head = sb.pack(sb.dir / "tree");
    c.damage(head);
    auto before = qv_e2e::snapshot(sb.dir / "pkg", false);

    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("code = \"PACK_CORRUPT\""), std::string::npos) << r.stdout_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.dir / "pkg", false), before);
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(sb.dir.path())) top.insert(e.path().filename().string());
    for (const auto& name : top)
      EXPECT_TRUE(name == "tree" || name == "pkg" || name == "games" || name == "home" || name == "tmp") << name;
  }
}

TEST(E2E, AMissingChunkFileIsNamedWithItsPath) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  } cases[] = {{"checked while read", {}}, {"verified first", {"--verify-all"}}, {"not checked", {"--skip-verify"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    qv_test::write_file(sb.dir / "tree/data/a.txt", std::string(200000, 'a'));
    auto head = sb.pack(sb.dir / "tree");
    fs::path chunk = first_chunk(head);
    fs::remove(chunk);
    std::vector<std::string> args = {"--pack",           head.string(), "--installdir",
                                     sb.game().string(), "--modules",   "sample.base"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = sb.install(args);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    const std::string named = "chunk " + chunk.stem().string() + " is missing: " + chunk.string();
    EXPECT_NE(r.stderr_text.find(named), std::string::npos) << r.stderr_text;
    EXPECT_NE(sb.log_text().find(named), std::string::npos) << sb.log_text();
  }
}

TEST(E2E, AnExpectedModuleWithADamagedModuleTomlIsPackCorruptAndSaysWhy) {
  const std::string not_found =
      "expected module \"sample.base\" not found next to .run (place its folder alongside the .run or under "
      "<run_basename>/)";
  struct Case {
    const char* name;
    bool damaged;  // false: the module folder is gone
    bool dry;
  } cases[] = {
      {"damaged, install", true, false},
      {"damaged, dry run", true, true},
      {"missing, install", false, false},
      {"missing, dry run", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    qv_test::write_file(sb.dir / "tree/data/a.txt", "a");
    const fs::path head = sb.pack(sb.dir / "tree");
    const fs::path module_toml = module_dir(head) / "module.toml";
    if (c.damaged)
      qv_test::write_file(module_toml, qv_test::read_file(module_toml) + "\n[broken");
    else
      fs::remove_all(module_dir(head));

    std::vector<std::string> args = {"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"};
    if (c.dry) args.push_back("--dry-run");
    auto r = sb.install(args);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    toml::table doc;
    ASSERT_NO_THROW(doc = toml::parse(r.stdout_text)) << r.stdout_text;
    const std::string code = doc["error"]["code"].value_or(std::string());
    const std::string message = doc["error"]["message"].value_or(std::string());
    EXPECT_NE(message.find(not_found), std::string::npos) << message;
    if (c.damaged) {
      EXPECT_EQ(code, "PACK_CORRUPT") << message;
      EXPECT_NE(message.find(module_toml.string() + ": invalid module.toml: "), std::string::npos) << message;
      EXPECT_TRUE(std::regex_search(message, std::regex("at line [0-9]+, column [0-9]+"))) << message;
    } else {
      EXPECT_EQ(code, "IO_ERROR") << message;
      EXPECT_TRUE(message.ends_with(not_found)) << message;
    }
  }
}
