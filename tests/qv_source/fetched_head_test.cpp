#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fetched_server.h"
#include "fixture.h"
#include "qv_source/fetched.h"
#include "qv_source/modular_run.h"
#include "support/fakes.h"

using namespace qv_source::fetched;
using qv_base::IoKind;

namespace {

class HeadBootstrap : public ::testing::Test {
 protected:
  qv_test::ShareServer server;
  qv_test::TempDir cache;
  Access access = server.access("/games/x", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>());

  std::filesystem::path share(std::string_view rel) { return server.root() / "games" / "x" / std::string(rel); }
  void make_package() {
    fx::write_head(share("game.run"), "g", {});
    qv_test::write_file(share("base.game/module.toml"), "[module]\n");
    qv_test::write_file(share("base.game/manifest.toml"), "version = 1\n");
    qv_test::write_file(share("base.game/chunks/c1.zst"), "chunk");
    qv_test::write_file(share("base.game/readme.txt"), "no");
    qv_test::write_file(share(".cache/module.toml"), "hidden");
    qv_test::write_file(share("notes/module.toml"), "not a module folder");
    qv_test::write_file(share("ru.voice/module.toml"), "[module]\nid='ru'\n");
  }
  std::vector<std::string> fetched_paths() {
    std::vector<std::string> out;
    for (auto& r : server.requests("files")) out.push_back(r["path"]);
    return out;
  }
};

}  // namespace

TEST_F(HeadBootstrap, FetchesTheHeadAndEveryModuleDescription) {
  make_package();
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> reports;
  auto head =
      download_head(access, "game.run", cache.path(),
                    [&](std::uint64_t d, std::uint64_t t, const std::string& n) { reports.emplace_back(d, t, n); });
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(*head, cache / "game.run");
  EXPECT_EQ(qv_test::read_file(*head), qv_test::read_file(share("game.run")));
  EXPECT_EQ(qv_test::read_file(cache / "base.game/module.toml"), "[module]\n");
  EXPECT_EQ(qv_test::read_file(cache / "base.game/manifest.toml"), "version = 1\n");
  EXPECT_TRUE(std::filesystem::exists(cache / "ru.voice/module.toml"));
  EXPECT_FALSE(std::filesystem::exists(cache / ".cache"));
  EXPECT_FALSE(std::filesystem::exists(cache / "notes"));
  EXPECT_FALSE(std::filesystem::exists(cache / "base.game/chunks"));
  EXPECT_FALSE(std::filesystem::exists(cache / "base.game/readme.txt"));

  const std::uint64_t head_size = std::filesystem::file_size(share("game.run"));
  const std::uint64_t total = head_size + 12 + 9 + 17;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_tuple(std::uint64_t{0}, total, std::string("game.run")));
  EXPECT_EQ(reports.back(), std::make_tuple(total, total, std::string()));
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      std::make_tuple(head_size, total, std::string("base.game/manifest.toml"))),
            reports.end());

  // Again: the head is in the cache at its listed size, the descriptions are fetched anew.
  server.clear_log();
  ASSERT_TRUE(download_head(access, "game.run", cache.path(), nullptr));
  EXPECT_EQ(fetched_paths(),
            (std::vector<std::string>{"/games/x/base.game/manifest.toml", "/games/x/base.game/module.toml",
                                      "/games/x/ru.voice/module.toml"}));
}

TEST_F(HeadBootstrap, AMissingHeadIsNotFound) {
  make_package();
  auto head = download_head(access, "other.run", cache.path(), nullptr);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, IoKind::not_found);
  EXPECT_EQ(head.error().message, "на раздаче нет other.run");
}

