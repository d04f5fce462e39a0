// What a hostile share costs a streamed install (bench/share.sh):
//   listing    parsing a listing of [{},{},…] (100k, 200k, 400k entries) by the parse the share
//              code uses, against nlohmann's callback parser bounding the depth, the way it was
//              parsed before; and a 400k listing asked of the loopback share
//   range      one 10 MiB file from a share that ignores Range and drops every answer after
//              1 MiB: requests and bytes until the download gives up (retry waits not slept)
//   prefetch   INSTALLER QV_PACK: a streamed install of the base module of a package whose
//              unchosen module has one 40 MiB chunk: bytes fetched of each module, and the chunk
//              files left in the cache
// Nothing is asserted: the figures are printed.
#include <spdlog/spdlog.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fetched_server.h"
#include "qv_base/json_read.h"
#include "qv_base/process.h"
#include "qv_source/fetched.h"

namespace fs = std::filesystem;
using qv_source::fetched::SourceKind;

namespace {

constexpr std::uint64_t kMiB = 1048576;

// Retry waits pass at once; the stall rule still runs on real time.
class NoWaitClock final : public qv_base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds) override {}
};

std::string empty_objects(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += i ? ",{}" : "{}";
  return s + "]";
}

// The parse as it was: the callback parser, refusing nesting past the depth limit.
bool callback_parse(const std::string& text) {
  using nlohmann::json;
  auto bound = [](int depth, json::parse_event_t event, json&) {
    return !((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
             depth >= qv_base::kJsonMaxDepth);
  };
  try {
    json v = json::parse(text, bound);
    return v.is_array();
  } catch (const json::exception&) {
    return false;
  }
}

int listing() {
  std::printf("== listing parse: [{},{},...]\n");
  std::printf("%10s %10s %14s %14s %8s\n", "entries", "bytes", "callback, s", "parse_json, s", "ratio");
  for (std::size_t n : {100000, 200000, 400000}) {
    const std::string text = empty_objects(n);
    double t0 = qv_bench::now_seconds();
    const bool old_ok = callback_parse(text);
    const double old_s = qv_bench::now_seconds() - t0;
    t0 = qv_bench::now_seconds();
    auto read = qv_base::parse_json(text);
    const double new_s = qv_bench::now_seconds() - t0;
    if (!old_ok || !read) return 1;
    std::printf("%10zu %10zu %14.3f %14.3f %8.0f\n", n, text.size(), old_s, new_s, old_s / std::max(new_s, 1e-6));
  }
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 400000; ++i) entries.push_back(nlohmann::json::object());
  share.listing("/games/x", entries);
  auto access = share.access("games/x", SourceKind::FileServer, std::make_shared<NoWaitClock>());
  const double t0 = qv_bench::now_seconds();
  auto listed = access.list();
  const double s = qv_bench::now_seconds() - t0;
  std::printf("Access::list of a 400000-entry listing: %.3f s, %s\n", s,
              listed ? ("taken, " + std::to_string(listed->size()) + " entries").c_str()
                     : ("refused: " + listed.error().message).c_str());
  return 0;
}

struct Fetched {
  std::size_t requests = 0;
  std::uint64_t bytes = 0;
};

// Requests for paths containing `part`, and the body bytes the share sent for them.
Fetched fetched(qv_test::ShareServer& share, std::string_view part) {
  Fetched f;
  for (auto& r : share.requests("files")) {
    if (std::string(r["path"]).find(part) == std::string::npos) continue;
    ++f.requests;
    if (r["sent"].is_number()) f.bytes += r["sent"].get<std::uint64_t>();
  }
  return f;
}

