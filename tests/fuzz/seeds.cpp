// qv-fuzz-seeds OUT [PACKAGE.run]: writes seed inputs made by the project's own writers, one
// folder per target; the package pieces come from a package that qv-pack made (scripts/fuzz).
#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "../qv_core/steam/fake_peer.h"
#include "fuzz.h"
#include "qv_base/sha256.h"
#include "qv_base/toml_read.h"
#include "qv_core/resume.h"
#include "qv_core/steam/vdf_binary.h"
#include "qv_core/steam/vdf_text.h"
#include "qv_core/text.h"
#include "qv_library/sidecar.h"
#include "qv_qvpack/writer.h"
#include "qv_selfextract/modular.h"
#include "qv_selfextract/pack_modular.h"
#include "qv_selfextract/pack_tar.h"

namespace fs = std::filesystem;

namespace {

// Set by main before any writer runs, and read by seed. zstd_frame and tar_of each have a local of
// the same name that hides it.
fs::path out;

// Writes OUT/target/seed-name and truncates what was there, so a name must be unique within its
// target or the later seed replaces the earlier one. The mode is binary because seeds hold NUL
// bytes and exact line breaks.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
  fs::create_directories(out / target);
  std::ofstream f(out / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ledger(const fs::path& work) {
  auto l =
      qv_core::resume::Ledger::new_ledger(work / "game", "sample", qv_core::resume::package_digest({"a", "b"}), 300);
  l.finished("chunk:0123456789abcdef", 100);
  l.finished("file:data/ёлка.txt", 200);
  seed("ledger", "two-entries", l.to_toml());
  seed("toml_depth", "ledger", l.to_toml());
}

void sidecar() {
  qv_library::sidecar::SidecarManifest m;
  m.game = {"sample", "Sample \"Game\"", "1.0", "bin/start.sh", "proton_9"};
  m.components = {{"sample.base", "1.0", {"0123456789abcdef"}}, {"sample.ru", "2", {}}};
  m.plugins_applied = {{"fix", "post_unpack", 1700000000}};
  m.fixes = {{"hotfix", 1700000001}};
  // 3039052226 is above the signed 32-bit maximum of 2147483647, so the id only survives a round
  // trip if it is kept unsigned.
  m.shortcuts = {{"main", "Sample", "bin/start.sh", "-x %command%", 3039052226u, true, "default", "bin"}};
  m.install.installed_at = 1700000002;
  m.install.config_hash = "abc";
  seed("sidecar", "full", m.to_toml());
  seed("toml_depth", "sidecar", m.to_toml());
}

// The size of the large seeds: just under the targets' largest input (256 KiB), room left to grow.
constexpr size_t kLarge = 240 * 1024;

// The same bytes on every run, compressing as badly as random ones.
std::string noise(size_t n, uint64_t from) {
  // The standard fixes this generator's output, so the same starting value gives the same bytes on
  // every platform. Callers pass different values to get chunks that differ.
  std::mt19937_64 g(from);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g() & 0xFF);
  return s;
}

// The buffer starts at zstd's worst-case size, so compression can't run out of room, and then
// shrinks to the length actually written. Empty input still yields a valid frame, which zstd_chunk
// relies on.
std::string zstd_frame(std::string_view plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3));
  return out;
}

// Builds a container on disk and returns its bytes, or an empty string when creating or finalising
// fails. Each digest is taken over the chunk as handed in, so for a compressed chunk it covers the
// zstd frame and not the plain text.
std::string container_of(const fs::path& file, const std::vector<std::string>& chunks) {
  auto f = qv_qvpack::File::create(file);
  if (!f) return {};
  auto w = qv_qvpack::writer::QvPackWriter::create(std::move(*f));
  if (!w) return {};
  for (const auto& chunk : chunks) {
    std::vector<uint8_t> bytes(chunk.begin(), chunk.end());
    (void)w->write_chunk(qv_qvpack::compute_sha256(bytes), bytes);
  }
  // finalize consumes the writer, and the file is read back only after it has succeeded.
  if (!std::move(*w).finalize()) return {};
  return qv_fuzz::read(file);
}