TEST_F(HeadBootstrap, NamesFromTheListingMustBePlainFileNames) {
  qv_test::write_file(share("game.run"), "H");
  struct Case {
    const char* name;
    nlohmann::json top;
    nlohmann::json inner;
  } cases[] = {
      {"folder with separators",
       nlohmann::json::parse(R"([{"name":"game.run","size":1},{"name":"a/../../x.y","mode":2147484141}])"),
       nlohmann::json::array()},
      {"file with separators",
       nlohmann::json::parse(R"([{"name":"game.run","size":1},{"name":"base.game","mode":2147484141}])"),
       nlohmann::json::parse(R"([{"name":"../../../evil.toml","size":3}])")},
      {"file named dot dot",
       nlohmann::json::parse(R"([{"name":"game.run","size":1},{"name":"base.game","mode":2147484141}])"),
       nlohmann::json::parse(R"([{"name":"..\\x.toml","size":3}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.listing("/games/x", c.top);
    server.listing("/games/x/base.game", c.inner);
    auto head = download_head(access, "game.run", cache.path(), nullptr);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, IoKind::invalid_data);
  }
  EXPECT_FALSE(std::filesystem::exists(cache.path().parent_path() / "evil.toml"));
  auto bad_head = download_head(access, "../game.run", cache.path(), nullptr);
  ASSERT_FALSE(bad_head);
  EXPECT_EQ(bad_head.error().kind, IoKind::invalid_input);
}

// The size rule keeps a cached head, but one that does not open, or names modules that are not
// there, is fetched again.
TEST_F(HeadBootstrap, ACachedHeadThatDoesNotOpenIsFetchedAgain) {
  fx::write_head(share("game.run"), "g", {"g.base"});
  fx::ModuleDir base{share("g.base"), fx::module_toml("g.base")};
  base.add_tar("c1", {fx::TarEntry("a.txt", "A")});
  base.write_manifest();
  const std::string right = qv_test::read_file(share("game.run"));
  qv_test::TempDir other;
  fx::write_head(other / "game.run", "g", {"g.gone"});  // another package's head of the same size
  struct Case {
    const char* name;
    std::string cached;
  } cases[] = {
      {"other bytes", std::string(right.size(), '#')},
      {"other modules", qv_test::read_file(other / "game.run")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.cached.size(), right.size());
    ASSERT_TRUE(download_head(access, "game.run", cache.path(), nullptr));
    qv_test::write_file(cache / "game.run", c.cached);
    server.clear_log();
    auto head = download_head(access, "game.run", cache.path(), nullptr);
    ASSERT_TRUE(head) << head.error().message;
    auto paths = fetched_paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/games/x/game.run"), 1);
    EXPECT_EQ(qv_test::read_file(*head), right);
    auto opened = qv_source::ModularRun::open(*head);
    EXPECT_TRUE(opened) << opened.error().display();
  }
}

// A listing that gives no usable size bounds nothing: the head and the descriptions are then held
// to what their readers take, and a longer answer is dropped once, never kept or tried again.
TEST_F(HeadBootstrap, ListedSizesThatAreNoSizeAreBoundedByTheReadersLimits) {
  fx::write_head(share("game.run"), "g", {});
  const nlohmann::json sizes[] = {0, -1, 1e30, "text", std::uint64_t{1} << 50};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.dump());
    server.listing("/games/x", {{{"name", "game.run"}, {"size", size}, {"mode", 0644}},
                                {{"name", "base.game"}, {"mode", 2147484141u}}});
    server.listing("/games/x/base.game", {{{"name", "module.toml"}, {"size", size}, {"mode", 0644}}});
    server.script("/games/x/base.game/module.toml", {{{"endless", true}, {"mib", 65}}});
    server.clear_log();
    auto head = download_head(access, "game.run", cache.path(), nullptr);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message, std::string(fetch_error_text(FetchError::ServerError)) + ": base.game/module.toml");
    EXPECT_EQ(fetched_paths(), (std::vector<std::string>{"/games/x/game.run", "/games/x/base.game/module.toml"}));
    // The head, of no known size, came whole; nothing of the description stayed.
    EXPECT_EQ(qv_test::read_file(cache / "game.run"), qv_test::read_file(share("game.run")));
    EXPECT_FALSE(std::filesystem::exists(cache / "base.game/module.toml"));
    EXPECT_FALSE(std::filesystem::exists(part_path(cache / "base.game/module.toml")));
  }
}

