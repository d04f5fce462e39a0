#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "fetched_server.h"
#include "qv_source/fetched.h"
#include "support/fakes.h"

using namespace qv_source::fetched;
using namespace std::chrono_literals;
using qv_base::IoKind;

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::vector<std::chrono::milliseconds> secs(std::initializer_list<int> s) {
  std::vector<std::chrono::milliseconds> out;
  for (int v : s) out.push_back(std::chrono::seconds(v));
  return out;
}

std::string failure(FetchError e, std::string_view rel) {
  return std::string(fetch_error_text(e)) + ": " + std::string(rel);
}

class Downloads : public ::testing::Test {
 protected:
  qv_test::ShareServer server;
  qv_test::TempDir local;
  std::shared_ptr<qv_test::FakeClock> clock = std::make_shared<qv_test::FakeClock>();

  Access access(SourceKind kind = SourceKind::FileServer) { return server.access("games/x", kind, clock); }
  std::filesystem::path on_share(std::string_view rel) { return server.root() / "games" / "x" / std::string(rel); }
  std::vector<std::string> ranges(std::string_view kind = "files") {
    std::vector<std::string> out;
    for (auto& r : server.requests(kind)) out.push_back(r["range"].is_null() ? "-" : std::string(r["range"]));
    return out;
  }
};

void write_prefix(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t n) {
  std::ifstream in(from, std::ios::binary);
  std::string buf(n, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(n));
  qv_test::write_file(to, buf);
}

}  // namespace

TEST_F(Downloads, FetchesThroughBothKindsWithTheirTokenHeaders) {
  qv_test::write_file(on_share("base.game/chunks/a b.zst"), "chunk bytes");
  for (SourceKind kind : {SourceKind::FileServer, SourceKind::Catalog}) {
    auto dest = local / (kind == SourceKind::Catalog ? "cat" : "srv") / "a b.zst";
    auto got = fetch(access(kind), "base.game/chunks/a b.zst", dest);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, 11u);
    EXPECT_EQ(qv_test::read_file(dest), "chunk bytes");
    EXPECT_FALSE(std::filesystem::exists(part_path(dest)));
  }
  auto srv = server.requests("files");
  ASSERT_EQ(srv.size(), 1u);
  EXPECT_EQ(srv[0]["path"], "/games/x/base.game/chunks/a b.zst");
  EXPECT_EQ(srv[0]["auth"], "Bearer tok-0");
  auto cat = server.requests("catalog_file");
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0]["path"], "/games/x/base.game/chunks/a b.zst");
  EXPECT_EQ(cat[0]["key"], "tok-0");
  EXPECT_EQ(cat[0]["qvi"], "tok-0");
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST(DownloadNames, TemporaryFileNames) {
  EXPECT_EQ(part_path("chunks/0a1b.zst"), std::filesystem::path("chunks/0a1b.часть"));
  EXPECT_EQ(parts_path("chunks/0a1b.zst"), std::filesystem::path("chunks/0a1b.части"));
  EXPECT_EQ(part_path("chunks/noext"), std::filesystem::path("chunks/noext.часть"));
}

TEST_F(Downloads, ResumesFromAPartialFileOfTenMebibytes) {
  qv_test::write_random_file(on_share("big.bin"), 12 * kMiB + 5, 1);
  auto dest = local / "dl" / "big.bin";
  write_prefix(on_share("big.bin"), part_path(dest), 10 * kMiB);
  qv_test::LogCapture logs;
  auto got = fetch(access(), "big.bin", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 12 * kMiB + 5);
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("big.bin")));
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=10485760-"});
  EXPECT_TRUE(logs.contains("big.bin: resuming from 10 MB"));
  EXPECT_FALSE(std::filesystem::exists(part_path(dest)));
}

TEST_F(Downloads, ACutConnectionLeavesThePartialFileAndTheNextAttemptResumes) {
  qv_test::write_random_file(on_share("big.bin"), 12 * kMiB, 2);
  server.script("/games/x/big.bin", {{{"cut_after", 10 * kMiB}}});
  auto dest = local / "big.bin";
  qv_test::LogCapture logs;
  auto got = fetch(access(), "big.bin", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("big.bin")));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=10485760-"}));
  EXPECT_EQ(clock->sleeps(), secs({1}));
  EXPECT_TRUE(logs.contains("big.bin: cut off mid-chunk ("));
  EXPECT_TRUE(logs.contains("big.bin: раздача не отвечает — проверьте интернет — attempt 1 of 5, waiting 1 s"));
  EXPECT_TRUE(logs.contains("big.bin: resuming from 10 MB"));
  EXPECT_TRUE(logs.contains("big.bin: fetched on attempt 2"));
}