// Chunks as packages hold them: zstd frames of several 128 KiB blocks, and many small ones.
std::string large_container(const fs::path& work) {
  // The first frame holds 250 KiB of plain data, more than one 128 KiB block can take. Its 100 KiB
  // of 'z' shrinks to almost nothing, so the two frames together weigh about 190 KiB, which leaves
  // room under kLarge for the small chunks.
  std::vector<std::string> chunks{zstd_frame(noise(150 * 1024, 1) + std::string(100 * 1024, 'z')),
                                  zstd_frame(noise(40 * 1024, 2))};
  for (int i = 0; i < 200; ++i) chunks.push_back("chunk " + std::to_string(i));
  return container_of(work / "large.qvpack", chunks);
}

void container(const fs::path& work) {
  seed("container", "two-chunks", container_of(work / "c.qvpack", {"first chunk", "second, a little longer chunk"}));
  seed("container", "large", large_container(work));
}

void vdf() {
  namespace vb = qv_core::steam::vdf_binary;
  // The appid is the sidecar's 3039052226 seen as a signed 32-bit number: 3039052226 - 4294967296
  // = -1255915070.
  vb::VdfMap entry{{"AppName", "Ёлка"},
                   {"Exe", "\"/g/run.sh\""},
                   {"appid", std::int32_t{-1255915070}},
                   {"tags", vb::VdfMap{{"0", "QuorVex"}}}};
  vb::VdfRoot root{{"shortcuts", vb::VdfMap{{"0", entry}, {"1", entry}}}};
  if (auto bytes = vb::encode(root)) seed("vdf_binary", "shortcuts", *bytes);

  // The mapping entry comes from the program's own mapping_entry, set into hand-written text
  // around it. The Motd value holds braces and escaped quotes, which are content there and must
  // not count as structure.
  const std::string canonical =
      "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
      "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" +
      qv_core::steam::vdf_text::mapping_entry(0, "proton_8", 75) +
      "\n\t\t\t\t}\n\t\t\t\t\"Motd\"\t\t\"{ braces } \\\"quoted\\\"\"\n\t\t\t}\n\t\t}\n\t}\n}\n";
  seed("config_vdf", "canonical", canonical);
  seed("config_vdf", "one-line", "\"Steam\" { \"CompatToolMapping\" { \"1\" { \"name\" \"old\" } } }\n");
  // Here CompatToolMapping appears only as a value, after a comment line, so a plain text search
  // would find it although the section doesn't exist.
  seed("config_vdf", "no-mapping", "// comment\n\"Steam\"\n{\n\t\"x\"\t\"CompatToolMapping\"\n}\n");
  seed("installscript", "redist",
       "\"InstallScript\"\n{\n\t\"Run Process\"\n\t{\n\t\t\"VC Redist\"\n\t\t{\n"
       "\t\t\t\"HasRunKey\"\t\t\"HKEY_LOCAL_"
       "MACHINE\\\\Software\\\\Valve\\\\Steam\\\\Apps\\\\CommonRedist\\\\vcredist\"\n"
       "\t\t\t\"process 1\"\t\t\"%INSTALLDIR%\\\\_CommonRedist\\\\vcredist\\\\2019\\\\VC_redist.x64.exe\"\n"
       "\t\t\t\"command 1\"\t\t\"/q /norestart\"\n\t\t}\n\t}\n}\n");
}

void texts() {
  using qv_core::text::Encoding;
  // Cyrillic, ASCII and a CRLF, all of which can be written in each of the five encodings below.
  const std::string content = "Привет, мир\r\nhello";
  for (auto [name, bom, enc] :
       {std::tuple{"utf16le", std::string("\xFF\xFE"), Encoding::Utf16Le},
        std::tuple{"utf16be", std::string("\xFE\xFF"), Encoding::Utf16Be},
        std::tuple{"utf8bom", std::string("\xEF\xBB\xBF"), Encoding::Utf8Bom},
        std::tuple{"utf8", std::string(), Encoding::Utf8}, std::tuple{"cp1251", std::string(), Encoding::Cp1251}}) {
    // The Text carries only the encoding and its mark; the content goes in through bytes(). The
    // utf8 and cp1251 seeds have no mark, so only their bytes can tell them apart.
    qv_core::text::Text t{"", enc, bom};
    seed("text_decode", name, t.bytes(content));
  }
  // The progress target cuts at the first NUL: "unpack" becomes the stage, the rest the message,
  // whose line break must not reach the output. The same first two bytes also serve as numbers, so
  // 'u' gives total = 117 and 'n' gives of = 110. The NUL is added as a char because one inside a
  // literal would end it early.
  seed("progress", "unpack", std::string("unpack") + '\0' + "chunk 3 of 10\nnext");
}