// A head of other bytes and the same size: the cached copy serves only while the listing shows what
// it showed when the copy was fetched.
TEST_F(HeadBootstrap, ACachedHeadIsUsedOnlyWhileTheListingShowsTheSame) {
  fx::write_head(share("game.run"), "g", {});
  ASSERT_TRUE(download_head(access, "game.run", cache.path(), nullptr));
  const std::string first = qv_test::read_file(share("game.run"));

  server.clear_log();
  ASSERT_TRUE(download_head(access, "game.run", cache.path(), nullptr));
  EXPECT_TRUE(fetched_paths().empty());  // the same listing: kept

  // Version 1.1, the same size, written later.
  std::string second = first;
  second[0] = second[0] == '#' ? '!' : '#';
  qv_test::write_file(share("game.run"), second);
  std::filesystem::last_write_time(share("game.run"),
                                   std::filesystem::last_write_time(share("game.run")) + std::chrono::seconds(10));
  server.clear_log();
  auto head = download_head(access, "game.run", cache.path(), nullptr);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(fetched_paths(), std::vector<std::string>{"/games/x/game.run"});
  EXPECT_EQ(qv_test::read_file(*head), second);

  // A cache without the record of what the listing showed is not trusted either.
  std::filesystem::remove(cache / ".game.run.listed");
  server.clear_log();
  ASSERT_TRUE(download_head(access, "game.run", cache.path(), nullptr));
  EXPECT_EQ(fetched_paths(), std::vector<std::string>{"/games/x/game.run"});
}

// A link at the head's place in the cache is no file the installer fetched, even when it leads
// to a copy of the right head: it is named and left, never followed, and the package is read from
// the installer's own copy in the cache.
TEST_F(HeadBootstrap, ALinkAtTheCachedHeadIsNamedAndLeft) {
  make_package();
  ASSERT_TRUE(download_head(access, "game.run", cache.path(), {}));
  const std::string bytes = qv_test::read_file(share("game.run"));
  qv_test::TempDir elsewhere;
  const std::filesystem::path users = elsewhere / "users-game.run";
  qv_test::write_file(users, bytes);
  std::filesystem::remove(cache / "game.run");
  std::filesystem::create_symlink(users, cache / "game.run");
  server.clear_log();
  std::vector<qv_source::DiscoveryWarning> left;
  auto head = download_head(access, "game.run", cache.path(), {}, &left);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(*head, cache / ".qv-share" / "game.run");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(*head)));
  EXPECT_EQ(qv_test::read_file(*head), bytes);
  EXPECT_EQ(fetched_paths().front(), "/games/x/game.run");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, cache / "game.run");
  EXPECT_TRUE(left[0].message.starts_with("a link stands where the share's game.run goes")) << left[0].message;
  EXPECT_TRUE(std::filesystem::is_symlink(cache / "game.run"));
  EXPECT_EQ(std::filesystem::read_symlink(cache / "game.run"), users);
  EXPECT_EQ(qv_test::read_file(users), bytes);
}

// A module's folder in the cache made a link to a folder of the user's: refused, naming it,
// before any description is fetched into it.
TEST_F(HeadBootstrap, AModuleFolderLinkedOutOfTheCacheIsRefusedNamingIt) {
  make_package();
  qv_test::TempDir elsewhere;
  qv_test::write_file(elsewhere / "module.toml", "mine");
  std::filesystem::create_symlink(elsewhere.path(), cache / "base.game");
  auto head = download_head(access, "game.run", cache.path(), nullptr);
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().display().find((cache / "base.game").string()), std::string::npos) << head.error().display();
  EXPECT_EQ(qv_test::read_file(elsewhere / "module.toml"), "mine");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "manifest.toml"));
}

