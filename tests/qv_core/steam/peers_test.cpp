// Our Steam files read back by independent implementations from the npm registry, and theirs by us.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv_base/process.h"
#include "qv_core/kv_text.h"
#include "qv_core/steam/appid.h"
#include "qv_core/steam/vdf_binary.h"
#include "qv_core/steam/vdf_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qv_core::steam;

namespace {

// Crosses the Steam file code with a Node script in both directions: files written here are parsed
// by the script, and files the script writes are read here. Each test makes a Peer, passes
// QV_REQUIRE_PEER before anything else, and works in a TempDir of its own. The two sides exchange
// file paths and arguments going out and standard output coming back, which is JSON text or one
// decimal number. The guard has to come first, because Peer::call does not check that Node or the
// packages are there.
const fs::path kPeers = fs::path(QV_SOURCE_DIR) / "tests" / "peers";

// Runs the peer script; an empty optional (with the reason) when node or the packages are missing.
struct Peer {
  std::string why;
  // Leaves the reason in why for the macro to print, the missing program before the missing
  // packages. Nothing clears why, so a Peer that has once said no keeps saying no; make a new one
  // to ask again.
  bool ready() {
    if (!qv_base::find_program("node"))
      why = "node is not installed";
    else if (!fs::exists(kPeers / "node_modules" / "steam-binary-vdf"))
      why = "npm packages missing: run npm install in tests/peers";
    return why.empty();
  }
  // Passes each argument as its own argv element after the script path, so spaces and quotes in a
  // path or name need no escaping. A failed run is recorded with EXPECT and does not end the test:
  // the caller gets whatever was printed, or an empty string if the process could not be run, on
  // which json::parse and std::stoull throw.
  std::string call(std::vector<std::string> args) {
    qv_base::ProcessSpec spec;
    spec.argv = {"node", (kPeers / "vdf_peer.js").string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = std::chrono::seconds(60);
    auto r = qv_base::system_runner().run(spec);
    // The result has two ways to fail: a process that ran badly explains itself on stderr, one
    // that never ran has only the runner's error.
    EXPECT_TRUE(r && r->success()) << (r ? r->stderr_text : r.error().message);
    return r ? r->stdout_text : std::string();
  }
};

// This is a macro because FAIL and GTEST_SKIP return from the function they stand in, and that
// must be the test body. Where the variable CI is exactly "true" a missing peer fails the test, so
// a badly set up build cannot pass by skipping; elsewhere it skips. The argument is expanded more
// than once, so pass a named object.
#define QV_REQUIRE_PEER(peer)                                    \
  do {                                                           \
    if (!(peer).ready()) {                                       \
      const char* ci = std::getenv("CI");                        \
      if (ci && std::string(ci) == "true") FAIL() << (peer).why; \
      GTEST_SKIP() << (peer).why;                                \
    }                                                            \
  } while (0)

}  // namespace

TEST(SteamPeers, OurShortcutsFileReadByAnotherReader) {
  Peer peer;
  QV_REQUIRE_PEER(peer);
  qv_test::TempDir d;
  vdf_binary::VdfRoot root;
  // One entry gathers the awkward values: non-ASCII text, quotes inside strings, an empty string,
  // an integer and a nested map. The id 3039052226 does not fit a signed 32-bit integer, so the
  // cast stores it as 3039052226 - 4294967296 = -1255915070 with the same bits.
  vdf_binary::VdfMap entry{{"AppName", "Ёлка \"2\""},
                           {"Exe", "\"/games/ёлка/run.sh\""},
                           {"StartDir", "/games/ёлка"},
                           {"LaunchOptions", "%command% -x"},
                           {"icon", ""},
                           {"IsHidden", std::int32_t{0}},
                           {"appid", static_cast<std::int32_t>(3039052226u)},
                           {"tags", vdf_binary::VdfMap{{"0", "QuorVex"}}}};
  vdf_binary::VdfMap shortcuts;
  // Twelve copies give the keys "0" to "11", so the lookup of "10" below also covers a key of two
  // digits.
  for (int i = 0; i < 12; ++i) shortcuts[std::to_string(i)] = entry;
  root["shortcuts"] = shortcuts;
  ASSERT_TRUE(vdf_binary::write_file(d / "shortcuts.vdf", root));
  json theirs = json::parse(peer.call({"read-binary", (d / "shortcuts.vdf").string()}));
  ASSERT_EQ(theirs["shortcuts"].size(), 12u);
  const json& e = theirs["shortcuts"]["10"];
  EXPECT_EQ(e["AppName"], "Ёлка \"2\"");
  EXPECT_EQ(e["Exe"], "\"/games/ёлка/run.sh\"");
  EXPECT_EQ(e["appid"], 3039052226u);  // their reader reads the bits unsigned
  EXPECT_EQ(e["tags"]["0"], "QuorVex");
  EXPECT_EQ(e["IsHidden"], 0);
}

TEST(SteamPeers, TheirShortcutsFileReadHere) {
  Peer peer;
  QV_REQUIRE_PEER(peer);
  qv_test::TempDir d;
  // The keys 0, 2 and 10 leave gaps on purpose: the reader has to keep them as they are and not
  // renumber them. The empty "extra" object checks that a map without entries survives the trip.
  const json doc = {{"shortcuts",
                     {{"0", {{"AppName", "One"}, {"appid", 4294967294u}, {"tags", {{"0", "a"}, {"1", "b"}}}}},
                      {"2", {{"AppName", "Два"}, {"Exe", "/x"}}},
                      {"10", {{"AppName", "Ten"}}}}},
                    {"extra", json::object()}};
  qv_test::write_file(d / "in.json", doc.dump());
  peer.call({"write-binary", (d / "in.json").string(), (d / "theirs.vdf").string()});
  auto root = vdf_binary::read_file(d / "theirs.vdf");
  ASSERT_TRUE(root) << root.error().message;
  const auto& sc = *root->at("shortcuts").as_map();
  ASSERT_EQ(sc.size(), 3u);
  // The id 4294967294 is 2^32 - 2, and the same 32 bits read as a signed integer are -2.
  EXPECT_EQ(*sc.at("0").as_map()->at("appid").as_int(), -2);
  EXPECT_EQ(*sc.at("2").as_map()->at("AppName").as_string(), "Два");
  EXPECT_EQ(*sc.at("0").as_map()->at("tags").as_map()->at("1").as_string(), "b");
  EXPECT_TRUE(root->at("extra").as_map()->empty());
}

TEST(SteamPeers, ShortcutIdAgreesWithAnotherCrc) {
  Peer peer;
  QV_REQUIRE_PEER(peer);
  // Their 64-bit id carries the 32-bit shortcut id in its upper half; for lower-case input the
  // two must agree.
  for (const auto& [exe, name] :
       std::vector<std::pair<std::string, std::string>>{{"/games/run.sh", "game"}, {"abc", ""}, {"/игры/x", "ёлка"}}) {
    // The peer hashes one string, so executable and name are joined with no separator: "abc" and
    // "" give "abc". The number is wider than 32 bits, hence stoull, and the shift by 32 drops the
    // lower half before the comparison.
    const std::uint64_t theirs = std::stoull(peer.call({"shortcut-hash", exe + name}));
    EXPECT_EQ(static_cast<std::uint32_t>(theirs >> 32), appid::calculate_appid(exe, name)) << exe << name;
  }
}

TEST(SteamPeers, ConfigVdfAfterOurEditParsesElsewhere) {
  Peer peer;
  QV_REQUIRE_PEER(peer);
  qv_test::TempDir d;
  const fs::path config = d / "config.vdf";
  // The value with braces lies inside the block that the edits extend. An edit that counted braces
  // without regard to quotes would misjudge where the block ends.
  qv_test::write_file(config,
                      "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
                      "\t\t\t\t\"Motd\"\t\t\"{ braces } in text\"\n\t\t\t}\n\t\t}\n\t}\n}\n");
  // Three edits take three paths: the first has to create the mapping table, the second adds to
  // it, the third names the first id again and must replace its tool. That is why two entries are
  // expected below, not three.
  ASSERT_TRUE(vdf_text::apply_compat_tool_mapping(config, 3039052226u, "proton_9", 250));
  ASSERT_TRUE(vdf_text::apply_compat_tool_mapping(config, 2147483649u, "GE-Proton \"custom\"", 250));
  ASSERT_TRUE(vdf_text::apply_compat_tool_mapping(config, 3039052226u, "proton_experimental", 250));
  json theirs = json::parse(peer.call({"read-text", config.string()}));
  const json& steam = theirs["InstallConfigStore"]["Software"]["Valve"]["Steam"];
  EXPECT_EQ(steam["Motd"], "{ braces } in text");
  const json& map = steam["CompatToolMapping"];
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["3039052226"]["name"], "proton_experimental");
  // The comparison is with a number because this reader turns numeric text into numbers; the file
  // itself holds "250" in quotes.
  EXPECT_EQ(map["3039052226"]["priority"], 250);
  EXPECT_EQ(map["3039052226"]["config"], "");
  EXPECT_EQ(map["2147483649"]["name"], "GE-Proton \\\"custom\\\"");  // that reader keeps escapes as written
}