// The bytes are written on a thread of their own: a write that fails there still ends the
// attempt, and what was written before stays as the resume point.
TEST_F(Downloads, AWriteThatFailsMidDownloadEndsTheAttemptAndKeepsWhatWasWritten) {
  qv_test::write_random_file(on_share("big.bin"), 5 * kMiB, 4);
  auto dest = local / "big.bin";
  constexpr rlim_t kLimit = 3 * kMiB + 12345;  // not on a buffer's edge
  qv_test::LogCapture logs;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of the signal
  rlimit limited{kLimit, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto got = fetch(access(), "big.bin", dest);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, failure(FetchError::NoAnswer, "big.bin"));
  EXPECT_TRUE(logs.contains("big.bin: cut off mid-chunk (")) << logs.text();
  EXPECT_FALSE(std::filesystem::exists(dest));
  ASSERT_TRUE(std::filesystem::exists(part_path(dest)));
  EXPECT_EQ(std::filesystem::file_size(part_path(dest)), kLimit);
  // Every later attempt resumed from the bytes on disk.
  auto asked = ranges();
  ASSERT_EQ(asked.size(), static_cast<size_t>(kMaxAttempts));
  for (size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i], "bytes=" + std::to_string(kLimit) + "-");
}

TEST_F(Downloads, ARefusedResumeStartsFromScratch) {
  qv_test::write_random_file(on_share("f.bin"), 3 * kMiB, 3);
  auto dest = local / "f.bin";
  qv_test::write_file(part_path(dest), std::string(kMiB, 'x'));  // not the share's bytes
  server.script("/games/x/f.bin", {{{"ignore_range", true}}});
  qv_test::LogCapture logs;
  auto got = fetch(access(), "f.bin", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 3 * kMiB);
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("f.bin")));
  EXPECT_TRUE(logs.contains("f.bin: the share refused to resume — fetching from scratch"));
}

TEST_F(Downloads, AStalePartialFileThatNoRangeFitsIsDropped) {
  qv_test::write_file(on_share("f.bin"), "new and short");
  auto dest = local / "f.bin";
  qv_test::write_file(part_path(dest), std::string(100, 'o'));  // from an older, longer file
  auto got = fetch(access(), "f.bin", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(qv_test::read_file(dest), "new and short");
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=100-", "-"}));
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(Downloads, StatusOutcomes) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // scripted answers before the real one
    bool ok;
    std::optional<FetchError> error;
    std::vector<std::chrono::milliseconds> waits;
    std::size_t requests;
  } cases[] = {
      {"gone", {404}, false, FetchError::Gone, {}, 1},
      {"gone410", {410}, false, FetchError::Gone, {}, 1},
      {"forbidden", {403}, false, FetchError::Refused, {}, 1},
      {"recovers", {500, 500, 500, 500}, true, std::nullopt, secs({1, 2, 4, 8}), 5},
      {"exhausted", {500, 502, 503, 500, 500}, false, FetchError::ServerError, secs({1, 2, 4, 8}), 5},
      {"teapot", {418}, true, std::nullopt, secs({1}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rel = std::string("s/") + c.name + ".zst";
    qv_test::write_file(on_share(rel), "payload");
    nlohmann::json steps = nlohmann::json::array();
    for (int s : c.statuses) steps.push_back({{"status", s}});
    server.script("/games/x/" + rel, steps);
    server.clear_log();
    clock = std::make_shared<qv_test::FakeClock>();
    qv_test::LogCapture logs;
    auto dest = local / c.name / "out.zst";
    auto got = fetch(access(), rel, dest);
    EXPECT_EQ(got.has_value(), c.ok);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, IoKind::other);
      EXPECT_EQ(got.error().message, failure(*c.error, rel));
      EXPECT_FALSE(std::filesystem::exists(dest));
    } else if (got) {
      EXPECT_EQ(qv_test::read_file(dest), "payload");
    }
    EXPECT_EQ(clock->sleeps(), c.waits);
    EXPECT_EQ(server.requests("files").size(), c.requests);
    if (std::string(c.name) == "recovers") {
      EXPECT_TRUE(logs.contains(rel + ": fetched on attempt 5"));
    }
  }
}