// The packing tool writes `N.run` beside `N/<module>/`; the package reader finds modules there
// as well as beside the head, and so does the bootstrap, into the same places in the cache.
TEST_F(HeadBootstrap, FindsModulesInTheFolderNamedAfterTheHeadAsWellAsBesideIt) {
  fx::write_head(share("game.run"), "g", {});
  qv_test::write_file(share("game/base.game/module.toml"), "[module]\n");
  qv_test::write_file(share("game/base.game/manifest.toml"), "version = 1\n");
  qv_test::write_file(share("game/base.game/chunks/c1.zst"), "chunk");
  qv_test::write_file(share("game/notes/module.toml"), "not a module folder");
  qv_test::write_file(share("ru.voice/module.toml"), "[module]\nid='ru'\n");
  auto head = download_head(access, "game.run", cache.path(), nullptr);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(qv_test::read_file(cache / "game/base.game/module.toml"), "[module]\n");
  EXPECT_EQ(qv_test::read_file(cache / "game/base.game/manifest.toml"), "version = 1\n");
  EXPECT_TRUE(std::filesystem::exists(cache / "ru.voice/module.toml"));
  EXPECT_FALSE(std::filesystem::exists(cache / "game/notes"));
  EXPECT_FALSE(std::filesystem::exists(cache / "game/base.game/chunks"));
  std::vector<std::string> fetched = fetched_paths();
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"/games/x/game.run", "/games/x/game/base.game/manifest.toml",
                                      "/games/x/game/base.game/module.toml", "/games/x/ru.voice/module.toml"}));
}

// A share's listings are bounded far past any real package: a long listing, too many module
// folders or too many descriptions end the bootstrap before it asks for more.
TEST_F(HeadBootstrap, ListingsAreBounded) {
  auto entries = [](std::size_t n, const std::string& stem, const std::string& ext, bool folders) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back({{"name", stem + std::to_string(i) + ext},
                     {"size", folders ? 0 : 10},
                     {"mode", folders ? 0x80000000u | 0755u : 0644u}});
    }
    return out;
  };
  // One entry that carries `n` values beside its own few: no share's listing holds such.
  auto padded = [&](std::size_t n) {
    nlohmann::json top = entries(1, "f", ".bin", false);
    top[0]["pad"] = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) top[0]["pad"].push_back(0);
    return top;
  };
  struct Case {
    const char* name;
    nlohmann::json top;
    nlohmann::json inner;  // the listing of every module folder
    std::string error;
    std::size_t most_listings;
  } cases[] = {
      {"a listing past its entries", entries(kListingMostEntries + 1, "f", ".bin", false), nlohmann::json::array(),
       "раздача прислала список файлов длиннее 10000 записей: /games/x", 1},
      {"more module folders than a package has", entries(kMostModuleFolders + 1, "m", ".mod", true),
       nlohmann::json::array(), "на раздаче больше 1000 папок модулей", 1 + kMostModuleFolders},
      {"more descriptions than a package has", entries(1, "m", ".mod", true),
       entries(kMostDescriptions + 1, "d", ".toml", false), "на раздаче больше 2000 описаний модулей", 2},
      {"a listing of few entries holding a great many values", padded(kListingMostValues), nlohmann::json::array(),
       "раздача прислала список файлов больше чем из 160000 значений: /games/x", 1},
  };
  fx::write_head(share("game.run"), "g", {});
  for (std::size_t i = 0; i <= kMostModuleFolders; ++i)
    std::filesystem::create_directories(share("m" + std::to_string(i) + ".mod"));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.top.push_back({{"name", "game.run"}, {"size", std::filesystem::file_size(share("game.run"))}, {"mode", 0644}});
    server.listing("/games/x", c.top);
    server.listing("/games/x/m0.mod", c.inner);
    server.clear_log();
    auto head = download_head(access, "game.run", cache.path(), nullptr);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, IoKind::invalid_data);
    EXPECT_NE(head.error().message.find(c.error), std::string::npos) << head.error().message;
    EXPECT_LE(server.requests("dirs").size(), c.most_listings);
    EXPECT_TRUE(fetched_paths().empty());
  }
}

