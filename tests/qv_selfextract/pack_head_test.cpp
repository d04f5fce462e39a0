/*
 * Checks the bash head and the run files built on it, from script text to running process. The
 * first tests read sizes out of the generated script and pass heads through sinks that collect or
 * fail. Later ones assemble files in a temporary folder, take them apart by offset and compare the
 * metadata with what ModularRunFile::open returns. The last test executes assembled files through
 * the shell and looks at exit status, output and leftovers in TMPDIR.
 */
#include "qv_selfextract/pack_head.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "qv_selfextract/modular.h"
#include "qv_selfextract/pack_modular.h"
#include "support/temp_dir.h"

using namespace qv_selfextract;
using namespace qv_selfextract::modular;
namespace fs = std::filesystem;

namespace {

// Starts at the highest byte, so the byte at `at` ends up lowest: 0A followed by seven zero bytes
// gives 10. The cast keeps bytes above 7F from being sign-extended into the upper bits.
uint64_t le64_at(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

uint64_t written_header_size(const std::string& script) {
  // The key with its leading newline and equals sign is 13 characters, so the number starts at at
  // + 13. The search for its end starts at at + 1 to step over that leading newline.
  auto at = script.find("\nHEADER_SIZE=");
  return std::stoull(script.substr(at + 13, script.find('\n', at + 1) - at - 13));
}

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

ModularRunMeta sample_meta() {
  ModularRunMeta m;
  m.schema_version = 1;
  m.run.game_id = "sample";
  // Quotes and Cyrillic letters make the name depend on TOML escaping and UTF-8 surviving the
  // round trip.
  m.run.game_name = "Образец \"game\"";
  m.modules.expected = {"sample.base", "sample.ru"};
  return m;
}

// std::system returns a wait status, not an exit code. A shell ended by a signal gives -1, which
// no real exit code can equal.
int run_shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(PackHead, ScriptCarriesItsOwnLength) {
  // 9 and 10 sit on either side of a digit change; 0 and UINT64_MAX are the ends of the range.
  const uint64_t sizes[] = {0, 9, 10, 999, 33'000'000, UINT64_MAX};
  for (uint64_t n : sizes) {
    std::string s = header::generate_bash_header(n);
    EXPECT_EQ(written_header_size(s), s.size()) << n;
    EXPECT_EQ(header::bash_header_size(n), s.size()) << n;
    EXPECT_NE(s.find("\nEXTRACTOR_SIZE=" + std::to_string(n) + "\n"), std::string::npos);
    EXPECT_TRUE(s.starts_with("#!/bin/bash\n"));
    EXPECT_TRUE(s.ends_with("exit $?\n"));
  }
  // Only the installer's digits change the length.
  EXPECT_EQ(header::bash_header_size(33'000'000) - header::bash_header_size(0), 7u);
  // UINT64_MAX has 20 digits and 0 has one, hence 19. HEADER_SIZE must keep its own width too, or
  // the difference would be larger.
  EXPECT_EQ(header::bash_header_size(UINT64_MAX) - header::bash_header_size(0), 19u);
  // No copy at a name anyone can guess from the process id.
  std::string s = header::generate_bash_header(1);
  EXPECT_EQ(s.find("$$"), std::string::npos);
  EXPECT_NE(s.find("mktemp"), std::string::npos);
}

TEST(PackHead, HeadKindsWriteTheirBytes) {
  std::string sink;
  auto collect = [&](std::span<const uint8_t> b) -> qv_base::IoResult<void> {
    sink.append(reinterpret_cast<const char*>(b.data()), b.size());
    return {};
  };
  auto [script, head] = container::Head::script(bytes("INSTALLER"));
  auto n = head.write_to(collect, script);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, script.size() + 9);
  EXPECT_EQ(sink, script + "INSTALLER");

  sink.clear();
  // A raw head ignores the script argument: 7 bytes go out, not script.size() + 7.
  auto raw = container::Head::raw(bytes("RAWHEAD"));
  EXPECT_EQ(raw.write_to(collect, script).value(), 7u);
  EXPECT_EQ(sink, "RAWHEAD");

  auto failing = [](std::span<const uint8_t>) -> qv_base::IoResult<void> {
    return std::unexpected(qv_base::IoError::from_errno(ENOSPC));
  };
  auto err = head.write_to(failing, script);
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().is_out_of_space());
}