TEST_F(Downloads, ARefusedTokenIsRenewedOnceAndTheNextAttemptDoesNotWait) {
  qv_test::write_file(on_share("a.zst"), "A");
  server.expire_tokens();
  auto bare = fetch(access(), "a.zst", local / "bare.zst");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, failure(FetchError::Refused, "a.zst"));
  EXPECT_EQ(server.requests("files").size(), 1u);

  for (SourceKind kind : {SourceKind::FileServer, SourceKind::Catalog}) {
    server.expire_tokens();
    auto a = access(kind).with_renewal({"player", "secret"});
    auto got = fetch(a, "a.zst", local / "renewed.zst");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_NE(a.token(), "tok-0");
    std::filesystem::remove(local / "renewed.zst");
  }
  EXPECT_EQ(server.requests("token").size(), 2u);
  EXPECT_TRUE(clock->sleeps().empty());

  // A renewal whose login is refused ends the download with the refusal.
  server.expire_tokens();
  auto wrong = fetch(access().with_renewal({"player", "bad"}), "a.zst", local / "wrong.zst");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, failure(FetchError::Refused, "a.zst"));
}

TEST_F(Downloads, SplitsLargeFilesIntoEqualRanges) {
  struct Case {
    std::uint64_t size;
    unsigned connections;
    std::vector<std::string> parts;  // ranges after the one-byte probe; empty: not split
  } cases[] = {
      {100 * kMiB, 8, {}},
      {40 * kMiB, 8, {}},
      {31 * kMiB, 8, {}},
      {32 * kMiB, 2, {}},
  };
  auto ranges_of = [](std::uint64_t size, std::uint64_t n) {
    std::vector<std::string> out;
    std::uint64_t len = (size + n - 1) / n;
    for (std::uint64_t i = 0; i < n; ++i) {
      out.push_back("bytes=" + std::to_string(i * len) + "-" + std::to_string(std::min((i + 1) * len, size) - 1));
    }
    return out;
  };
  cases[0].parts = ranges_of(100 * kMiB, 8);  // 13,107,200 bytes each
  cases[1].parts = ranges_of(40 * kMiB, 5);   // 8 MiB each
  cases[3].parts = ranges_of(32 * kMiB, 2);
  EXPECT_EQ(cases[0].parts[1], "bytes=13107200-26214399");
  EXPECT_EQ(cases[1].parts[4], "bytes=33554432-41943039");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string rel = "big-" + std::to_string(c.size) + ".zst";
    qv_test::write_random_file(on_share(rel), c.size, static_cast<std::uint32_t>(c.size));
    server.clear_log();
    qv_test::LogCapture logs;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto dest = local / rel;
    auto got = fetch_watching(access().with_streams(c.connections), rel, dest,
                              [&](std::uint64_t d, std::uint64_t t) { reports.emplace_back(d, t); });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.size);
    EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share(rel)));
    EXPECT_FALSE(std::filesystem::exists(parts_path(dest)));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(c.size, c.size));

    auto seen = ranges();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "bytes=0-0");
    std::vector<std::string> rest(seen.begin() + 1, seen.end());
    if (c.parts.empty()) {
      EXPECT_EQ(rest, std::vector<std::string>{"-"});
      EXPECT_FALSE(logs.contains("connections"));
    } else {
      std::sort(rest.begin(), rest.end());
      auto want = c.parts;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(rest, want);
      EXPECT_TRUE(logs.contains(rel + ": " + std::to_string(c.size / kMiB) + " MB over " +
                                std::to_string(c.parts.size()) + " connections"));
    }
    std::filesystem::remove(dest);
    std::filesystem::remove(on_share(rel));
  }
}