void tar() {
  qv_selfextract::pack::TarWriter w;
  const std::string a = "hello", b(300, 'b');
  w.append_bytes("data/a.txt", 0644, {reinterpret_cast<const uint8_t*>(a.data()), a.size()});
  w.append_bytes("bin/start.sh", 0755, {reinterpret_cast<const uint8_t*>(b.data()), b.size()});
  // The name is 120 + 9 = 129 bytes, too long for the 100-byte name field of a tar header, so the
  // writer has to store it another way.
  w.append_bytes(std::string(120, 'n') + "/long.txt", 0644, {reinterpret_cast<const uint8_t*>(a.data()), a.size()});
  w.finish();
  seed("tar", "three-files", std::string(w.bytes().begin(), w.bytes().end()));
}

// A listing of a folder with many files and folders in it, as the share answers one.
std::string large_listing() {
  // The running size starts at 1 and grows by each entry's length plus one, which comes to the two
  // brackets plus the commas between entries. Stopping 200 bytes short of kLarge leaves room for
  // the last entry.
  nlohmann::json list = nlohmann::json::array();
  // The dumped size kept as the entries go in ("[]" and a comma between two), not dumped anew each time.
  for (size_t i = 0, size = 1; size < kLarge - 200; ++i, size += list.back().dump().size() + 1) {
    const std::string name = "часть-" + std::to_string(i) + (i % 10 ? ".bin" : "");
    // Every tenth entry is a folder, with no extension and a mode of bit 31 plus octal 755, which
    // doesn't fit a signed 32-bit number. Entries 1, 26, 51 and so on carry an unexpected key and
    // no size or mode; they are never multiples of ten, so the two cases don't compete.
    if (i % 10 == 0)
      list.push_back({{"name", name}, {"size", 0}, {"mode", 2147484141u}});
    else if (i % 25 == 1)
      list.push_back({{"name", name}, {"папка", true}});
    else
      list.push_back({{"name", name}, {"size", i * 131072}, {"mode", 420}});
  }
  return list.dump();
}

void large_share() {
  const std::string listing = large_listing();
  seed("listing", "large", listing);

  using nlohmann::json;
  using qv_test::FakePeer;
  json targets = json::array();
  // The 1024 bytes held back cover the last entry, the SharedJSContext target added after the loop
  // and the HTTP headers.
  for (size_t i = 0, size = 1; size < kLarge - 1024; ++i, size += targets.back().dump().size() + 1) {
    const std::string id = "A" + std::to_string(i);
    targets.push_back({{"description", ""},
                       {"devtoolsFrontendUrl", "/devtools/inspector.html?ws=127.0.0.1:8080/devtools/page/" + id},
                       {"id", id},
                       {"title", "Окно " + std::to_string(i)},
                       {"type", i % 3 ? "page" : "iframe"},
                       {"url", "https://steamloopback.host/index.html?window=" + std::to_string(i)},
                       {"webSocketDebuggerUrl", "ws://127.0.0.1:8080/devtools/page/" + id}});
  }
  // Placed last, so a search for this title has to get through the whole list before it finds it.
  targets.push_back({{"id", "S1"}, {"title", "SharedJSContext"}, {"url", "https://steamloopback.host/"}});
  // Dumped once, so Content-Length is the size of exactly the text sent. It counts bytes, and the
  // Cyrillic titles take two per letter.
  const std::string list = targets.dump();
  seed("debugger", "large-targets",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(list.size()) +
           "\r\n\r\n" + list);
  // Events before the answer, the answer split over frames, with a ping between them.
  const std::string event =
      json{{"method", "Runtime.consoleAPICalled"}, {"params", {{"args", {{{"value", std::string(90000, 'e')}}}}}}}
          .dump();
  // The listing is cut by bytes, and dump throws on an incomplete UTF-8 character, so a different
  // length must also end between characters. The quotes in the value get escaped, which makes the
  // answer longer than 120000 bytes and keeps the cuts at 70000 and 70100 inside it.
  const std::string answer =
      json{{"id", 1}, {"result", {{"result", {{"type", "string"}, {"value", listing.substr(0, 120000)}}}}}}.dump();
  // In websocket terms 1 starts a text message, 0 continues it and 9 is a ping; false marks a
  // piece that isn't the last. The protocol writes lengths over 65535 in eight bytes and lengths
  // up to 125 in the header byte itself, so the 70000-byte and 100-byte pieces use different
  // length forms.
  seed("debugger", "large-answer",
       "W" + FakePeer::frame(1, event) + FakePeer::frame(1, answer.substr(0, 70000), false) +
           FakePeer::frame(9, "ping") + FakePeer::frame(0, answer.substr(70000, 100), false) +
           FakePeer::frame(0, answer.substr(70100)));
}

