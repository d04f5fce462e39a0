#include "qv_core/steam/collections.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::steam::collections;
using nlohmann::json;

namespace {

fs::path file_of(const qv_test::TempDir& p) { return p / "config/cloudstorage/cloud-storage-namespace-1.json"; }
json read_json(const qv_test::TempDir& p) { return json::parse(qv_test::read_file(file_of(p))); }
json pair_of(const std::string& id, const json& collection, const json& extra = json::object()) {
  json entry = extra;
  entry["key"] = "user-collections." + id;
  entry["value"] = collection.dump();
  return json::array({"user-collections." + id, entry});
}

}  // namespace

TEST(Collections, SipHashKnownValue) {
  // Reference values: CPython's bytes hash is SipHash-1-3, with zero keys under PYTHONHASHSEED=0.
  EXPECT_EQ(siphash13("abc"), 13851880170939887858ULL);
  EXPECT_EQ(siphash13("0123456789abcdefghij"), 14095073027765101786ULL);
  auto id = new_collection_id(1'700'000'000'123'456'789ULL, 4242);
  ASSERT_EQ(id.size(), 17u);
  EXPECT_EQ(id.substr(0, 3), "uc-");
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 3),
            std::string::npos);
  EXPECT_EQ(id, new_collection_id(1'700'000'000'123'456'789ULL, 4242));
  EXPECT_NE(id, new_collection_id(1'700'000'000'123'456'790ULL, 4242));
}

TEST(Collections, NewFileHoldsOneCollection) {
  qv_test::TempDir p;
  qv_test::FakeClock clock;
  ASSERT_TRUE(add_to_collection(p.path(), "Games", 3039052226u, clock));
  const std::string text = qv_test::read_file(file_of(p));
  EXPECT_FALSE(text.ends_with("\n"));
  json doc = json::parse(text);
  ASSERT_EQ(doc.size(), 1u);
  const std::string key = doc[0][0];
  EXPECT_TRUE(key.starts_with("user-collections.uc-"));
  EXPECT_EQ(key.size(), std::string("user-collections.").size() + 17);
  const json& entry = doc[0][1];
  std::vector<std::string> members;
  for (auto it = entry.begin(); it != entry.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"key", "timestamp", "value", "version"}));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  EXPECT_EQ(entry["timestamp"], now);
  EXPECT_EQ(entry["version"], std::to_string(now % 10000));
  const std::string id = key.substr(17);
  EXPECT_EQ(entry["value"], "{\"added\":[3039052226],\"id\":\"" + id + "\",\"name\":\"Games\",\"removed\":[]}");
  // Two-space indentation.
  EXPECT_TRUE(text.starts_with("[\n  [\n    \"user-collections."));
}

TEST(Collections, ExistingCollections) {
  qv_test::TempDir p;
  const json doc = json::array({
      json::array({"other", {{"key", "user-collections.x"}}}),  // not a pair of key + object... key text differs
      json::array({"a"}),
      pair_of("uc-A", {{"id", "uc-A"}, {"name", "games"}, {"added", json::array()}}),
      pair_of("uc-B", {{"id", "uc-B"}, {"name", "Games"}, {"added", json::array({1})}, {"removed", json::array({5})}},
              {{"is_deleted", false}, {"Zeta", 1}}),
      pair_of("uc-C", {{"id", "uc-C"}, {"name", "Games"}, {"added", json::array()}}),
      json::array({"user-collections.bad", {{"key", "user-collections.bad"}, {"value", "{not json"}}}),
  });
  qv_test::write_file(file_of(p), doc.dump(7));
  qv_test::FakeClock clock;
  ASSERT_TRUE(add_to_collection(p.path(), "Games", 5, clock));
  ASSERT_TRUE(add_to_collection(p.path(), "Games", 5, clock));  // not added twice
  json out = read_json(p);
  ASSERT_EQ(out.size(), doc.size());
  EXPECT_EQ(out[3][1]["value"], R"({"added":[1,5],"id":"uc-B","name":"Games","removed":[5]})");
  EXPECT_EQ(out[3][1]["Zeta"], 1);
  EXPECT_EQ(out[4], doc[4]);  // the second of the same name is left alone
  EXPECT_EQ(out[2], doc[2]);  // letter case counts
  EXPECT_EQ(out[0], doc[0]);
  EXPECT_EQ(out[5], doc[5]);
  // Members come back sorted by name.
  EXPECT_LT(qv_test::read_file(file_of(p)).find("\"Zeta\""), qv_test::read_file(file_of(p)).find("\"is_deleted\""));
}

TEST(Collections, AddedNotAnArrayStillTouchesTheEntry) {
  qv_test::TempDir p;
  qv_test::write_file(file_of(p),
                      json::array({pair_of("uc-T", {{"name", "G"}, {"added", "text"}}, {{"timestamp", 1}})}).dump());
  qv_test::FakeClock clock;
  ASSERT_TRUE(add_to_collection(p.path(), "G", 9, clock));
  json out = read_json(p);
  EXPECT_EQ(out[0][1]["value"], R"({"added":"text","name":"G"})");
  EXPECT_NE(out[0][1]["timestamp"], 1);
}

TEST(Collections, NotAnArrayIsRefusedUntouched) {
  qv_test::TempDir p;
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text : {std::string("{\"a\":1}"), std::string("[1] x"), std::string("["), nested}) {
    qv_test::write_file(file_of(p), text);
    auto r = add_to_collection(p.path(), "G", 9);
    ASSERT_FALSE(r) << text.substr(0, 40);
    EXPECT_TRUE(
        r.error().display().starts_with("corrupt cloud-storage-namespace-1.json in " + p.path().string() + ": "))
        << r.error().display().substr(0, 200);
    EXPECT_EQ(qv_test::read_file(file_of(p)), text);
  }
}

TEST(Collections, AValueNestedPastTheBoundIsPassedOverLikeOneThatIsNoJson) {
  qv_test::TempDir p;
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const json doc = json::array({json::array(
      {"user-collections.uc-D",
       {{"key", "user-collections.uc-D"}, {"value", R"({"name":"G","id":"uc-D","added":)" + nested + "}"}}})});
  qv_test::write_file(file_of(p), doc.dump());
  qv_test::FakeClock clock;
  ASSERT_TRUE(add_to_collection(p.path(), "G", 9, clock));
  json out = read_json(p);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], doc[0]);
  EXPECT_NE(out[1][1]["value"].get<std::string>().find("\"added\":[9]"), std::string::npos);
}