TEST(SteamPeers, CanonicalConfigWithMappingsReadsBackHereAndElsewhere) {
  Peer peer;
  QV_REQUIRE_PEER(peer);
  qv_test::TempDir d;
  const fs::path config = d / "config.vdf";
  // The table is built with mapping_entry, so it starts in the writer's own layout. A setting
  // follows the table, so a new entry put after the closing brace would end up among the settings
  // of the outer block and show in the checks.
  const std::string before =
      "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
      "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" +
      vdf_text::mapping_entry(0, "", 75) + "\n" + vdf_text::mapping_entry(100, "proton_8", 250) +
      "\n\t\t\t\t}\n\t\t\t\t\"AutoUpdateWindowEnabled\"\t\t\"0\"\n\t\t\t}\n\t\t}\n\t}\n}\n";
  qv_test::write_file(config, before);
  // The id 100 is already mapped to proton_8 and is changed in place; the next id is new and is
  // appended, which makes three entries out of two.
  ASSERT_TRUE(vdf_text::apply_compat_tool_mapping(config, 100, "proton_9", 250));
  ASSERT_TRUE(vdf_text::apply_compat_tool_mapping(config, 3039052226u, "proton_9", 250));
  const std::string after = qv_test::read_file(config);

  auto tokens = qv_core::kv_text::tokenize(after);
  ASSERT_TRUE(tokens);
  auto tree = qv_core::kv_text::parse(*tokens, true);
  ASSERT_TRUE(tree) << tree.error().message;
  // Each at(0) goes one level down: InstallConfigStore, Software, Valve, Steam. Children stand in
  // file order, so the indexes below also check that the edits moved nothing.
  const auto* steam = &tree->at(0).children.at(0).children.at(0).children.at(0);
  ASSERT_EQ(steam->key, "Steam");
  const auto& map = steam->children.at(0);
  ASSERT_EQ(map.children.size(), 3u);
  EXPECT_EQ(map.children[0].key, "0");
  // Inside an entry the first child is the name and the third the priority, here the 75 that
  // neither edit should touch.
  EXPECT_EQ(map.children[0].children.at(2).text, "75");
  EXPECT_EQ(map.children[1].key, "100");
  EXPECT_EQ(map.children[1].children.at(0).text, "proton_9");
  EXPECT_EQ(map.children[2].key, "3039052226");
  EXPECT_EQ(steam->children.at(1).text, "0");

  json theirs = json::parse(peer.call({"read-text", config.string()}));
  const json& m = theirs["InstallConfigStore"]["Software"]["Valve"]["Steam"]["CompatToolMapping"];
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m["0"]["priority"], 75);
  EXPECT_EQ(m["100"]["name"], "proton_9");
  EXPECT_EQ(m["3039052226"]["name"], "proton_9");
  EXPECT_EQ(theirs["InstallConfigStore"]["Software"]["Valve"]["Steam"]["AutoUpdateWindowEnabled"], 0);
}

