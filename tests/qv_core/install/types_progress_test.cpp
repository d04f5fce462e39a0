// Engine values (error texts, debug forms, phase numbers), the channel, and byte accounting.
#include <gtest/gtest.h>

#include "qv_core/install/pipeline.h"
#include "qv_core/install/progress.h"
#include "qv_core/install/types.h"
#include "support/fakes.h"

namespace {

using namespace qv_core::install;
using qv_core::CoreError;

// A CoreError comes from a named factory or straight from an IoError, and display() must give
// these words exactly. The I/O row gets an "I/O error: " prefix, while pack_corrupt and other show
// their message as it was given. debug() is a separate form that names the variant and quotes its
// fields.
TEST(CoreError, DisplayTexts) {
  qv_base::IoError io{qv_base::IoKind::not_found, "No such file or directory (os error 2)", 2};
  struct Case {
    CoreError error;
    const char* text;
  } cases[] = {
      {CoreError::steam_not_found(), "Steam not found"},
      {CoreError::steam_running(), "Steam is running; close it and retry"},
      {CoreError::proton_unavailable("x"), "Proton not available: x"},
      {CoreError(io), "I/O error: No such file or directory (os error 2)"},
      {CoreError::cancelled(), "install cancelled"},
      {CoreError::pack_corrupt({"chunk c of module m is corrupt", "c", "e", "a", std::nullopt}),
       "chunk c of module m is corrupt"},
      {CoreError::pick_another_medium(), "another medium was chosen"},
      {CoreError::plugin_cycle("a -> b -> a"), "plugin dependency cycle: a -> b -> a"},
      {CoreError::plugin_failed("p", "boom"), "plugin p failed: boom"},
      {CoreError::other("just this"), "just this"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  EXPECT_EQ(CoreError::plugin_failed("p", "boom").debug(), "PluginFailed { plugin_id: \"p\", message: \"boom\" }");
  EXPECT_EQ(CoreError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(CoreError::other("t").debug(), "Other(\"t\")");
}

// The verdict rests on the kind of the I/O cause, not on the wording: "unpack failed: x" counts as
// corrupt with an invalid_data cause and does not with an `other` cause. An error without a cause
// counts only when made by pack_corrupt, even if its fields are empty.
TEST(CoreError, CorruptPackagesAreTyped) {
  EXPECT_TRUE(CoreError::pack_corrupt({}).is_pack_corrupt());
  EXPECT_TRUE(CoreError::other("unpack failed: x", qv_base::IoError::invalid_data("x")).is_pack_corrupt());
  EXPECT_TRUE(CoreError(qv_base::IoError::invalid_data("x")).is_pack_corrupt());
  EXPECT_FALSE(CoreError::other("unpack failed: x", qv_base::IoError::other("x")).is_pack_corrupt());
  EXPECT_FALSE(CoreError::other("x").is_pack_corrupt());
  EXPECT_EQ(CoreError::other("x", qv_base::IoError::other("cause")).io_cause()->message, "cause");
}

TEST(EngineValues, PhaseNumbersNamesAndDebugTexts) {
  // The numbers are pinned along with the names, so putting a new phase before Done or reordering
  // the list breaks this test.
  EXPECT_EQ(static_cast<int>(InstallPhase::SteamShutdown), 0);
  EXPECT_EQ(static_cast<int>(InstallPhase::Verify), 3);
  EXPECT_EQ(static_cast<int>(InstallPhase::Unpack), 4);
  EXPECT_EQ(static_cast<int>(InstallPhase::Done), 13);
  EXPECT_EQ(phase_name(InstallPhase::PostSteamIntegrationPlugins), "PostSteamIntegrationPlugins");
  EXPECT_EQ(Resolution::use("GE-Proton9").debug(), "Use(\"GE-Proton9\")");
  EXPECT_EQ(Resolution::retry().debug(), "Retry");
  EXPECT_EQ(Interruption(Interruption::OutOfSpace{"/g", 1, 2}).debug(),
            "OutOfSpace { path: \"/g\", free: 1, needed: 2 }");
  EXPECT_EQ(Interruption(Interruption::ChunkCorrupt{"c", "e", "a"}).debug(),
            "ChunkCorrupt { chunk: \"c\", expected: \"e\", actual: \"a\" }");
  // id8 cuts to the first eight characters and returns a shorter id whole, without padding.
  EXPECT_EQ(id8("0123456789abcdef"), "01234567");
  EXPECT_EQ(id8("abc"), "abc");
  // With no one to ask, the answer is abort, so a null asker can't leave an interruption waiting.
  EXPECT_EQ(InstallPipeline::ask(nullptr, Interruption(Interruption::SteamWontClose{})), Resolution::abort());
  // The archive may lie at the root, one folder down, or in a .prefix folder one level down, and a
  // leading "./" is ignored. "mod/x/" fails because x is not .prefix, and "a/b/.prefix/" fails
  // because it is one level too deep.
  EXPECT_TRUE(is_prefix_archive("prefix.tar.gz"));
  EXPECT_TRUE(is_prefix_archive("./mod/prefix.tar.gz"));
  EXPECT_TRUE(is_prefix_archive("mod/.prefix/prefix.tar.gz"));
  EXPECT_FALSE(is_prefix_archive("mod/x/prefix.tar.gz"));
  EXPECT_FALSE(is_prefix_archive("a/b/.prefix/prefix.tar.gz"));
}

TEST(ProgressChannel, DeliversInOrderAndReportsGoneSenders) {
  auto [tx, rx] = ProgressChannel::make();
  {
    // s ends with this block and tx is let go after it, so no sender is left when reading starts.
    // Both queued events must still arrive before Disconnected is reported.
    ProgressSender s(tx);
    s.send(InstallProgress::Note{"one"});
    s.send(InstallProgress::Stage{InstallPhase::Done});
  }
  tx.reset();
  InstallProgress ev = InstallProgress::Note{""};
  ASSERT_EQ(rx.recv_timeout(std::chrono::milliseconds(10), ev), ProgressChannel::Receiver::Status::Value);
  EXPECT_EQ(ev.get_if<InstallProgress::Note>()->text, "one");
  ASSERT_EQ(rx.recv_timeout(std::chrono::milliseconds(10), ev), ProgressChannel::Receiver::Status::Value);
  EXPECT_TRUE(ev.is<InstallProgress::Stage>());
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(10), ev), ProgressChannel::Receiver::Status::Disconnected);
}

// Collects events in the order they are sent. The sender captures `this`, so a Sink must stay in
// place and outlive each sender it hands out.
struct Sink {
  std::vector<InstallProgress> events;
  ProgressSender sender() {
    return ProgressSender([this](InstallProgress ev) { events.push_back(std::move(ev)); });
  }
  std::vector<uint64_t> done() const {
    std::vector<uint64_t> out;
    for (const auto& e : events)
      if (auto b = e.get_if<InstallProgress::Bytes>()) out.push_back(b->done);
    return out;
  }
};

TEST(Tally, CreditsOnlyGrowAreCappedAndNotSummed) {
  Sink sink;
  Tally t(sink.sender(), {{"ab12", 1000}}, 5000);
  // A credit states how much of the chunk is there, so the highest value wins: 600 then 400 stays
  // 600, and kWholeChunk is capped at the recorded 1000. An unknown chunk adds nothing. Only the
  // two credits that raised the count send an event.
  t.credit("ab12", 600);
  EXPECT_EQ(t.downloaded(), 600u);
  t.credit("ab12", 400);
  EXPECT_EQ(t.downloaded(), 600u);
  t.credit("ab12", kWholeChunk);
  EXPECT_EQ(t.downloaded(), 1000u);
  t.credit("nope", 50);
  EXPECT_EQ(sink.done(), (std::vector<uint64_t>{600, 1000}));
  // The download hook names the chunk by the file's stem.
  Tally h(sink.sender(), {{"ab12", 1000}}, 5000);
  // The hook turns its two numbers into a share of the chunk's recorded size: 50 of 100 is half of
  // 1000, so 500.
  h.on_download("/x/chunks/ab12.zst", 50, 100);
  EXPECT_EQ(h.downloaded(), 500u);
  // With a total of 0 there is no share to work out, and the earlier 500 stands.
  h.on_download("/x/chunks/ab12.zst", 10, 0);
  EXPECT_EQ(h.downloaded(), 500u);
}

TEST(ByteMeter, ThrottlesTo100msNeverGoesBackWithinAPassAndDropsOnReset) {
  Sink sink;
  qv_test::FakeClock clock;
  auto tally = std::make_shared<Tally>(sink.sender(), std::map<std::string, uint64_t>{{"c", 100}}, 10000);
  ByteMeter meter(tally, sink.sender(), clock);
  // The fake clock stands still here, so a thousand adds are counted but none is sent. The first
  // add after 100 ms then reports the whole sum, 1001.
  for (int i = 0; i < 1000; ++i) meter.add(1);
  EXPECT_TRUE(sink.done().empty());
  clock.advance(std::chrono::milliseconds(100));
  meter.add(1);
  EXPECT_EQ(sink.done(), std::vector<uint64_t>{1001});
  tally->credit("c", 100);  // a download credit is sent at once
  EXPECT_EQ(sink.done().back(), 1101u);
  // reset() takes back the 1001 written bytes but keeps the 100 of download credit, and sends the
  // lower figure without waiting for the clock.
  meter.reset();
  EXPECT_EQ(sink.done().back(), 100u);
  clock.advance(std::chrono::milliseconds(100));
  meter.add(5);
  EXPECT_EQ(sink.done().back(), 105u);
  meter.close();
  EXPECT_EQ(sink.done().back(), 105u);
  auto d = sink.done();
  // The first two values, 1001 and 1101, belong to the pass before the reset, and the rest start
  // again from 100. Each part must rise by itself, as the whole list does not.
  EXPECT_TRUE(std::is_sorted(d.begin(), d.begin() + 2));
  EXPECT_TRUE(std::is_sorted(d.begin() + 2, d.end()));
}

TEST(ByteMeter, WithoutASenderNothingIsSentButCountsAreKept) {
  qv_test::FakeClock clock;
  auto tally = std::make_shared<Tally>(ProgressSender(), std::map<std::string, uint64_t>{}, 10);
  ByteMeter meter(tally, ProgressSender(), clock);
  clock.advance(std::chrono::seconds(1));
  meter.add(7);
  EXPECT_EQ(tally->written(), 7u);
  EXPECT_EQ(tally->shown(), 7u);
  EXPECT_FALSE(meter.listening());
}

}  // namespace