void share() {
  seed("listing", "files",
       R"([{"name":"g.run","size":123,"mode":420},{"name":"g","size":0,"mode":2147484141},{"name":"x","папка":true}])");
  const std::string list = R"([{"id":"A1","title":"SharedJSContext","url":"https://steamloopback.host/"}])";
  seed("debugger", "targets", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list);
  const std::string answer = R"({"id":1,"result":{"result":{"type":"number","value":3039052226}}})";
  // 0x81 is the final-frame bit plus opcode 1, a whole text message in one frame.
  std::string frame = "\x81";
  // 126 announces a two-byte length, high byte first. The answer is 65 bytes long, so the two
  // bytes that follow are 0 and 65.
  frame += static_cast<char>(126);
  frame += static_cast<char>(answer.size() >> 8);
  frame += static_cast<char>(answer.size() & 0xFF);
  seed("debugger", "websocket-answer", "W" + frame + answer);
}

void carried() {
  // After one complete row come an empty middle field, a missing title and a line with no
  // separator at all.
  seed("carried_texts", "links",
       "# tiles\nСайт | Официальный сайт | https://example.org/игра\nПоддержка||https://example.org/help\n"
       "|no title|x\nbroken line\n");
  seed("carried_texts", "notes",
       "warn|Сохранения лежат отдельно|Их не трогали|Открыть|file:///home/u/Saves|a|b\nerror|Без действия\n"
       "ok||пусто\n");
  // Covers a value with spaces around it, an empty value, a missing key, a value that itself
  // contains '=' and the key x given twice.
  seed("carried_texts", "overrides", "finish.title = Готово\r\n# comment\nempty =\n= no key\nx = a = b\nx = later\n");
  seed("carried_texts", "tips", "\xEF\xBB\xBF Первый совет \n\n  второй\nтретий\n");
  // Paths that leave their folder by "..", by a leading slash and by backslashes: sub\..\..\y.jpg
  // goes down one level and up two, ending above the start.
  seed("carried_texts", "screenshots", "01.png\n../up.png\n/abs.png\nsub\\..\\..\\y.jpg\nsub/02.jpg\n\n");
}

void registry() {
  // Backslashes are doubled as .reg strings require. The game's folder appears once without its
  // space and once with forward slashes and a space, next to a system path and a network path that
  // don't name the game.
  const std::string reg =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Lantern Quay]\r\n"
      "\"Exe\"=\"D:\\\\Games\\\\LanternQuay\\\\bin\\\\LQ.exe\"\r\n"
      "\"Data\"=\"D:/Old/Lantern Quay/data/saves\"\r\n"
      "\"Other\"=\"C:\\\\Windows\\\\System32\"\r\n\"Net\"=\"\\\\\\\\srv\\\\share\"\r\n";
  // The reg_rewrite target picks its setting by the first byte modulo 3. This text starts with
  // 'W', 87, and the UTF-16 seed with 0xFF, 255; both give 0, the Lantern Quay setting these paths
  // were written for. A different first byte could pair the seed with another game.
  seed("reg_rewrite", "utf8", reg);
  qv_core::text::Text t{"", qv_core::text::Encoding::Utf16Le, "\xFF\xFE"};
  seed("reg_rewrite", "utf16le", t.bytes(reg));
}

// A tar made by libarchive, so links and hard links with data can be in it.
struct TarEntry {
  std::string name;
  mode_t type;
  std::string data;
  std::string link;  // symlink target, or the hard link's source
};

