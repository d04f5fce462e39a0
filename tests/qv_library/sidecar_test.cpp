/*
 * Pins down how a game folder's install record becomes TOML text, is written to
 * .quorvex/install.toml under that folder and is read back. Some tests parse text held in memory,
 * others go through real files in a temporary folder. Written text is compared byte for byte, so a
 * change in key order, spacing or left-out keys shows up here. Failures are told apart by kind:
 * text that does not fit the records gives Toml, a file that cannot be read or written gives Io.
 * One test hands the written file to Python, so it needs a python3 that has tomllib.
 */
#include "qv_library/sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "qv_base/process.h"
#include "qv_base/read_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using qv_library::LibraryError;
using namespace qv_library::sidecar;

namespace {

// Has no lists and no optional install keys. The read-failure test builds on it too, so that only
// the bytes or the size added there can cause the refusal.
const char* kMinimal = R"(schema_version = 1
[game]
id = "g"
name = "Game"
version = "1.0"
exe = "bin/game.exe"
proton = "GE-Proton9-20"
[install]
installed_at = 1700000000
)";

// Values are picked for their edge cases, and three tests depend on them: a change here must be
// carried into the expected TOML and the expected Python output.
SidecarManifest full_manifest() {
  SidecarManifest m;
  m.game = {"witcher", "Ведьмак \"Enhanced\"", "1.5", "bin/witcher.exe", "GE-Proton9-20"};
  // Two chunks, one and none: the writer gives each of these its own form (a list over several
  // lines, a list on one line, no key at all).
  m.components = {{"base", "1.5", {"aaaa", "bbbb"}}, {"ru", "1.5", {"cccc"}}, {"voice", "1.5", {}}};
  m.fixes = {{"widescreen", 1700000500}};
  // Both appids lie above 2147483647, so a signed 32-bit step anywhere on the way would spoil
  // them; the second is the largest 32-bit value. One shortcut has a start_dir and the other none,
  // to cover both states of the optional.
  m.shortcuts = {
      {"main", "The Witcher", "bin/witcher.exe", "%command% -skipintro", 3000000001u, true, "default", "bin"},
      {"cfg", "Config", "cfg.exe", "", 4294967295u, false, "", std::nullopt}};
  m.install.installed_at = 1700000000;
  m.install.launch_options = "-skipintro";
  m.install.steam_input = "off";
  m.install.over_steam_app = 20900;
  return m;
}

}  // namespace

// The empty lists have to come before [game]: in TOML a bare key after a table header belongs to
// that table. An empty launch_options is still written, while an empty steam_input and the unset
// optionals leave no key.
TEST(Sidecar, MinimalFileTakesDefaultsAndWritesTheFixedLayout) {
  auto m = SidecarManifest::parse(kMinimal);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_TRUE(m->components.empty() && m->plugins_applied.empty() && m->fixes.empty() && m->shortcuts.empty());
  EXPECT_EQ(m->install.launch_options, "");
  EXPECT_EQ(m->install.steam_input, "");
  EXPECT_FALSE(m->install.config_hash || m->install.mount_uuid || m->install.over_steam_app);
  EXPECT_EQ(m->to_toml(),
            "schema_version = 1\n"
            "components = []\n"
            "plugins_applied = []\n"
            "fixes = []\n"
            "shortcuts = []\n"
            "\n[game]\n"
            "id = \"g\"\n"
            "name = \"Game\"\n"
            "version = \"1.0\"\n"
            "exe = \"bin/game.exe\"\n"
            "proton = \"GE-Proton9-20\"\n"
            "\n[install]\n"
            "installed_at = 1700000000\n"
            "launch_options = \"\"\n");
}

TEST(Sidecar, FullManifestLayoutAndRoundTrip) {
  qv_test::TempDir d;
  // None of these folders exist yet, so write has to make the whole path as well as .quorvex.
  fs::path game = d / "not" / "yet" / "there";
  SidecarManifest m = full_manifest();
  ASSERT_TRUE(m.write(game));
  std::string text = qv_test::read_file(game / ".quorvex" / "install.toml");
  // Lists with records become [[...]] tables after [game], but the empty plugins_applied stays a
  // bare key at the top. An unset start_dir is left out, whereas an empty prefix or launch_options
  // is written as "".
  EXPECT_EQ(text,
            "schema_version = 1\n"
            "plugins_applied = []\n"
            "\n[game]\n"
            "id = \"witcher\"\n"
            "name = \"Ведьмак \\\"Enhanced\\\"\"\n"
            "version = \"1.5\"\n"
            "exe = \"bin/witcher.exe\"\n"
            "proton = \"GE-Proton9-20\"\n"
            "\n[[components]]\n"
            "id = \"base\"\n"
            "version = \"1.5\"\n"
            "chunks = [\n"
            "    \"aaaa\",\n"
            "    \"bbbb\",\n"
            "]\n"
            "\n[[components]]\n"
            "id = \"ru\"\n"
            "version = \"1.5\"\n"
            "chunks = [\"cccc\"]\n"
            "\n[[components]]\n"
            "id = \"voice\"\n"
            "version = \"1.5\"\n"
            "\n[[fixes]]\n"
            "id = \"widescreen\"\n"
            "applied_at = 1700000500\n"
            "\n[[shortcuts]]\n"
            "key = \"main\"\n"
            "name = \"The Witcher\"\n"
            "exe = \"bin/witcher.exe\"\n"
            "launch_options = \"%command% -skipintro\"\n"
            "appid = 3000000001\n"
            "is_owner = true\n"
            "prefix = \"default\"\n"
            "start_dir = \"bin\"\n"
            "\n[[shortcuts]]\n"
            "key = \"cfg\"\n"
            "name = \"Config\"\n"
            "exe = \"cfg.exe\"\n"
            "launch_options = \"\"\n"
            "appid = 4294967295\n"
            "is_owner = false\n"
            "prefix = \"\"\n"
            "\n[install]\n"
            "installed_at = 1700000000\n"
            "launch_options = \"-skipintro\"\n"
            "steam_input = \"off\"\n"
            "over_steam_app = 20900\n");
  auto back = SidecarManifest::read(game);
  ASSERT_TRUE(back) << back.error().display();
  // Compares the whole record, so what the writer left out must read back as it was: no chunks key
  // as an empty list, no start_dir as nullopt.
  EXPECT_EQ(*back, m);
}

