#include <gtest/gtest.h>

#include <cstring>

#include "qv_selfextract/container.h"
#include "qv_selfextract/modular.h"
#include "support/temp_dir.h"

namespace {

using namespace qv_selfextract::modular;
using qv_selfextract::container::carries_payload;

const std::string kMeta = "schema_version = 1\n[run]\ngame_id = \"g\"\n[modules]\nexpected = []\n";

std::string le64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string footer(uint64_t offset, uint8_t flag) {
  return le64(offset) + "QVRUNEND" + std::string(1, static_cast<char>(flag));
}

std::string magic() { return std::string("QVRUN\0\1\0", 8); }

const std::string kFlagOne =
    "Unsupported package format. This installer requires alpha.13+ modular packages (footer flag=2). The .run you "
    "supplied is alpha.12 single-.qvpack (flag=1) \u2014 re-pack it with the current qv-cli (which defaults to "
    "modular).";

TEST(HeadFile, RefusalsInOrder) {
  const std::string head = "#!/bin/sh\nexit 0\n";
  const std::string good = head + head_trailer(head.size(), kMeta);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: opens
  };
  std::string s17 = footer(0, 2);                                  // M = 0 inside the footer itself
  std::string past = std::string(10, 'x') + footer(27 - 15, 2);    // M = S - 15
  std::string at_end = std::string(10, 'x') + footer(27 - 16, 2);  // M = S - 16
  std::string meta_at = head + magic() + le64(kMeta.size()) + kMeta;
  const Case cases[] = {
      {"16 bytes", std::string(16, 'a'), "file too small to contain alpha.13 footer"},
      {"17 bytes, valid footer, M=0", s17, "MAGIC mismatch at metadata offset"},
      {"no footer magic", std::string(40, 'a'), "not a QuorVex package (no recognised footer magic)"},
      {"ends with QVRUNEND itself", std::string(20, 'a') + "QVRUNEND",
       "not a QuorVex package (no recognised footer magic)"},
      {"flag 1 before the offset", std::string(5, 'x') + footer(1u << 30, 1), kFlagOne},
      {"flag 0", meta_at + footer(head.size(), 0), "unsupported package format flag 0"},
      {"flag 3", meta_at + footer(head.size(), 3), "unsupported package format flag 3"},
      {"M = S - 15", past, "magic offset past end of file"},
      {"M = S - 16", at_end, "MAGIC mismatch at metadata offset"},
      {"M huge, no overflow", std::string(5, 'x') + footer(~0ull - 3, 2), "magic offset past end of file"},
      {"wrong magic tail", head + std::string("QVRUN\0\2\0", 8) + le64(kMeta.size()) + kMeta + footer(head.size(), 2),
       "MAGIC mismatch at metadata offset"},
      {"length above limit", head + magic() + le64(268435457) + footer(head.size(), 2),
       "modular metadata size 268435457 exceeds limit 268435456"},
      {"length past the end", head + magic() + le64(1000) + "abc" + footer(head.size(), 2),
       "failed to fill whole buffer"},
      {"empty metadata", head + magic() + le64(0) + footer(head.size(), 2),
       "bad modular metadata: failed to parse modular metadata TOML: missing field `schema_version`"},
      {"not UTF-8", head + magic() + le64(3) + "a\xFFz" + footer(head.size(), 2),
       "bad modular metadata: metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"good", good, ""},
  };
  qv_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "pkg.run";
    qv_test::write_file(path, c.bytes);
    auto r = ModularRunFile::open(path);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->meta.run.game_id, "g");
      EXPECT_EQ(r->path, path);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
      if (c.error != "failed to fill whole buffer") {
        EXPECT_EQ(r.error().kind, qv_base::IoKind::invalid_data);
      }
    }
  }
}

TEST(HeadFile, MissingFilePassesTheSystemError) {
  auto r = ModularRunFile::open("/nonexistent/pkg.run");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, qv_base::IoKind::not_found);
}

TEST(HeadFile, RelativePathKeptAsGiven) {
  qv_test::TempDir dir;
  qv_test::write_file(dir / "x.run", "HEAD" + head_trailer(4, kMeta));
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto r = ModularRunFile::open("x.run");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->path, std::filesystem::path("x.run"));
}