// Entries are written in the order given, which matters to callers: a link has to precede the
// entries that go through it. The archive is collected in memory through the write callback.
std::string tar_of(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        // The user pointer is the local string, which must stay alive until the archive is closed.
        // Returning the full count tells libarchive that the whole block was taken.
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    // A hard link is an ordinary file entry with a source name, so a regular TarEntry with link
    // set becomes one, and it may carry data as well.
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    // The size goes into the header, so it has to be set before the header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing pushes the remaining blocks and the end of the archive through the callback, so the
  // string is complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

void ops_tar() {
  // A prefix-like tree of many entries: folders, files, links into the tree and hard links.
  std::vector<TarEntry> tree;
  std::string bytes;
  // The archive is rebuilt to measure it only on every tenth round, since building it costs more
  // as the tree grows. A file takes 1 KiB, a 512-byte header and its text padded to 512, so ten
  // rounds add over 10 KiB between measurements; the 8 KiB held back allows for part of that.
  for (int i = 0; bytes.size() < kLarge - 8 * 1024; ++i) {
    const std::string dir = "drive_c/game/data" + std::to_string(i / 20);
    if (i % 20 == 0) tree.push_back({dir, AE_IFDIR, "", ""});
    const std::string file = dir + "/file" + std::to_string(i) + ".txt";
    tree.push_back({file, AE_IFREG, "entry " + std::to_string(i) + "\n", ""});
    // A symlink target is relative to the link's own folder, so the bare file name is enough. The
    // hard link on the next line names its source by the full path in the archive, and that file
    // has already been added.
    if (i % 7 == 0) tree.push_back({file + ".link", AE_IFLNK, "", "file" + std::to_string(i) + ".txt"});
    if (i % 11 == 0) tree.push_back({file + ".hard", AE_IFREG, "", file});
    if (i % 10 == 0) bytes = tar_of(tree);
  }
  seed("ops_tar", "large", tar_of(tree));
  seed("ops_tar", "tree",
       tar_of({{"bin", AE_IFDIR, "", ""},
               {"bin/start.sh", AE_IFREG, "#!/bin/sh\n", ""},
               {"bin/run", AE_IFLNK, "", "start.sh"},
               {"dosdevices/z:", AE_IFLNK, "", "/"},
               {"bin/again", AE_IFREG, "", "bin/start.sh"}}));
  // Each entry aims outside the destination in its own way, and the order counts: l must exist as
  // a link before l/secret can pass through it and before h can take that path as its source. The
  // rest use "..", an absolute path and a drive letter.
  seed("ops_tar", "escapes",
       tar_of({{"l", AE_IFLNK, "", "../outside"},
               {"l/secret", AE_IFREG, "changed", ""},
               {"h", AE_IFREG, "changed", "l/secret"},
               {"../outside/new", AE_IFREG, "x", ""},
               {"/outside/abs", AE_IFREG, "x", ""},
               {"C:/outside/drive", AE_IFREG, "x", ""}}));
}

void steam_files() {
  // The same library is listed twice, once with a trailing slash, and a third path is /nowhere, so
  // duplicates and a missing folder both come up.
  const std::string folders =
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"%LIB%\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"71\"\t\t\"1\"\n"
      "\t\t}\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"%LIB%/\"\n\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"/nowhere\"\n\t}\n}\n";
  const std::string manifest =
      "\"AppState\"\n{\n\t\"appid\"\t\t\"70\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Game\"\n"
      "\t\"BytesToDownload\"\t\t\"100\"\n\t\"BytesDownloaded\"\t\t\"50\"\n}\n";
  const std::string users =
      "\"users\"\n{\n\t\"76561197960278073\"\n\t{\n\t\t\"AccountName\"\t\t\"a\"\n\t\t\"MostRecent\"\t\t\"1\"\n"
      "\t}\n}\n";
  // Each "value" is JSON text stored inside a JSON string, hence the escaped quotes; it has to be
  // parsed a second time to reach the collection.
  const std::string collections =
      R"([["user-collections.uc-x",{"key":"user-collections.uc-x","timestamp":1,)"
      R"("value":"{\"added\":[10],\"id\":\"uc-x\",\"name\":\"Игры\",\"removed\":[]}","version":"1"}],)"
      R"(["showcases",{"key":"showcases","timestamp":2,"value":"{}"}]])";
  const std::string cut = "\n#--\n";
  seed("steam_files", "all", folders + cut + manifest + cut + users + cut + collections);
  seed("steam_files", "no-collections", folders + cut + manifest + cut + users);
  // The empty first and third pieces keep their separators, so the manifest is still second and
  // the collections fourth.
  seed("steam_files", "new-collection", cut + manifest + cut + cut + R"([["other",{"key":"user-collections.uc-y"}]])");
}