TEST_F(Downloads, AFailingPartFallsBackToOneConnection) {
  const std::uint64_t size = 40 * kMiB;
  qv_test::write_random_file(on_share("big.zst"), size, 9);
  nlohmann::json fails = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) fails.push_back({{"status", 500}});
  server.script("/games/x/big.zst", fails, 2 * 8 * kMiB);  // the third part
  qv_test::LogCapture logs;
  auto dest = local / "big.zst";
  auto got = fetch(access().with_streams(8), "big.zst", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("big.zst")));
  EXPECT_TRUE(logs.contains("big.zst: split download failed (раздача отвечает ошибкой) — one connection"));
  EXPECT_FALSE(std::filesystem::exists(parts_path(dest)));
  EXPECT_EQ(clock->sleeps(), secs({1, 2, 4, 8}));  // the third part's own waits
  // The finished parts are kept: one connection asks only for the part that failed.
  auto seen = ranges();
  EXPECT_EQ(seen.back(), "bytes=16777216-25165823");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "-"), 0);
}

TEST_F(Downloads, PartsResumeACutRangeAndTheProbeRenewsTheToken) {
  const std::uint64_t size = 32 * kMiB;
  qv_test::write_random_file(on_share("big.zst"), size, 10);
  server.script("/games/x/big.zst", {{{"cut_after", kMiB}}}, 16 * kMiB);
  server.expire_tokens();
  auto dest = local / "big.zst";
  auto got = fetch(access().with_streams(2).with_renewal({"player", "secret"}), "big.zst", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("big.zst")));
  auto seen = ranges();
  EXPECT_EQ(seen[0], "bytes=0-0");                                                        // refused
  EXPECT_EQ(seen[1], "bytes=0-0");                                                        // after the renewal
  EXPECT_NE(std::find(seen.begin(), seen.end(), "bytes=17825792-33554431"), seen.end());  // resumed after 1 MiB
  EXPECT_EQ(server.requests("token").size(), 1u);
  EXPECT_EQ(clock->sleeps(), secs({1}));
}

// A part cut one byte short is not done: its last byte is asked for again, never left as a zero.
TEST_F(Downloads, APartCutOneByteBeforeItsEndResumesForThatByte) {
  const std::uint64_t size = 32 * kMiB;
  qv_test::write_random_file(on_share("big.zst"), size, 13);
  {  // a last byte that a kept zero would change
    std::fstream f(on_share("big.zst"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 1));
    f.put('Z');
  }
  server.script("/games/x/big.zst", {{{"cut_after", 16 * kMiB - 1}}}, 16 * kMiB);
  auto dest = local / "big.zst";
  auto got = fetch(access().with_streams(2), "big.zst", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, size);
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("big.zst")));
  auto seen = ranges();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "bytes=16777216-33554431"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "bytes=33554431-33554431"), seen.end())
      << ::testing::PrintToString(seen);
}

TEST_F(Downloads, PartsRenewARefusedTokenAndRetryAnAnswerThatIsNotPartial) {
  const std::uint64_t size = 32 * kMiB;
  qv_test::write_random_file(on_share("big.zst"), size, 11);
  for (std::uint64_t start : {std::uint64_t{0}, 8 * kMiB, 16 * kMiB}) {
    server.script("/games/x/big.zst", {{{"status", 401}}}, start);
  }
  server.script("/games/x/big.zst", {{{"ignore_range", true}}}, 24 * kMiB);
  // The first refusal meets the probe (bytes=0-0), the other two meet parts 2 and 3.
  auto dest = local / "big.zst";
  qv_test::LogCapture logs;
  auto a = access().with_streams(4).with_renewal({"player", "secret"});
  auto got = fetch(a, "big.zst", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("big.zst")));
  EXPECT_TRUE(logs.contains("big.zst: 32 MB over 4 connections"));
  EXPECT_FALSE(logs.contains("split download failed"));
  // Renewals are not waited for; the whole-file answer to a part is, once.
  EXPECT_EQ(clock->sleeps(), secs({1}));
  auto tokens = server.requests("token").size();
  EXPECT_GE(tokens, 1u);
  EXPECT_LE(tokens, 3u);
  EXPECT_NE(a.token(), "tok-0");
}