// A config.vdf that starts with a byte-order mark, after a mapping was added and another taken
// out: the other reader sees the one left, under the client's path.
TEST(SteamPeers, ConfigVdfWithAByteOrderMarkAfterAddAndRemove) {
  Peer peer;
  QV_REQUIRE_PEER(peer);
  qv_test::TempDir d;
  const fs::path config = d / "config.vdf";
  // The three bytes of the mark come before the first quote, and the Steam block is empty, so the
  // first mapping also has to create its table behind the mark.
  qv_test::write_file(
      config,
      "\xEF\xBB\xBF\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n"
      "\t\t\t{\n\t\t\t}\n\t\t}\n\t}\n}\n");
  ASSERT_TRUE(vdf_text::apply_compat_tool_mapping(config, 7, "proton_9", 250));
  ASSERT_TRUE(vdf_text::apply_compat_tool_mapping(config, 8, "proton_8", 250));
  ASSERT_TRUE(vdf_text::remove_compat_tool_mapping(config, 7));
  json theirs = json::parse(peer.call({"read-text", config.string()}));
  // The peer keeps the mark on the first key when it reads; find the store either way.
  json store = theirs.contains("InstallConfigStore") ? theirs["InstallConfigStore"] : theirs.begin().value();
  const json& mapping = store["Software"]["Valve"]["Steam"]["CompatToolMapping"];
  // An absent table would pass this check too; the next one, which needs "8" to be found on the
  // same path, rules that out.
  EXPECT_FALSE(mapping.contains("7")) << mapping.dump();
  EXPECT_EQ(mapping["8"]["name"], "proton_8") << mapping.dump();
}
