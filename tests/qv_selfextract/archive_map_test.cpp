#include <gtest/gtest.h>

#include "qv_selfextract/header.h"

namespace {

using namespace qv_selfextract::header;

const std::string kSha(64, 'a');

TEST(ArchiveMapRead, DefaultsAndForms) {
  auto m = ArchiveMap::from_bytes(
      "version = 3\nextra = 1\n"
      "[files.'b/x.bin']\nchunks = ['c1']\nunix_mode = 493\nzzz = true\n"
      "[files.'a/y']\nchunks = ['r1', 'r2']\nmode = 'batch'\nfinal_sha256 = 'ff'\n"
      "[chunks.c1]\nsize_decompressed = 10\nsha256 = '" +
      kSha +
      "'\nunknown = 'x'\n"
      "[chunks.r1]\noffset = 1\nsize_compressed = 2\nsize_decompressed = 3\nsha256 = 's'\nfiles = ['a/y']\ncontainer = "
      "'raw'\n");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version, 3u);
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files.begin()->first, "a/y");  // byte order
  const auto& x = m->files.at("b/x.bin");
  EXPECT_EQ(x.mode, FileMode::Stream);
  EXPECT_EQ(x.unix_mode, 493u);
  EXPECT_FALSE(x.final_sha256);
  EXPECT_EQ(m->chunks.at("c1").container, ChunkContainer::Tar);
  EXPECT_EQ(m->chunks.at("c1").offset, 0u);
  EXPECT_EQ(m->chunks.at("r1").container, ChunkContainer::Raw);
  EXPECT_EQ(m->chunks.at("r1").size_compressed, 2u);

  // The array forms, fields by position.
  auto a = ArchiveMap::from_bytes(
      "version = 1\n[files]\n'p' = [['c'], 'stream']\n[chunks]\nc = [0, 5, 9, 'd', ['p'], 'raw']\nd = [0, 0, 1, "
      "'e']\n");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->files.at("p").chunks, std::vector<std::string>{"c"});
  EXPECT_EQ(a->chunks.at("c").size_decompressed, 9u);
  EXPECT_EQ(a->chunks.at("c").container, ChunkContainer::Raw);
  EXPECT_EQ(a->chunks.at("d").sha256, "e");
}

TEST(ArchiveMapRead, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string c = "[chunks.c]\nsize_decompressed = 1\nsha256 = 's'\n";
  const Case cases[] = {
      {"no version", "[chunks]\n", "missing field `version`"},
      {"no chunks", "version = 3\n", "missing field `chunks`"},
      {"no version before no chunks", "", "missing field `version`"},
      {"negative version", "version = -1\n[chunks]\n", "invalid value: integer `-1`, expected u32"},
      {"version too large", "version = 4294967296\n[chunks]\n", "invalid value: integer `4294967296`, expected u32"},
      {"file without chunks", "version = 3\n[files.a]\nmode = 'stream'\n" + c, "missing field `chunks`"},
      {"chunk without size", "version = 3\n[chunks.c]\nsha256 = 's'\n", "missing field `size_decompressed`"},
      {"chunk without sha", "version = 3\n[chunks.c]\nsize_decompressed = 1\n", "missing field `sha256`"},
      {"mode case-sensitive", "version = 3\n[files.a]\nchunks = ['c']\nmode = 'Stream'\n" + c,
       "unknown variant `Stream`, expected `stream` or `batch`"},
      {"container unknown", "version = 3\n[chunks.c]\nsize_decompressed = 1\nsha256 = 's'\ncontainer = 'zip'\n",
       "unknown variant `zip`, expected `tar` or `raw`"},
      {"negative size", "version = 3\n[chunks.c]\nsize_decompressed = -5\nsha256 = 's'\n",
       "invalid value: integer `-5`, expected u64"},
      {"unix_mode too large", "version = 3\n[files.a]\nchunks = ['c']\nunix_mode = 4294967296\n" + c,
       "invalid value: integer `4294967296`, expected u32"},
      {"short array form", "version = 3\n[chunks]\nc = [0, 0, 1]\n",
       "invalid length 3, expected struct ChunkMeta with 6 elements"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto m = ArchiveMap::from_bytes(k.text);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), k.error);
  }
  // A repeated key is refused by the reader.
  auto dup = ArchiveMap::from_bytes("version = 3\nversion = 3\n[chunks]\n");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), "duplicate field `version`");
}