TEST_F(Downloads, ProgressReachesTheProcessWideListener) {
  qv_test::write_random_file(on_share("f.bin"), 3 * kMiB, 4);
  struct Seen {
    std::mutex mu;
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> calls;
  };
  auto seen = std::make_shared<Seen>();
  listen([seen](const std::string& name, std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(seen->mu);
    seen->calls.emplace_back(name, done, total);
  });
  Transport t = access().transport();
  t.clock = std::make_shared<qv_test::TickingClock>();
  t.guard.clock = clock;  // a tick at every reading would make any transfer look stalled
  std::vector<std::uint64_t> done;
  auto got =
      fetch_watching(access().with_transport(t), "f.bin", local / "f.bin", [&](std::uint64_t d, std::uint64_t total) {
        EXPECT_EQ(total, 3 * kMiB);
        done.push_back(d);
      });
  listen(std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), 3 * kMiB);
  std::lock_guard lock(seen->mu);
  ASSERT_FALSE(seen->calls.empty());
  EXPECT_EQ(std::get<0>(seen->calls[0]), "f.bin");
  EXPECT_EQ(std::get<2>(seen->calls[0]), 3 * kMiB);

  // Once removed, the listener hears nothing more.
  std::size_t before = seen->calls.size();
  ASSERT_TRUE(fetch_watching(access().with_transport(t), "f.bin", local / "g.bin", nullptr));
  EXPECT_EQ(seen->calls.size(), before);
}

TEST_F(Downloads, SecretsStayOutOfLogLinesAndErrors) {
  qv_test::write_file(on_share("a.zst"), "A");
  server.script("/games/x/a.zst",
                {{{"status", 500}}, {{"status", 500}}, {{"status", 500}}, {{"status", 500}}, {{"status", 500}}});
  qv_test::LogCapture logs;
  auto got = fetch(access(SourceKind::Catalog).with_renewal({"player", "secret"}), "a.zst", local / "a.zst");
  ASSERT_FALSE(got);
  server.expire_tokens();
  auto refused =
      fetch(access(SourceKind::Catalog).with_renewal({"player", "secret"}).with_streams(4), "a.zst", local / "b.zst");
  ASSERT_TRUE(refused) << refused.error().message;
  std::string all = logs.text() + got.error().message;
  EXPECT_EQ(all.find("tok-"), std::string::npos) << all;
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_EQ(all.find("key="), std::string::npos) << all;
}

TEST_F(Downloads, ATemporaryFileThatCannotBeWrittenIsNotRetried) {
  qv_test::write_file(on_share("a.zst"), "A");
  auto dest = local / "a.zst";
  std::filesystem::create_directories(part_path(dest));  // a folder where the file belongs
  auto got = fetch(access(), "a.zst", dest);
  ASSERT_FALSE(got);
  // Named, and found before anything is asked of the share.
  EXPECT_EQ(got.error().message, part_path(dest).string() + ": a folder stands where the download's partial file goes");
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_EQ(server.requests("files").size(), 0u);
}

// Bytes from another offset than the one asked would land in the wrong place: the answer is
// refused, the attempt retried, and the file comes out whole.
TEST_F(Downloads, APartialAnswerThatStartsElsewhereIsRefusedAndRetried) {
  struct Case {
    const char* name;
    unsigned connections;
    std::optional<std::uint64_t> script_for;  // the asked start the wrong answer meets
    std::uint64_t partial;                    // bytes already in the "часть" file
  } cases[] = {
      {"resume", 1, 10 * kMiB, 10 * kMiB},
      {"part", 4, 8 * kMiB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string(c.name) + ".bin";
    qv_test::write_random_file(on_share(rel), 32 * kMiB, 12);
    auto dest = local / rel;
    if (c.partial > 0) write_prefix(on_share(rel), part_path(dest), c.partial);
    server.script("/games/x/" + rel, {{{"range_from", 0}}}, c.script_for);
    clock = std::make_shared<qv_test::FakeClock>();
    qv_test::LogCapture logs;
    auto got = fetch(access().with_streams(c.connections), rel, dest);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share(rel)));
    EXPECT_EQ(clock->sleeps(), secs({1}));
    EXPECT_TRUE(logs.contains(rel + ": the share's partial answer does not start at byte " +
                              std::to_string(*c.script_for) + " — refused"))
        << logs.text();
    EXPECT_FALSE(logs.contains("split download failed"));
  }
}