// Reading depends neither on the writer's order nor on its table style: inline tables are taken,
// unknown keys are passed over at the top and inside records, and a schema_version of 2 is
// accepted and kept.
TEST(Sidecar, OtherLayoutsReadToTheSameRecords) {
  auto m = SidecarManifest::parse(R"(
schema_version = 2
install = { installed_at = 5, steam_input = "", extra = 1 }
game = { id = "g", name = "G", version = "1", exe = "g.exe", proton = "", colour = "red" }
components = [ { id = "base", version = "1", chunks = ["x"], size = 3 } ]
shortcuts = [ { key = "main", name = "G", exe = "g.exe", appid = 7, is_owner = false } ]
unknown.dotted = true
)");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->schema_version, 2u);
  EXPECT_EQ(m->components, (std::vector<SidecarComponent>{{"base", "1", {"x"}}}));
  ASSERT_EQ(m->shortcuts.size(), 1u);
  EXPECT_EQ(m->shortcuts[0].launch_options, "");
  EXPECT_EQ(m->shortcuts[0].prefix, "");
  EXPECT_FALSE(m->shortcuts[0].start_dir);
  // Unknown keys are not carried along, so reading and rewriting a file drops them. The
  // steam_input given as "" goes too, since empty counts as unset when writing.
  std::string out = m->to_toml();
  EXPECT_EQ(out.find("colour"), std::string::npos);
  EXPECT_EQ(out.find("size"), std::string::npos);
  EXPECT_EQ(out.find("steam_input"), std::string::npos);
  EXPECT_EQ(out.find("over_steam_app"), std::string::npos);
}

TEST(Sidecar, RefusesWhatDoesNotFitTheRecords) {
  // Both fragments open with a table header, so a case that needs a top-level key (schema_version,
  // components) must put it ahead of them, or it would land inside the table.
  std::string game = "[game]\nid = \"g\"\nname = \"G\"\nversion = \"1\"\nexe = \"g\"\nproton = \"\"\n";
  std::string install = "[install]\ninstalled_at = 1\n";
  struct Case {
    const char* name;
    std::string text;
    const char* needle;  // expected in the error text; empty when the text reads
  };
  // With both schema_version and [game] gone, the error names schema_version, which fixes what is
  // reported first. The appid pair marks the 32-bit edge: 4294967295 reads, 4294967296 is refused
  // with its place in the list, shortcuts[0].appid.
  const Case cases[] = {
      {"no install", "schema_version = 1\n" + game, "`install`"},
      {"no schema, no game", install, "`schema_version`"},
      {"negative schema", "schema_version = -1\n" + game + install, "schema_version"},
      {"game field missing", "schema_version = 1\n[game]\nid = \"g\"\n" + install, "`name` in struct SidecarGame"},
      {"appid max",
       "schema_version = 1\n" + game +
           "[[shortcuts]]\nkey = \"k\"\nname = \"n\"\nexe = \"e\"\nappid = 4294967295\nis_owner = true\n" + install,
       ""},
      {"appid too big",
       "schema_version = 1\n" + game +
           "[[shortcuts]]\nkey = \"k\"\nname = \"n\"\nexe = \"e\"\nappid = 4294967296\nis_owner = true\n" + install,
       "shortcuts[0].appid"},
      {"owner as text",
       "schema_version = 1\n" + game +
           "[[shortcuts]]\nkey = \"k\"\nname = \"n\"\nexe = \"e\"\nappid = 1\nis_owner = \"yes\"\n" + install,
       "is_owner"},
      {"component not a table", "schema_version = 1\ncomponents = [1]\n" + game + install, "struct SidecarComponent"},
      {"not toml", "schema_version = = 1", " at line"},
  };
  for (const auto& c : cases) {
    auto m = SidecarManifest::parse(c.text);
    // An empty needle marks a case that must read. Calling error() in the message is fine on
    // success, because gtest evaluates the streamed part only when the check fails.
    if (!*c.needle) {
      EXPECT_TRUE(m) << c.name << ": " << m.error().display();
      continue;
    }
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().kind, LibraryError::Kind::Toml) << c.name;
    EXPECT_TRUE(m.error().display().starts_with("TOML parse error: ")) << c.name;
    EXPECT_NE(m.error().display().find(c.needle), std::string::npos) << c.name << ": " << m.error().display();
  }
}