void cef_ops() {
  seed("cef_ops", "registered", R"({"ok":true,"appid":3039052226})");
  seed("cef_ops", "refused", R"({"ok":false,"why":"AddShortcut вернул пусто"})");
  seed("cef_ops", "ok", R"({"ok":true,"why":"x"})");
  // A bare JavaScript undefined is not valid JSON, so this one fails at parsing and not at a
  // missing field.
  seed("cef_ops", "not-json", "undefined");
}

void share_answers(const fs::path& work) {
  const std::string cut = "\n#--\n";
  // Three pieces: the token answer, the status with its headers, and the body. Bytes 3-9 of 10 are
  // seven bytes, matching both the Content-Length and "defghij", the tail of a ten-letter file
  // whose first three letters were already fetched.
  seed("share_answers", "resumed",
       R"({"access_token":"abc","expires_at":"2030-01-01T00:00:00Z"})" + cut +
           "206 Partial Content\nContent-Range: bytes 3-9/10\nContent-Length: 7" + cut + "defghij");
  seed("share_answers", "whole", R"({"token":"abc"})" + cut + "200 OK\nContent-Length: 5" + cut + "hello");
  const std::string body = large_container(work);
  seed("share_answers", "large",
       R"({"access_token":"abc","expires_at":"2030-01-01T00:00:00Z"})" + cut +
           "200 OK\nContent-Type: application/octet-stream\nContent-Length: " + std::to_string(body.size()) + cut +
           body);
  // The token answer is an array where the others are objects, and the range 0-0 promises one byte
  // while the body has two.
  seed("share_answers", "split", "[]" + cut + "206 Partial Content\nContent-Range: bytes 0-0/40000000\n" + cut + "ab");
}

void zstd_chunk() {
  seed("zstd_chunk", "plain", "\x01" + std::string("hello, hello, hello"));
  // Three bytes, lowest first, so 5 becomes 05 00 00 and the largest size that fits is 16777215.
  auto sized = [](uint32_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF)};
  };
  // Two frames back to back, the second one empty, whose plain sizes add up to the stated 5.
  seed("zstd_chunk", "stored", "\x80" + sized(5) + zstd_frame("hello") + zstd_frame(""));
  // States 5 bytes, but the frame unpacks to 1 MiB of zeros, so reading must stop by the stated
  // size and not by the end of the frame.
  seed("zstd_chunk", "bomb", "\x81" + sized(5) + zstd_frame(std::string(1 << 20, '\0')));
  // Several blocks, some compressed and some stored; read in pieces of 156 and of 4986 bytes.
  std::string text;
  while (text.size() < 64 * 1024) text += "chunk " + std::to_string(text.size()) + " of the sample game\n";
  // The text compresses and the noise does not, which gives both kinds of block. Together they
  // come to exactly kLarge - 1024 bytes.
  const std::string plain = text + noise(kLarge - text.size() - 1024, 3);
  seed("zstd_chunk", "large-plain", "\x05" + plain);
  // The stated size is the sum over both frames, a little over 310000, so the third size byte is
  // in use here.
  seed("zstd_chunk", "large-stored",
       "\x85" + sized(static_cast<uint32_t>(plain.size() + text.size())) + zstd_frame(plain) + zstd_frame(text));
}

void plugin_progress() {
  // Seven lines, one of them blank, so the target expects six entries. An upper-case level, a
  // level with no message, an unknown level and a doubled bracket each take a different way
  // through the parser.
  seed("plugin_progress", "lines", "[info] Начало\r\n[WARN]  осторожно \n\nplain line\n[ok]\n[bogus] x\n[error]]x");
}

void recipe_edit() {
  // The target demands the unedited text back byte for byte, so this holds what a plain re-render
  // would lose: CRLF breaks, a comment after a value, both quote styles, an inline table and an
  // array split over lines.
  seed("recipe_edit", "recipe",
       "# recipe\r\nschema_version = 1\r\n\r\n[game]\r\nname = \"Sample\"  # kept\r\nsize = { disk = 10, "
       "\"two words\" = 'x' }\r\n\r\n[[operations]]\r\nkind = \"copy\"\r\n\r\n[[operations]]\r\nkind = \"edit\"\r\n"
       "a.b.c = [1, 2,\r\n  3]\r\n");
}