TEST(ArchiveMapRead, InvalidUtf8IsReplaced) {
  auto m = ArchiveMap::from_bytes("version = 3\n[chunks.c]\nsize_decompressed = 1\nsha256 = 'a\xFF'\n");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->chunks.at("c").sha256, "a\xEF\xBF\xBD");
}

ChunkMeta chunk(ChunkContainer k) {
  ChunkMeta c;
  c.size_decompressed = 1;
  c.sha256 = kSha;
  c.container = k;
  return c;
}

FileMappingEntry entry(std::vector<std::string> chunks, FileMode mode, bool final_sha) {
  FileMappingEntry e;
  e.chunks = std::move(chunks);
  e.mode = mode;
  if (final_sha) e.final_sha256 = kSha;
  return e;
}

TEST(ArchiveMapValidate, FirstOffenceInPathOrder) {
  struct Case {
    const char* name;
    std::map<std::string, FileMappingEntry> files;
    std::string error;  // empty: valid
  };
  using enum FileMode;
  const Case cases[] = {
      {"empty", {}, ""},
      {"empty chunk list, stream", {{"a", entry({}, Stream, false)}}, "file \"a\" has an empty chunks list"},
      {"empty chunk list, batch", {{"a", entry({}, Batch, false)}}, "file \"a\" has an empty chunks list"},
      {"batch without digest", {{"a", entry({"r"}, Batch, false)}}, "file \"a\" has mode=batch without final_sha256"},
      {"batch: missing before tar",
       {{"a", entry({"nope", "t"}, Batch, true)}},
       "file \"a\" references missing chunk \"nope\""},
      {"batch: tar before missing",
       {{"a", entry({"t", "nope"}, Batch, true)}},
       "file \"a\" has mode=batch but chunk \"t\" is container=tar; batch files can only reassemble raw-container "
       "chunks"},
      {"stream, two chunks and digest",
       {{"a", entry({"t", "r"}, Stream, true)}},
       "file \"a\" has mode=stream but 2 chunks; stream mode requires exactly 1 chunk"},
      {"stream with digest",
       {{"a", entry({"t"}, Stream, true)}},
       "file \"a\" has mode=stream with final_sha256; final_sha256 is only valid for mode=batch"},
      {"stream, missing chunk", {{"a", entry({"x"}, Stream, false)}}, "file \"a\" references missing chunk \"x\""},
      {"two bad files",
       {{"b", entry({}, Stream, false)}, {"a", entry({"x"}, Stream, false)}},
       "file \"a\" references missing chunk \"x\""},
      {"escaped path", {{"q\"\n", entry({}, Stream, false)}}, "file \"q\\\"\\n\" has an empty chunks list"},
      {"valid mix", {{"a", entry({"r", "r2"}, Batch, true)}, {"b", entry({"t"}, Stream, false)}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveMap m;
    m.version = 3;
    m.chunks = {{"t", chunk(ChunkContainer::Tar)},
                {"r", chunk(ChunkContainer::Raw)},
                {"r2", chunk(ChunkContainer::Raw)},
                {"unused", ChunkMeta{}}};
    m.files = c.files;
    auto r = m.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ArchiveMapWrite, FixedOrderAndRoundTrip) {
  ArchiveMap m;
  m.version = 3;
  auto e = entry({"r1", "r2"}, FileMode::Batch, true);
  e.unix_mode = 0755;
  m.files["base/bin/game.x86_64"] = e;
  m.files["base/data \"q\".pak"] = entry({"t1"}, FileMode::Stream, false);
  auto r = chunk(ChunkContainer::Raw);
  r.size_compressed = 7;
  r.files = {"base/bin/game.x86_64"};
  m.chunks["r1"] = r;
  m.chunks["r2"] = chunk(ChunkContainer::Raw);
  m.chunks["t1"] = chunk(ChunkContainer::Tar);
  std::string text = m.to_toml();
  auto back = ArchiveMap::from_bytes(text);
  ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
  EXPECT_EQ(*back, m);
  // Key order of the written form.
  auto pos = [&](std::string_view s) { return text.find(s); };
  EXPECT_LT(pos("version"), pos("[files."));
  EXPECT_LT(pos("[files."), pos("[chunks."));
  EXPECT_LT(pos("chunks = [\"r1\""), pos("mode = \"batch\""));
  EXPECT_LT(pos("mode = \"batch\""), pos("final_sha256"));
  EXPECT_LT(pos("final_sha256"), pos("unix_mode = 493"));
  EXPECT_LT(pos("size_compressed = 7"), pos("size_decompressed"));
  EXPECT_EQ(text.find("offset"), std::string::npos);
  EXPECT_NE(text.find("mode = \"stream\""), std::string::npos);  // mode always written
  EXPECT_NE(text.find("files = []"), std::string::npos);         // chunk files always written

  ArchiveMap empty;
  empty.version = 3;
  auto e2 = ArchiveMap::from_bytes(empty.to_toml());
  ASSERT_TRUE(e2.has_value()) << e2.error();
  EXPECT_EQ(*e2, empty);
  EXPECT_EQ(empty.to_toml().find("files"), std::string::npos);
}

TEST(ArchiveMapNames, UnsafeNamesRefused) {
  struct Case {
    const char* name;
    std::string path;
    std::string chunk;
    bool ok;
  };
  const Case cases[] = {
      {"plain", "base/a.txt", "c1", true},
      {"absolute", "/etc/passwd", "c1", false},
      {"drive", "C:/x", "c1", false},
      {"dotdot", "base/../../x", "c1", false},
      {"backslash dotdot", "base\\..\\x", "c1", false},
      {"chunk with slash", "base/a", "../c", false},
      {"chunk dotdot", "base/a", "..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveMap m;
    m.chunks[c.chunk] = chunk(ChunkContainer::Tar);
    m.files[c.path] = entry({c.chunk}, FileMode::Stream, false);
    EXPECT_EQ(m.check_names().has_value(), c.ok);
  }
  ArchiveMap m;
  auto k = chunk(ChunkContainer::Tar);
  k.files = {"../escape"};
  m.chunks["c"] = k;
  ASSERT_FALSE(m.check_names().has_value());
  EXPECT_EQ(m.check_names().error(), "chunk \"c\" lists unsafe file path \"../escape\"");
}

}  // namespace

// Totals kept for a map's bytes are given only for the same bytes: a changed map is read afresh.
TEST(ArchiveMapTotals, KeptForTheSameBytesOnly) {
  auto text = [](int compressed, int decompressed) {
    return "version = 3\n[chunks.c]\nsize_compressed = " + std::to_string(compressed) +
           "\nsize_decompressed = " + std::to_string(decompressed) +
           "\nsha256 = 's'\n[chunks.d]\nsize_compressed = "
           "1\nsize_decompressed = 2\nsha256 = 't'\n";
  };
  const std::string first = text(10, 20);
  auto map = ArchiveMap::from_bytes(first);
  ASSERT_TRUE(map.has_value()) << map.error();
  ArchiveMap::remember_totals(first, *map);
  auto kept = ArchiveMap::totals_of(first);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->count, 2u);
  EXPECT_EQ(kept->compressed, 11u);
  EXPECT_EQ(kept->decompressed, 22u);

  auto changed = ArchiveMap::totals_of(text(30, 40));
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(changed->compressed, 31u);
  EXPECT_EQ(changed->decompressed, 42u);
  EXPECT_FALSE(ArchiveMap::totals_of("version = 3\n").has_value());
  EXPECT_EQ(ArchiveMap::totals_of(first)->decompressed, 22u);
}

// A file path is refused exactly when it is absolute, has a drive prefix or a NUL, is empty, or
// has a ".." component by either separator; names that only look like it pass.
TEST(ArchiveMapNames, LeavingPathsByComponent) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"", false},   {"/x", false},          {"\\x", false},  {"c:x", false},      {std::string("a\0b", 3), false},
      {"..", false}, {"a/..", false},        {"../a", false}, {"a\\..\\b", false}, {"a/../b", false},
      {"...", true}, {"a..b/..c/d..", true}, {"a/./b", true}, {"./a", true},       {"a//b", true},
      {"a/", true},  {"ab:c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ArchiveMap m;
    m.chunks["c1"] = ChunkMeta{};
    m.files[c.path] = FileMappingEntry{{"c1"}, FileMode::Stream, std::nullopt, std::nullopt};
    const auto r = m.check_names();
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().rfind("unsafe file path ", 0), 0u) << r.error();
    }
  }
}