TEST(PackHead, HeadFileFooterAndMetadataReadBack) {
  qv_test::TempDir d;
  ModularRunMeta meta = sample_meta();
  meta = with_tips(std::move(meta), {{"ru", {"совет"}}});
  meta = with_content(std::move(meta), {{"links.en", "https://example.org"}});
  meta = with_pages(std::move(meta), {"welcome"});
  meta = with_scripts(std::move(meta), {{"post", {"a.sh", "b.sh"}}});
  meta = with_settings(std::move(meta), {{"tweaks", "fps", "bool", "true", "Кадры", "Frames"}});
  const std::string installer(1000, 'I');
  ASSERT_TRUE(assemble_run_modular(meta, bytes(installer), d / "game.run").has_value());
  std::string file = qv_test::read_file(d / "game.run");
  const uint64_t h = header::bash_header_size(installer.size());
  const std::string toml = meta_to_toml(meta);
  // Besides script, installer and TOML text there are 16 fixed bytes and a 17-byte trailer: an
  // 8-byte little-endian offset, then the 9-byte end mark. The offset points just past the
  // installer.
  ASSERT_EQ(file.size(), h + installer.size() + 16 + toml.size() + 17);
  EXPECT_EQ(file.substr(h, installer.size()), installer);
  std::string tail = file.substr(file.size() - 17);
  EXPECT_EQ(le64_at(tail, 0), h + installer.size());
  EXPECT_EQ(tail.substr(8), std::string("QVRUNEND\x02", 9));

  auto opened = ModularRunFile::open(d / "game.run");
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  const ModularRunMeta& got = opened->meta;
  EXPECT_EQ(got.run.game_id, "sample");
  EXPECT_EQ(got.run.game_name, "Образец \"game\"");
  EXPECT_EQ(got.modules.expected, meta.modules.expected);
  EXPECT_EQ(got.tips, meta.tips);
  EXPECT_EQ(got.content, meta.content);
  EXPECT_EQ(got.pages, meta.pages);
  EXPECT_EQ(got.run.scripts, meta.run.scripts);
  ASSERT_EQ(got.run.settings.size(), 1u);
  EXPECT_EQ(got.run.settings[0].default_value, "true");
  EXPECT_EQ(got.run.settings[0].label_ru, "Кадры");

  // A raw head puts the magic right after its own bytes.
  ASSERT_TRUE(assemble_with_head(meta, container::Head::raw(bytes("0123456789")), "unused", d / "raw.run").has_value());
  std::string raw = qv_test::read_file(d / "raw.run");
  // The explicit length 18 is needed because the magic holds zero bytes; without it the string
  // would stop at the first one.
  EXPECT_EQ(raw.substr(0, 18), std::string("0123456789QVRUN\0\x01\0", 18));
  EXPECT_EQ(le64_at(raw, raw.size() - 17), 10u);
}

TEST(PackHead, MetadataTextLeavesOutEmptyFields) {
  ModularRunMeta m;
  m.schema_version = 1;
  m.run.game_id = "g";
  // Unset fields such as game_name vanish, but the empty expected list is still written.
  EXPECT_EQ(meta_to_toml(m), "schema_version = 1\n\n[run]\ngame_id = \"g\"\n\n[modules]\nexpected = []\n");
  ModularRunMeta t = with_tips(sample_meta(), {{"a", {"1"}}, {"old", {"2"}}});
  // A second with_tips replaces the whole table instead of merging: "old" is gone and "a" holds
  // only "3".
  t = with_tips(std::move(t), {{"a", {"3"}}});
  EXPECT_EQ(t.tips.size(), 1u);
  EXPECT_EQ(t.tips.at("a"), std::vector<std::string>{"3"});
  std::string text = meta_to_toml(t);
  EXPECT_LT(text.find("[run]"), text.find("[modules]"));
  EXPECT_LT(text.find("[modules]"), text.find("[tips]"));
}

TEST(PackHead, ScriptRunsTheInstallerAndCleansUp) {
  qv_test::TempDir d;
  fs::create_directory(d / "tmp");
  const std::string installer = "#!/bin/sh\necho \"pack=$1\"; shift; echo \"args=$*\"; exit 7\n";
  ASSERT_TRUE(assemble_run_modular(sample_meta(), bytes(installer), d / "my game.run").has_value());
  ::chmod((d / "my game.run").c_str(), 0755);
  const std::string q = "'" + d.path().string() + "'";
  // The file name has a space and the call is relative, yet the installer must receive the full
  // path in --pack. TMPDIR points into the test folder so that a leftover copy can be seen.
  int rc = run_shell("cd " + q + " && TMPDIR=" + q + "/tmp ./'my game.run' one 'two words' > out.txt 2>&1");
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(qv_test::read_file(d / "out.txt"),
            "pack=--pack=" + (d / "my game.run").string() + "\nargs=one two words\n");
  EXPECT_TRUE(fs::is_empty(d / "tmp"));

  // Stopped from the terminal: the whole group gets SIGTERM, the copy still goes. It is sent once
  // the copy runs (its `sleep` is in the group), the head's trap set before it.
  const std::string sleeper = "#!/bin/sh\nsleep 30\n";
  ASSERT_TRUE(assemble_run_modular(sample_meta(), bytes(sleeper), d / "sleep.run").has_value());
  // setsid makes the script lead its own group, so $p is also the group id and the kill spares the
  // waiting shell. The loop polls for up to about 60 seconds.
  rc = run_shell("cd " + q +
                 " && bash -c 'TMPDIR=\"$PWD/tmp\" setsid bash sleep.run & p=$!; "
                 "for i in $(seq 600); do pgrep -g $p -x sleep >/dev/null && break; sleep 0.1; done; "
                 "kill -TERM -- -$p; wait $p; echo $? > rc.txt'");
  // This is the status of the final echo; the stopped script's own status is in rc.txt.
  EXPECT_EQ(rc, 0);
  EXPECT_NE(qv_test::read_file(d / "rc.txt"), "0\n");  // stopped, not finished
  EXPECT_TRUE(fs::is_empty(d / "tmp"));
}