// The nesting guard's own texts: nesting hidden behind comments, strings and a byte-order mark,
// and valid files whose comments and strings hold every quote and bracket.
void toml_depth() {
  auto dotted = [](size_t n) {
    std::string s = "a";
    for (size_t i = 1; i < n; ++i) s += ".a";
    return s;
  };
  // dotted(3) is "a.a.a", so deep has one part more than the limit and limit one part fewer.
  const std::string deep = dotted(qv_base::kTomlMaxDepth + 1), limit = dotted(qv_base::kTomlMaxDepth - 1);
  seed("toml_depth", "deep-header", "[" + deep + "]\n");
  seed("toml_depth", "deep-key", "[t]\nx = 1\n" + deep + " = 1\n");
  // The bracket in "a = [" counts too, which makes kTomlMaxDepth + 1 open arrays.
  seed("toml_depth", "deep-arrays", "a = [" + std::string(qv_base::kTomlMaxDepth, '[') + "]\n");
  seed("toml_depth", "deep-header-after-comments", "z = 1 # x\n[t] # y\nk = {a = 1} # w\n[" + deep + "]\n");
  seed("toml_depth", "trailing-comments", "z = 1 # '''\n[b] # \"\"\"\nc = {d = 1} # \"\\\ne = [1] # '\n");
  // Quotes inside a comment open nothing. A scan that took the first ''' for a string would read
  // the deep header as its content, up to the ''' in the last comment, and miss the nesting.
  seed("toml_depth", "behind-a-comment", "zq = 1 # '''\n[" + deep + "]\n# '''\n");
  seed("toml_depth", "behind-a-comment-crlf", "[zz] # \"\"\"\r\n" + deep + " = 1\r\n# \"\"\"\r\n");
  // The comment ends in a quote and a backslash; a scan that honoured them would treat the line
  // break as escaped and run on over the header.
  seed("toml_depth", "behind-a-backslash", "zz = {a = [1]} # \"\\\n[" + deep + "]\n");
  seed("toml_depth", "after-a-bom", "\xEF\xBB\xBF[" + deep + "]\n");
  seed("toml_depth", "behind-a-comment-crashing", "zq = 1 # '''\n[" + dotted(50000) + "]\n# '''\n");
  seed("toml_depth", "quotes-and-brackets",
       "# ' \" ''' \"\"\" [ [[ { } ]] ] \\\nz = 1 # ' \" ''' \"\"\" [ { \\\n[t] # ''' \"\"\" [[ { \"\\\r\n"
       "b = {c = 'x', d.e = [[1], {f = \"]\"}]} # '''\nd = [1, # \"\"\" [\n  2] # \"\\\n"
       "\"k # ' [\" = \"v # ''' [{ \\\" \\\\\" # [[\n'l \"\"\" {' = '\"\"\" [[ { \\'\n"
       "e = \"\"\"\n''' [ # \\\"\"\"\"\"\nf = '''\n\"\"\" { #'''\n[[\"\\u0061\"]]\n[[a.b]]\n[a.b." +
           dotted(qv_base::kTomlMaxDepth - 5) + "] # '''\nx = 1\n");
  // Valid text at the limit and around it, for mutations to start from text the parser takes:
  // arrays of tables in earlier elements, nesting of every kind, keys of every quote kind, tables
  // reopened.
  std::string earlier, path = "a";
  // Every round opens a new element of a and goes one level deeper: [[a.x1]], then [[a.x1.x2]], up
  // to x20. The deep path therefore has to be built anew in the latest element, not found in an
  // earlier one.
  for (size_t k = 1; k <= 20; ++k) earlier += "[[a]]\n[[" + (path += ".x" + std::to_string(k)) + "]]\nv = 1\n";
  seed("toml_depth", "valid-arrays-in-earlier-elements", earlier + "[[a]]\n[" + path + ".y]\nz = 1\n");
  std::string nesting = "n = ", closing;
  // Arrays and inline tables alternate, starting with an array: two rounds give "[{c.d = 1}, {b =
  // " with closers "]}", which are collected in opening order and so must be reversed to "}]".
  for (size_t k = 0; k + 1 < qv_base::kTomlMaxDepth / 2; ++k) {
    nesting += k % 2 ? "{b = " : "[{c.d = 1}, ";
    closing += k % 2 ? '}' : ']';
  }
  std::reverse(closing.begin(), closing.end());
  seed("toml_depth", "valid-nesting", nesting + "1" + closing + "\nx = [[1], {y = 2}]\n[" + limit + "]\nu = []\n");
  seed("toml_depth", "valid-quoted-keys",
       "\"a.b\" = 1\n'c.d' = 2\n\"\" = 3\n[\"t\".'u'.v]\n\"\\u0061\".'b' = {\"c\" = 'x', 'd'.e = \"\"\"y\"\"\"}\n"
       "[[\"w\"]]\n'k' = '''z'''\n[[w]]\n[w.\"x\"]\n");
  seed("toml_depth", "valid-reopened",
       "[a.b]\nx = 1\n[a]\ny = 2\n[[c]]\n[c.d]\n[[c]]\n[c.d]\nk.l = 1\nk.m = 2\n[e]\nf.g.h = 1\nf.g.i = 2\n");
  // Both deep headers sit inside multi-line strings and are only text, so the nesting guard must
  // let them pass; the header with limit parts is the real one.
  seed("toml_depth", "strings-holding-headers",
       "z = 1 # '''\ns = '''\n[" + deep + "]\n'''\nt = \"\"\"\r\n[" + deep + "] # \"\"\"\r\n[" + limit +
           "]\r\nu = []\r\n");
}