// Something at a place the bootstrap writes is named: in the cache it is left, and the package is
// read from the installer's own copy there; in that copy, where nothing but the installer's
// belongs, the bootstrap ends naming it. A folder is no full disk.
TEST_F(HeadBootstrap, AFolderWhereAFileGoesIsNamed) {
  make_package();
  struct Case {
    const char* name;
    const char* planted;
  } cases[] = {{"the head", "game.run"},
               {"the head's partial file", "game.часть"},
               {"a module's manifest", "base.game/manifest.toml"},
               {"a manifest's partial file", "base.game/manifest.часть"}};
  for (const auto& c : cases) {
    for (bool in_own_copy : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_own_copy ? ", in the installer's own copy" : ""));
      qv_test::TempDir here;
      qv_test::write_file(here / c.planted / "keep.txt", "mine");
      const std::filesystem::path named = (in_own_copy ? here / ".qv-share" : here.path()) / c.planted;
      if (in_own_copy) qv_test::write_file(named / "keep.txt", "mine");
      std::vector<qv_source::DiscoveryWarning> left;
      auto head = download_head(access, "game.run", here.path(), nullptr, &left);
      if (in_own_copy) {
        ASSERT_FALSE(head);
        EXPECT_NE(head.error().message.find(named.string() + ": a folder stands where"), std::string::npos)
            << head.error().message;
        EXPECT_EQ(head.error().message.find(fetch_error_text(FetchError::DiskWrite)), std::string::npos);
      } else {
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(*head, here / ".qv-share" / "game.run");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].path, named);
        EXPECT_TRUE(left[0].message.starts_with("a folder")) << left[0].message;
      }
      EXPECT_EQ(qv_test::read_file(named / "keep.txt"), "mine");
      EXPECT_EQ(qv_test::read_file(here / c.planted / "keep.txt"), "mine");
    }
  }
}

// The installer's own copy in the cache is a folder of its own: a link or a file at its place is
// named and refused, and one swapped for a link to the user's folder while the bootstrap works is
// never written through; the user's head stays as it was.
TEST_F(HeadBootstrap, TheInstallersOwnCopyIsNeverReachedThroughALink) {
  make_package();
  qv_test::TempDir elsewhere;
  struct Case {
    const char* name;
    char kind;  // 'c' a link to the cache itself, 'e' a link elsewhere, 'f' a file, 's' swapped mid-download
  } cases[] = {{"a link to the cache", 'c'}, {"a link elsewhere", 'e'}, {"a file", 'f'}, {"swapped mid-download", 's'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir here;
    const std::filesystem::path own = here / ".qv-share";
    qv_test::write_file(here / "game.run", "my own notes\n");
    if (c.kind == 'c') std::filesystem::create_symlink(".", own);
    if (c.kind == 'e') std::filesystem::create_symlink(elsewhere.path(), own);
    if (c.kind == 'f') qv_test::write_file(own, "mine");
    server.clear_log();
    if (c.kind == 's') server.script("/games/x/game.run", {{{"hold", true}}});
    auto running = std::async(std::launch::async, [&] { return download_head(access, "game.run", here.path(), {}); });
    if (c.kind == 's') {
      auto held = [&] { return !server.requests("held").empty(); };
      for (int i = 0; i < 500 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(held());
      std::filesystem::rename(own, here / "own.old");
      std::filesystem::create_symlink(".", own);
      server.release();
    }
    auto head = running.get();
    ASSERT_FALSE(head);
    EXPECT_NE(head.error().message.find(own.string()), std::string::npos) << head.error().message;
    EXPECT_EQ(qv_test::read_file(here / "game.run"), "my own notes\n");
    EXPECT_FALSE(std::filesystem::exists(here / "base.game"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  }
}