int range() {
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  const std::uint64_t size = 10 * kMiB;
  qv_test::write_random_file(share.root() / "games/x/big.zst", size, 5);
  share.script("/games/x/big.zst",
               nlohmann::json::array({{{"ignore_range", true}, {"cut_after", kMiB}, {"again", true}}}));
  qv_test::TempDir local;
  auto access = share.access("games/x", SourceKind::FileServer, std::make_shared<NoWaitClock>());
  const double t0 = qv_bench::now_seconds();
  auto got = qv_source::fetched::fetch_watching(access, "big.zst", local / "big.zst", nullptr, size);
  const double s = qv_bench::now_seconds() - t0;
  const Fetched f = fetched(share, "big.zst");
  std::printf("== a share that ignores Range and drops every answer after 1 MiB, one 10 MiB file\n");
  std::printf("%zu requests, %" PRIu64 " bytes (%.1f MiB) sent, %.2f s without the retry waits, %s\n", f.requests,
              f.bytes, f.bytes / double(kMiB), s, got ? "fetched" : "given up");
  return 0;
}

int prefetch(const fs::path& installer, const fs::path& qv_pack) {
  qv_test::TempDir work;
  auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  put(work / "tree/base/.meta/game.toml",
      "schema_version = 1\n[game]\nid = \"bench\"\nname = \"Bench\"\nversion = \"1\"\nruntime = \"native\"\n");
  qv_test::write_random_file(work / "tree/base/data/base.bin", 3 * kMiB, 1);
  qv_test::write_random_file(work / "tree/bonus/data/bonus.bin", 40 * kMiB, 2);
  qv_base::ProcessSpec pack;
  pack.argv = {qv_pack.string(),
               "--game-id",
               "bench",
               "--name",
               "bench",
               "--game-name",
               "Bench",
               "--out",
               (work / "pkg").string(),
               "--module",
               "bench.base=base",
               "--module",
               "bench.bonus=bonus:mod",
               (work / "tree").string()};
  auto packed = qv_base::system_runner().run(pack);
  if (!packed || packed->exit_code != 0) {
    std::fprintf(stderr, "qv-pack failed\n");
    return 1;
  }
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  fs::create_directories(share.root() / "games/bench");
  fs::copy(work / "pkg/bench.run", share.root() / "games/bench/bench.run");
  for (const char* m : {"bench.base", "bench.bonus"})
    fs::copy(work / "pkg/bench" / m, share.root() / "games/bench" / m, fs::copy_options::recursive);

  fs::create_directories(work / "home");
  fs::create_directories(work / "tmp");
  qv_base::ProcessSpec run;
  run.argv = {installer.string(),
              "--fetch-url",
              share.base(),
              "--fetch-path",
              "games/bench",
              "--fetch-token",
              share.options().token,
              "--fetch-head",
              "bench.run",
              "--cache",
              (work / "cache").string(),
              "--installdir",
              (work / "game").string(),
              "--modules",
              "bench.base"};
  run.env = {{"HOME", (work / "home").string()},
             {"XDG_DATA_HOME", (work / "home/.local/share").string()},
             {"QV_SKIP_STEAM_CHECK", "1"},
             {"TMPDIR", (work / "tmp").string()}};
  run.env_remove = {"SPDLOG_LEVEL", "QV_FETCH_PASS"};
  auto ran = qv_base::system_runner().run(run);
  const Fetched base = fetched(share, "bench.base/chunks/"), bonus = fetched(share, "bench.bonus/chunks/");
  std::uint64_t left = 0;
  std::size_t left_files = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work / "cache", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().parent_path().filename() == "chunks") {
      ++left_files;
      left += it->file_size();
    }
  }
  std::printf("== a streamed install of the base module (3 MiB) beside an unchosen one (one 40 MiB chunk)\n");
  std::printf(
      "install exit %d; chosen module: %zu requests, %.1f MiB; unchosen: %zu requests, %.1f MiB; "
      "left in the cache: %zu chunk files, %.1f MiB\n",
      ran ? ran->exit_code : -1, base.requests, base.bytes / double(kMiB), bonus.requests, bonus.bytes / double(kMiB),
      left_files, left / double(kMiB));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);  // the download's own warnings are not the figures
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "listing" && argc == 2) return listing();
  if (mode == "range" && argc == 2) return range();
  if (mode == "prefetch" && argc == 4) return prefetch(argv[2], argv[3]);
  std::fprintf(stderr, "usage: bench_share listing | range | prefetch INSTALLER QV_PACK\n");
  return 2;
}