// The pieces of a package that qv-pack made: head, module description, archive map, recipe.
void package(const fs::path& head) {
  // Seeded before the head is opened, so the raw bytes are kept even when opening fails and the
  // rest is skipped.
  seed("head", "package", qv_fuzz::read(head));
  auto file = qv_selfextract::modular::ModularRunFile::open(head);
  if (!file) return;
  const std::string meta = qv_selfextract::modular::meta_to_toml(file->meta);
  seed("head", "meta", meta);
  // For /p/sample.run this is /p/sample/sample.base, the folder that holds module.toml and
  // manifest.toml.
  const fs::path module = head.parent_path() / head.stem() / (head.stem().string() + ".base");
  const std::string module_toml = qv_fuzz::read(module / "module.toml"),
                    manifest = qv_fuzz::read(module / "manifest.toml");
  seed("module_file", "packed", module_toml);
  seed("archive_map", "packed", manifest);
  // The three texts are joined in a fixed order with the same "#--" line that separates the pieces
  // of other seeds.
  seed("package_open", "packed", meta + "\n#--\n" + module_toml + "\n#--\n" + manifest);
  seed("toml_depth", "meta", meta);
  seed("toml_depth", "module", module_toml);
  seed("toml_depth", "manifest", manifest);
}

void configs() {
  seed("plugin_file", "full",
       "schema_version = 1\n[plugin]\nid = \"fix\"\nname = \"Fix\"\ndescription = \"d\"\nversion = \"1\"\n"
       "phase = \"post_unpack\"\nentrypoint = \"run.sh\"\ninterpreter = \"bash\"\nrequired = true\n"
       "[plugin.config_schema]\nlevel = { default = 3 }\n");
  // toml++ compiled header-only with sanitizers reaches an unreachable branch on these bytes;
  // the library the program links answers with a parse error. Kept so a change of build shows.
  for (const char* target : {"module_file", "game_file", "plugin_file", "archive_map", "sidecar", "head"})
    seed(target, "toml-bom-fragment", "\xEF\xBB\x81");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qv-fuzz-seeds OUT [PACKAGE.run]\n");
    return 2;
  }
  out = argv[1];
  // Scratch space for the writers that need real files on disk. It lies inside OUT, so it is
  // removed at the end to leave only the target folders.
  const fs::path work = out / ".work";
  fs::create_directories(work);
  ledger(work);
  sidecar();
  container(work);
  vdf();
  texts();
  tar();
  share();
  large_share();
  configs();
  carried();
  registry();
  ops_tar();
  steam_files();
  cef_ops();
  share_answers(work);
  zstd_chunk();
  plugin_progress();
  recipe_edit();
  toml_depth();
  if (argc == 3) package(argv[2]);
  fs::remove_all(work);
  return 0;
}