TEST_F(Downloads, ASplitDownloadLeavesNoPartialFileBehind) {
  qv_test::write_random_file(on_share("big.zst"), 40 * kMiB, 13);
  auto dest = local / "big.zst";
  write_prefix(on_share("big.zst"), part_path(dest), 3 * kMiB);  // an earlier one-connection attempt
  auto got = fetch(access().with_streams(8), "big.zst", dest);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("big.zst")));
  EXPECT_FALSE(std::filesystem::exists(part_path(dest)));
  EXPECT_FALSE(std::filesystem::exists(parts_path(dest)));
}

// The size the package records bounds every answer: one of another size is never kept, and an
// endless one is cut one byte past it.
TEST_F(Downloads, AnswersOfAnotherSizeThanRecordedAreNotKept) {
  const std::string body(1000, 'b');
  struct Case {
    const char* name;
    nlohmann::json wrong;  // the scripted answer
    int times;             // how many attempts meet it
    bool ok;
  } cases[] = {
      {"longer", {{"body", body + "x"}}, kMaxAttempts, false},
      {"shorter", {{"body", body.substr(1)}}, kMaxAttempts, false},
      {"endless", {{"endless", true}}, kMaxAttempts, false},
      {"once", {{"body", body + body}}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("z/") + c.name + ".zst";
    qv_test::write_file(on_share(rel), body);
    server.script("/games/x/" + rel, nlohmann::json(std::vector<nlohmann::json>(c.times, c.wrong)));
    server.clear_log();
    const auto dest = local / c.name / "out.zst";
    std::uint64_t most = 0;
    auto got = fetch_watching(
        access(), rel, dest, [&](std::uint64_t done, std::uint64_t) { most = std::max(most, done); }, body.size());
    EXPECT_LE(most, body.size());
    EXPECT_EQ(server.requests("files").size(), static_cast<std::size_t>(c.ok ? c.times + 1 : kMaxAttempts));
    EXPECT_FALSE(std::filesystem::exists(part_path(dest)));
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(qv_test::read_file(dest), body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, failure(FetchError::ServerError, rel));
      EXPECT_FALSE(std::filesystem::exists(dest));
    }
  }
}

// A share that stops sending is a failed attempt once the transfer has been too slow for the
// stall window; the next attempt resumes. The rule is the one every download runs with (under
// 1024 bytes a second for 30 s): time moves on through the clock, the guard is left as it is.
TEST_F(Downloads, TheDefaultStallRuleFailsAStalledAttempt) {
  struct Case {
    const char* name;
    std::uint64_t sent;  // before the share stalls
    int windows;         // 31 s steps until the attempt is given up
  } cases[] = {
      {"a thousand bytes in the window", 1000, 1},
      {"enough in the first window, none in the second", 40000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("s") + std::to_string(c.sent) + ".bin";
    qv_test::write_random_file(on_share(rel), 200000, 5);
    server.script("/games/x/" + rel, {{{"stall_after", c.sent}}});
    server.clear_log();
    const auto dest = local / rel;
    auto running = std::async(std::launch::async, [&] { return fetch(access(), rel, dest); });
    // The share has sent the bytes before the stall (within a minute): the transfer takes in what
    // has come before it looks at the time.
    auto sent = [&] {
      auto files = server.requests("files");
      return !files.empty() && files[0]["sent"] == c.sent;
    };
    for (int i = 0; i < 6000 && !sent(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sent());
    for (int w = 1; w < c.windows; ++w) {
      clock->advance(31s);
      std::this_thread::sleep_for(1500ms);  // the transfer looks at the time at least once a second
      EXPECT_EQ(server.requests("files").size(), 1u) << "given up after window " << w;
    }
    clock->advance(31s);
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the stall was never noticed";
    auto got = running.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share(rel)));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=" + std::to_string(c.sent) + "-"}));
    auto stalls = server.requests("stall");
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_EQ(stalls[0]["ended"], "client");  // the client gave up, not the share
  }
}