// The outer kind says that reading failed, the inner io.kind says why. Text that is not UTF-8
// counts as unreadable data (Io, invalid_data), not as a TOML error.
TEST(Sidecar, ReadFailuresAreIoErrors) {
  qv_test::TempDir d;
  auto missing = SidecarManifest::read(d.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LibraryError::Kind::Io);
  EXPECT_EQ(missing.error().io.kind, qv_base::IoKind::not_found);
  EXPECT_TRUE(missing.error().display().starts_with("I/O error: "));

  // The bytes 0xff and 0xfe cannot occur in UTF-8. They sit in a TOML comment, so the encoding is
  // the only thing wrong with the file.
  qv_test::write_file(d / ".quorvex" / "install.toml", std::string(kMinimal) + "# \xff\xfe\n");
  auto bad = SidecarManifest::read(d.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, LibraryError::Kind::Io);
  EXPECT_EQ(bad.error().io.kind, qv_base::IoKind::invalid_data);

  // Refused before it is read: never waited on, never grown into memory.
  struct Case {
    const char* name;
    // Puts the unreadable thing at the given path. An ASSERT in here leaves only the lambda, not
    // the test.
    std::function<void(const fs::path&)> put;
    const char* message;
  } cases[] = {
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file (a FIFO)"},
      {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "not a regular file (a character device)"},
      {"a file past the records' size limit",
       [](const fs::path& f) {
         qv_test::write_file(f, std::string(kMinimal));
         // Growing the file by resizing saves writing 64 MiB of data; the size ends one byte past
         // the limit, at 67108865.
         fs::resize_file(f, qv_base::kRecordFileLimit + 1);
       },
       "file is larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir game;
    // mkfifo, create_symlink and resize_file do not make parent folders, so .quorvex must be there
    // first. Each case has its own game folder because mkfifo and create_symlink fail on a name
    // already taken.
    fs::create_directories(game / ".quorvex");
    c.put(game / ".quorvex" / "install.toml");
    auto r = SidecarManifest::read(game.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LibraryError::Kind::Io);
    // For the link, the message names a character device: the reader judges what the link leads
    // to, not the link.
    EXPECT_NE(r.error().display().find(c.message), std::string::npos) << r.error().display();
  }
}

TEST(Sidecar, WriteIntoAFileInTheWayIsAnIoError) {
  qv_test::TempDir d;
  // A regular file holds the name that write needs for its folder, so install.toml cannot be put
  // under it.
  qv_test::write_file(d / "game" / ".quorvex", "a file, not a folder");
  auto r = full_manifest().write(d / "game");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LibraryError::Kind::Io);
}

// A round trip through our own code would miss a mistake that the writer and the reader share; a
// second TOML parser does not share it.
TEST(Sidecar, IndependentTomlReaderSeesTheSameValues) {
  qv_test::TempDir d;
  ASSERT_TRUE(full_manifest().write(d.path()));
  // Python keeps keys in file order, so the first printed line checks the layout too. c.get gives
  // None for the component whose chunks key was left out, where c['chunks'] would raise.
  const char* script = R"PY(
import sys, tomllib
with open(sys.argv[1], 'rb') as f:
    m = tomllib.load(f)
print(list(m.keys()))
print(m['game']['name'], m['game']['exe'])
print([(c['id'], c.get('chunks')) for c in m['components']])
print(m['plugins_applied'], m['fixes'])
s = m['shortcuts']
print(s[0]['appid'], s[0]['is_owner'], s[0]['start_dir'], s[1]['appid'], 'start_dir' in s[1])
print(sorted(m['install'].items()))
)PY";
  qv_base::ProcessSpec spec;
  // With -c, Python sets sys.argv[0] to "-c", so the path arrives as sys.argv[1].
  spec.argv = {"python3", "-c", script, (d / ".quorvex" / "install.toml").string()};
  auto r = qv_base::system_runner().run(spec);
  // Whether the process could be run and how it ended are separate checks; a Python traceback
  // shows up through stderr_text in the second.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->stderr_text;
  EXPECT_EQ(r->stdout_text,
            "['schema_version', 'plugins_applied', 'game', 'components', 'fixes', 'shortcuts', 'install']\n"
            "Ведьмак \"Enhanced\" bin/witcher.exe\n"
            "[('base', ['aaaa', 'bbbb']), ('ru', ['cccc']), ('voice', None)]\n"
            "[] [{'id': 'widescreen', 'applied_at': 1700000500}]\n"
            "3000000001 True bin 4294967295 False\n"
            "[('installed_at', 1700000000), ('launch_options', '-skipintro'), ('over_steam_app', 20900), "
            "('steam_input', 'off')]\n");
}
