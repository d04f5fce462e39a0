/*
 * Runs the path, text, copy and unpack helpers of qv_core::ops on real files in a temporary
 * folder, checking both what they return and what they leave on disk. The regex table takes its
 * expected text from a live run of rg. The tar tests build an archive, open it with a libarchive
 * reader, pass that reader to unpack_tar and then look at the destination. Links leading out of a
 * folder recur here, since they can send a write elsewhere while the path itself looks harmless.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "fixture.h"
#include "qv_base/process.h"
#include "qv_core/ops/support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::ops;

namespace {

TEST(OpsInside, RefusesEscapes) {
  qv_test::TempDir t;
  const fs::path root = t / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(t / "outside");
  fs::create_directory_symlink(t / "outside", root / "out_link");
  // Neither this target nor the next exists, so a check that resolved only existing files would
  // miss both. The relative one starts at root/sub: two steps up reach the temporary folder, then
  // outside/x.
  fs::create_symlink(t / "outside" / "new.txt", root / "dangling");
  fs::create_symlink("../../outside/x", root / "sub" / "rel_dangling");
  fs::create_symlink("sub", root / "in_link");

  struct Case {
    const char* rel;
    // No value means the path is accepted; otherwise this is the full error text, which quotes the
    // path with its backslashes doubled.
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"", "empty path"},
      {"   ", "empty path"},
      {"/etc/passwd", "\"/etc/passwd\" is absolute"},
      {"../x", "\"../x\" climbs out of its root"},
      {"a/../../x", "\"a/../../x\" climbs out of its root"},
      {"..\\x", "\"..\\\\x\" climbs out of its root"},
      {"C:\\x", "\"C:\\\\x\" climbs out of its root"},
      {"out_link/file", "\"out_link/file\" resolves outside its root"},
      {"out_link", "\"out_link\" resolves outside its root"},
      {"dangling", "\"dangling\" resolves outside its root"},
      {"sub/rel_dangling", "\"sub/rel_dangling\" resolves outside its root"},
      {"in_link/ok.txt", std::nullopt},
      {"sub/new/deeper/file", std::nullopt},
      {"./sub/file", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = inside(root, c.rel);
    if (c.refusal) {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_EQ(r.error(), *c.refusal) << c.rel;
    } else {
      ASSERT_TRUE(r) << c.rel << ": " << r.error();
    }
  }
}

TEST(OpsVars, InstallDirVariables) {
  // Parentheses and dots have a meaning in a regex, so this name shows whether the substitution
  // escapes it.
  const fs::path dir = "/g/Lantern (1.0)";
  EXPECT_EQ(substitute_vars("no vars", dir, false), "no vars");
  EXPECT_EQ(substitute_vars("{installdir}/x {installdir_win}\\x", dir, false),
            "/g/Lantern (1.0)/x Z:\\g\\Lantern (1.0)\\x");
  // With true the directory is escaped before it enters the pattern. Unescaped, (1.0) would be a
  // group that matches no parentheses, and the first line would stay unchanged. The second line
  // has X where the space belongs and must survive.
  const auto pattern = substitute_vars("^{installdir}/bin$", dir, true);
  auto r = regex_replace_all("/g/Lantern (1.0)/bin\n/g/LanternX(1.0)/bin\n", pattern, "ok");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "ok\n/g/LanternX(1.0)/bin\n");
}

// The same replacement table as ripgrep's `--passthru -r`, which follows the same rules.
TEST(OpsRegex, ReplacementMatchesRipgrep) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
  };
  // Braces end a group name: ${2}x${1} turns a-b into bxa, while $2x asks for a group named 2x,
  // which does not exist and gives nothing, so only the a from $1 is left.
  const Case cases[] = {
      {"key=1\nother=2\nkey=3\n", "^key=(\\d+)$", "key=[$1]"},
      {"a-b c-d", "(?P<l>\\w)-(?P<r>\\w)", "$r-$l"},
      {"a-b", "(\\w)-(\\w)", "${2}x${1}"},
      {"a-b", "(\\w)-(\\w)", "$2x$1"},
      {"cost 5", "(\\d)", "$$$1"},
      {"abc", "b", "$"},
      {"abc", "b", "$-"},
      {"abc", "(b)", "${nope}"},
      {"abc", "(b)", "$9"},
      {"abc", "(b)", "${1"},
      {"baaa", "a*", "-"},
      {"one two", "(?P<w>\\w+)", "<${w}>"},
  };
  const auto rg = qv_base::find_program("rg");
  // The skip returns from the test, so the checks after the loop also run only where rg is found.
  if (!rg) GTEST_SKIP() << "ripgrep is not installed";
  qv_test::TempDir t;
  for (const auto& c : cases) {
    qv_test::write_file(t / "in.txt", c.text);
    qv_base::ProcessSpec spec;
    // With --passthru rg prints unmatched lines too, so its output is the whole text after
    // replacement. The other switches keep out user settings, file names, line numbers and colour
    // codes, which would break the exact comparison.
    spec.argv = {rg->string(),       "--passthru", "--no-config", "--no-filename",
                 "--no-line-number", "--color",    "never",       "-r",
                 c.replacement,      "-e",         c.pattern,     (t / "in.txt").string()};
    auto res = qv_base::system_runner().run(spec);
    ASSERT_TRUE(res);
    auto mine = regex_replace_all(c.text, c.pattern, c.replacement);
    ASSERT_TRUE(mine) << mine.error();
    std::string expect = res->stdout_text;
    // rg ends its last line with a newline even when the input does not.
    if (!std::string_view(c.text).ends_with('\n') && expect.ends_with('\n')) expect.pop_back();
    EXPECT_EQ(*mine, expect) << c.pattern << " -> " << c.replacement;
  }
  EXPECT_FALSE(regex_replace_all("x", "(", "y"));
  // Where ripgrep's byte- and line-oriented search differs: whole characters, and the text's end.
  EXPECT_EQ(regex_replace_all("hé", "", "|"), "|h|é|");
  // The pattern matches before each newline and once more at the very end, offsets 1, 3 and 4,
  // hence three semicolons.
  EXPECT_EQ(regex_replace_all("x\ny\n", "$", ";"), "x;\ny;\n;");
}

TEST(OpsCopy, CopiesTreeWithoutFollowingLinks) {
  qv_test::TempDir t;
  qv_test::write_file(t / "src/a.txt", "a");
  qv_test::write_file(t / "src/d/b.txt", "b");
  qv_test::write_file(t / "secret/s.txt", "s");
  fs::create_directory_symlink(t / "secret", t / "src/link_dir");
  // The link points at its own ancestor, so a copy that followed it would descend without end.
  fs::create_directory_symlink(t / "src", t / "src/d/loop");
  // The count takes in files and links but not the folder d. Following link_dir would add
  // secret/s.txt to it.
  auto n = copy_dir(t / "src", t / "dst");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 4u);  // two files, two links
  EXPECT_EQ(qv_test::read_file(t / "dst/d/b.txt"), "b");
  EXPECT_TRUE(fs::is_symlink(t / "dst/link_dir"));
  EXPECT_FALSE(fs::exists(t / "dst/link_dir/../dst_never"));
}

// Appends one entry to an open writer. The body is used only for regular files, and link must be
// non-null for a symlink. The size has to be set before the header is written, because tar stores
// it there ahead of the data.
void add_entry(struct archive* w, const std::string& name, const std::string& body, mode_t type = AE_IFREG,
               const char* link = nullptr) {
  auto* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, type);
  archive_entry_set_perm(e, 0755);
  archive_entry_set_mtime(e, 1000000000, 0);
  if (type == AE_IFLNK) archive_entry_set_symlink(e, link);
  archive_entry_set_size(e, type == AE_IFREG ? static_cast<la_int64_t>(body.size()) : 0);
  archive_write_header(w, e);
  if (type == AE_IFREG) archive_write_data(w, body.data(), body.size());
  archive_entry_free(e);
}

// Writes a tar at `tar` holding what `add` puts in it.
void write_tar(const fs::path& tar, const std::function<void(struct archive*)>& add) {
  auto* w = archive_write_new();
  archive_write_set_format_pax_restricted(w);
  archive_write_open_filename(w, tar.c_str());
  add(w);
  // Closing writes the end of the archive, so the tar is complete on disk before a test opens it.
  archive_write_close(w);
  archive_write_free(w);
}

TEST(OpsUnpack, KeepsEveryEntryInside) {
  qv_test::TempDir t;
  const auto tar = t / "evil.tar";
  write_tar(tar, [&](struct archive* w) {
    add_entry(w, "ok/file.txt", "fine");
    add_entry(w, "../escape.txt", "bad");
    add_entry(w, "/abs.txt", "rooted");
    // Only the target's path is stored. An unpacker that followed this link would put the next
    // entry's bytes in outside/through.txt.
    add_entry(w, "lnk", "", AE_IFLNK, (t / "outside").c_str());
    add_entry(w, "lnk/through.txt", "bad");
  });
  // The link's target must exist before unpacking; otherwise a write through the link could fail
  // for want of a folder, and the last check below would prove nothing.
  fs::create_directories(t / "outside");
  fs::create_directories(t / "dest");
  auto* r = archive_read_new();
  archive_read_support_format_tar(r);
  ASSERT_EQ(archive_read_open_filename(r, tar.c_str(), 10240), ARCHIVE_OK);
  auto res = unpack_tar(r, t / "dest");
  // unpack_tar leaves the reader to its caller. It is freed before the ASSERT, which returns from
  // the test on failure and would leak it.
  archive_read_free(r);
  ASSERT_TRUE(res) << res.error().message;
  // The planted link is replaced by a real folder instead of being written through.
  EXPECT_EQ(qv_test::read_file(t / "dest/lnk/through.txt"), "bad");
  EXPECT_FALSE(fs::is_symlink(t / "dest/lnk"));
  EXPECT_EQ(qv_test::read_file(t / "dest/ok/file.txt"), "fine");
  EXPECT_EQ(qv_test::read_file(t / "dest/abs.txt"), "rooted");
  EXPECT_EQ(fs::last_write_time(t / "dest/ok/file.txt").time_since_epoch().count() != 0, true);
  EXPECT_FALSE(fs::exists(t / "escape.txt"));
  EXPECT_FALSE(fs::exists(t / "outside/through.txt"));
}

// A special file makes the whole unpack fail with an error naming the entry, whereas the odd paths
// in the test above still end in success.
TEST(OpsUnpack, RefusesDevicesAndFifos) {
  for (const auto type : {AE_IFCHR, AE_IFIFO}) {
    SCOPED_TRACE(type);
    qv_test::TempDir t;
    const auto tar = t / "special.tar";
    write_tar(tar, [&](struct archive* w) {
      add_entry(w, "ok.txt", "fine");
      add_entry(w, "runtime/mem", "", type);
    });
    fs::create_directories(t / "dest");
    auto* r = archive_read_new();
    archive_read_support_format_tar(r);
    ASSERT_EQ(archive_read_open_filename(r, tar.c_str(), 10240), ARCHIVE_OK);
    auto res = unpack_tar(r, t / "dest");
    archive_read_free(r);
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().message.find("\"runtime/mem\""), std::string::npos) << res.error().message;
    // symlink_status looks at the name itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dest/runtime/mem")));
  }
}

// The archive library makes only folders and links here: a hard link's bytes go into its file
// our way, and a hard link to anything but a file the archive made before it is refused before it
// is made, the file of the folder keeping its one name.
TEST(OpsUnpack, AHardLinkNamesOnlyTheArchivesOwnFileAndItsBytesReachIt) {
  struct Case {
    const char* name;
    std::vector<fx::TarEntry> entries;
    std::string named;  // the refused entry; empty: unpacked
  } cases[] = {
      {"carrying bytes", {{"a.txt", "old"}, {"h", "carried", 'h', "a.txt"}}, ""},
      {"to a file of the folder", {{"a.txt", "old"}, {"h", "", 'h', "mine.txt"}}, "h"},
      {"to an entry after it", {{"h", "", 'h', "a.txt"}, {"a.txt", "old"}}, "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir t;
    qv_test::write_file(t / "dest/mine.txt", "mine");
    // The reader works on this buffer in place, so the string must stay alive until the reader is
    // freed.
    const std::string archive = fx::pax_tar(c.entries);
    auto* r = archive_read_new();
    archive_read_support_format_tar(r);
    ASSERT_EQ(archive_read_open_memory(r, archive.data(), archive.size()), ARCHIVE_OK);
    auto res = unpack_tar(r, t / "dest");
    archive_read_free(r);
    // Checked before the cases part ways, as a count of 2 would show that a link was made even if
    // an error followed.
    EXPECT_EQ(fs::hard_link_count(t / "dest/mine.txt"), 1u);
    if (!c.named.empty()) {
      ASSERT_FALSE(res);
      EXPECT_NE(res.error().message.find("\"" + c.named + "\""), std::string::npos) << res.error().message;
      EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dest" / c.named)));
      continue;
    }
    ASSERT_TRUE(res) << res.error().message;
    // The bytes came with h, but both names share one file, so they replace the old content of
    // a.txt.
    EXPECT_EQ(qv_test::read_file(t / "dest/a.txt"), "carried");
    // Equal content would also fit a copy; this proves that both names are the same file.
    EXPECT_TRUE(fs::equivalent(t / "dest/a.txt", t / "dest/h"));
  }
}

}  // namespace