// A share that sends a little and drops is given up on like one that sends nothing: only a MiB
// (or the rest of the file) makes an attempt go uncounted, and a file has a bound on attempts.
TEST_F(Downloads, ATrickleIsGivenUpOn) {
  struct Case {
    const char* name;
    std::uint64_t size;
    unsigned connections;
    nlohmann::json step;
    std::size_t requests;
  } cases[] = {
      {"a hundred bytes, then a drop", 3 * kMiB, 1, {{"cut_after", 100}, {"again", true}}, kMaxAttempts},
      // Each answer starts from scratch: the first MiB moves the file on, the same MiB again
      // moves it nowhere, however large the file.
      {"a MiB from scratch every time",
       4 * kMiB,
       1,
       {{"ignore_range", true}, {"cut_after", kMiB}, {"again", true}},
       kMaxAttempts + 1},
      {"a MiB of ten from scratch every time",
       10 * kMiB,
       1,
       {{"ignore_range", true}, {"cut_after", kMiB}, {"again", true}},
       kMaxAttempts + 1},
      // The size probe, five attempts of each part, then five more on one connection.
      {"split", 40 * kMiB, 4, {{"cut_after", 100}, {"again", true}}, 1 + 4 * kMaxAttempts + kMaxAttempts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("t") + std::to_string(c.size) + ".bin";
    qv_test::write_random_file(on_share(rel), c.size, 8);
    server.script("/games/x/" + rel, nlohmann::json::array({c.step}));
    server.clear_log();
    const auto dest = local / rel;
    auto running = std::async(std::launch::async, [&] {
      return fetch_watching(access().with_streams(c.connections), rel, dest, nullptr, c.size);
    });
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    auto got = running.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, failure(FetchError::NoAnswer, rel));
    EXPECT_EQ(server.requests("files").size(), c.requests);
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
}

// A file whose size is not known is bounded by what its reader takes: an answer past that is
// dropped, at its length or once the bytes pass it, and not tried again.
TEST_F(Downloads, AnUnknownSizeIsBoundedByTheLimitGiven) {
  qv_test::write_random_file(on_share("long.bin"), 3 * kMiB, 9);
  qv_test::write_file(on_share("short.bin"), "short");
  struct Case {
    const char* name;
    const char* rel;
    std::optional<nlohmann::json> step;
    bool ok;
  } cases[] = {
      {"endless", "short.bin", nlohmann::json{{"endless", true}, {"mib", 8}}, false},
      {"a length past the limit", "long.bin", std::nullopt, false},
      {"within the limit", "short.bin", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.step) server.script(std::string("/games/x/") + c.rel, nlohmann::json::array({*c.step}));
    server.clear_log();
    const auto dest = local / c.name / "out";
    std::uint64_t most = 0;
    auto got = fetch_watching(
        access(), c.rel, dest, [&](std::uint64_t done, std::uint64_t) { most = std::max(most, done); }, 0, 2 * kMiB);
    EXPECT_LE(most, 2 * kMiB);
    EXPECT_EQ(server.requests("files").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(part_path(dest)));
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(qv_test::read_file(dest), "short");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, failure(FetchError::ServerError, c.rel));
      EXPECT_FALSE(std::filesystem::exists(dest));
    }
  }
}

// A stop ends a transfer that is waiting for the share, on one connection or on several, and
// nothing is tried again.
TEST_F(Downloads, AStopEndsATransferAtOnce) {
  struct Case {
    const char* name;
    std::uint64_t size;
    unsigned connections;
    std::optional<std::uint64_t> stalled_start;  // the asked start the stall meets
    std::size_t requests;                        // made before the stall
  } cases[] = {
      {"one connection", 200000, 1, std::nullopt, 1},
      {"split", 40 * kMiB, 4, 10 * kMiB, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string(c.name) + ".bin";
    qv_test::write_random_file(on_share(rel), c.size, 6);
    server.script("/games/x/" + rel, {{{"stall_after", 1000}}}, c.stalled_start);
    server.clear_log();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto dest = local / rel;
    auto running = std::async(std::launch::async,
                              [&] { return fetch(access().with_streams(c.connections).with_stop(stop), rel, dest); });
    // Into the stall: the share has sent the bytes before it (within a minute).
    auto stalled = [&] {
      for (const auto& r : server.requests("files"))
        if (r["sent"] == 1000) return true;
      return false;
    };
    for (int i = 0; i < 3000 && (server.requests("files").size() < c.requests || !stalled()); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(stalled());
    stop->store(true);
    ASSERT_EQ(running.wait_for(15s), std::future_status::ready);
    auto got = running.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IoKind::interrupted);
    EXPECT_EQ(got.error().message, failure(FetchError::Stopped, rel));
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_EQ(server.requests("files").size(), c.requests);
    EXPECT_TRUE(clock->sleeps().empty());
  }
}

// Only attempts that moved nothing count against the limit: a download cut again and again
// still finishes when each attempt got further.
TEST_F(Downloads, AttemptsThatMoveTheDownloadOnDoNotCount) {
  qv_test::write_random_file(on_share("m.bin"), 8 * kMiB, 7);
  nlohmann::json cuts = nlohmann::json::array();
  for (int i = 0; i < kMaxAttempts + 2; ++i) cuts.push_back({{"cut_after", kMiB}});
  server.script("/games/x/m.bin", cuts);
  auto dest = local / "m.bin";
  auto got = fetch_watching(access(), "m.bin", dest, nullptr, 8 * kMiB);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share("m.bin")));
  EXPECT_EQ(ranges().size(), static_cast<std::size_t>(kMaxAttempts + 3));
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>(kMaxAttempts + 2, 1s));
}