TEST(HeadFile, CarriesPayload) {
  qv_test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool expected;
  };
  const Case cases[] = {
      {"flag 1", std::string(3, 'x') + footer(0, 1), true},
      {"offset far beyond the end", footer(1ull << 40, 2), true},
      {"short", std::string(16, 'a'), false},
      {"ends with the magic", std::string(30, 'a') + "QVRUNEND", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::write_file(dir / "f", c.bytes);
    EXPECT_EQ(carries_payload(dir / "f"), c.expected);
  }
  EXPECT_FALSE(carries_payload(dir / "missing"));
  EXPECT_FALSE(carries_payload(dir.path()));
}

TEST(HeadMetadata, Fields) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: parses
  };
  const std::string run = "[run]\ngame_id = \"g\"\n";
  const std::string mods = "[modules]\nexpected = []\n";
  const Case cases[] = {
      {"minimal", "schema_version = 1\n" + run + mods, ""},
      {"no schema_version", run + mods, "missing field `schema_version`"},
      {"no run", "schema_version = 1\n" + mods, "missing field `run`"},
      {"no game_id", "schema_version = 1\n[run]\n" + mods, "missing field `game_id`"},
      {"no modules", "schema_version = 1\n" + run, "missing field `modules`"},
      {"no expected", "schema_version = 1\n" + run + "[modules]\n", "missing field `expected`"},
      {"schema -1", "schema_version = -1\n" + run + mods, "invalid value: integer `-1`, expected u32"},
      {"schema 2^32", "schema_version = 4294967296\n" + run + mods,
       "invalid value: integer `4294967296`, expected u32"},
      {"schema string", "schema_version = \"1\"\n" + run + mods, "invalid type: string \"1\", expected u32"},
      {"schema 7", "schema_version = 7\n" + run + mods, ""},
      {"version integer", "schema_version = 1\n" + run + "version = 3\n" + mods,
       "invalid type: integer `3`, expected a string"},
      {"version string", "schema_version = 1\n" + run + "version = \"3\"\n" + mods, ""},
      {"run not a table", "schema_version = 1\nrun = 5\n" + mods,
       "invalid type: integer `5`, expected struct RunInfoSection"},
      {"setting lacks label_en",
       "schema_version = 1\n" + run +
           "[[run.settings]]\nplugin='p'\nkey='k'\nkind='bool'\ndefault='1'\nlabel_ru='r'\n" + mods,
       "missing field `label_en`"},
      {"setting with extra key",
       "schema_version = 1\n" + run +
           "[[run.settings]]\nplugin='p'\nkey='k'\nkind='bool'\ndefault='1'\nlabel_ru='r'\nlabel_en='e'\nx=1\n" + mods,
       ""},
      {"extra keys", "schema_version = 1\nzzz = 1\n" + run + "other = 2\n" + mods + "more = 3\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ModularRunMeta::from_bytes(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "failed to parse modular metadata TOML: " + c.error);
    }
  }
}

TEST(HeadMetadata, LookupsAndDefaults) {
  auto r = ModularRunMeta::from_bytes(
      "schema_version = 1\npages = ['b', 'a']\n[run]\ngame_id = 'g'\ngame_name = '  '\n[run.settings]\n"
      "[modules]\nexpected = ['g.base']\n[tips]\nen = ['t1', 't2']\n[content]\n'wallet.txt' = 'W'\n");
  ASSERT_FALSE(r.has_value());  // settings must be a list
  r = ModularRunMeta::from_bytes(
      "schema_version = 1\npages = ['b', 'a']\n[run]\ngame_id = 'g'\ngame_name = '  '\nversion = '1.2'\n"
      "[modules]\nexpected = ['g.base']\n[tips]\nen = ['t1', 't2']\n[content]\n'wallet.txt' = 'W'\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->pages, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(r->modules.expected, (std::vector<std::string>{"g.base"}));
  EXPECT_EQ(r->text("wallet.txt"), "W");
  EXPECT_EQ(r->text("Wallet.txt"), std::nullopt);
  EXPECT_EQ(r->tips_for("en").size(), 2u);
  EXPECT_TRUE(r->tips_for("ru").empty());
  EXPECT_EQ(r->run.game_name_given(), std::nullopt);
  EXPECT_EQ(r->run.version_given(), "1.2");
}

TEST(HeadMetadata, ParseTips) {
  struct Case {
    std::string text;
    std::vector<std::string> tips;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "a\r\n\n b \n",
       {"a", "b"}},
      {"\xEF\xBB\xBF", {}},
      {"x\ry", {"x\ry"}},
      {"# not a comment\nlast", {"# not a comment", "last"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBFz", {"\xEF\xBB\xBFz"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tips(c.text), c.tips) << c.text;
}

}  // namespace