// Anyone who can write into a shared cache can plant a link at a partial file's place. The
// download never writes through it: the link goes, the download starts anew, and the file it
// pointed at (or the place a dangling one named) is left as it was.
TEST_F(Downloads, APlantedLinkAtAPartialFileIsNeverWrittenThrough) {
  enum class Plant { symlink, dangling, hard_link };
  struct Case {
    const char* name;
    std::uint64_t size;
    unsigned connections;
    bool split_file;  // the link is at the split download's file, else the single connection's
    Plant plant;
  } cases[] = {
      {"one connection, a link", 3 * kMiB, 1, false, Plant::symlink},
      {"one connection, a dangling link", 3 * kMiB, 1, false, Plant::dangling},
      {"one connection, a second name of the user's file", 3 * kMiB, 1, false, Plant::hard_link},
      {"split, a link", 40 * kMiB, 4, true, Plant::symlink},
      {"split, a dangling link", 40 * kMiB, 4, true, Plant::dangling},
      {"split, a second name of the user's file", 40 * kMiB, 4, true, Plant::hard_link},
  };
  const std::string mine = "the user's own words.";  // 21 bytes
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = std::string("chunks/") + (c.split_file ? "s" : "o") + std::to_string(c.size) + ".zst";
    qv_test::write_random_file(on_share(rel), c.size, 7);
    const std::filesystem::path dest = local / "cache" / rel;
    const std::filesystem::path part = c.split_file ? parts_path(dest) : part_path(dest);
    const std::filesystem::path users = local / ("users-" + std::to_string(&c - cases));
    std::filesystem::create_directories(dest.parent_path());
    if (c.plant != Plant::dangling) qv_test::write_file(users, mine);
    if (c.plant == Plant::hard_link)
      std::filesystem::create_hard_link(users, part);
    else
      std::filesystem::create_symlink(users, part);

    auto got = fetch_watching(access().with_streams(c.connections), rel, dest, {}, c.size);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(qv_test::file_sha256(dest), qv_test::file_sha256(on_share(rel)));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dest)));
    if (c.plant == Plant::dangling)
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(users)));
    else
      EXPECT_EQ(qv_test::read_file(users), mine);
  }
}

// A folder standing where a download's file goes is named, not reported as a full disk.
TEST_F(Downloads, AFolderWhereTheFileGoesIsNamed) {
  qv_test::write_file(on_share("f.bin"), "0123456789");
  struct Case {
    const char* name;
    std::string planted;  // below `local`
    unsigned connections;
  } cases[] = {{"at the file", "f.bin", 1}, {"at the partial file", "f.часть", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir here;
    qv_test::write_file(here / c.planted / "keep.txt", "mine");
    auto got = fetch_watching(access().with_streams(c.connections), "f.bin", here / "f.bin", nullptr, 10);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find((here / c.planted).string() + ": a folder stands where"), std::string::npos)
        << got.error().message;
    EXPECT_EQ(got.error().message.find(fetch_error_text(FetchError::DiskWrite)), std::string::npos);
    EXPECT_EQ(qv_test::read_file(here / c.planted / "keep.txt"), "mine");
  }
}
