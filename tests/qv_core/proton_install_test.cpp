/*
 * Tests how a Proton runtime carried by a package, as an archive or as a plain folder, gets into
 * Steam's compatibilitytools.d. Most cases build a package in a temporary folder, call
 * install_bundled with a Steam root, and then check the returned runtime name, the installed files
 * and what must not be there. The install works through a staging folder named .<runtime>.partial,
 * so several checks make sure that it is gone or that something foreign under that name is
 * untouched. The xz cases depend on an external xz program.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "qv_base/process.h"
#include "qv_core/proton/install.h"
#include "qv_core/proton/proton.h"
#include "support/temp_dir.h"
#include "tar_fixture.h"

namespace fs = std::filesystem;
using namespace qv_core::proton;

namespace {

// Chooses the real compression of a test archive, apart from its file name, so a test can also
// give the two different types.
enum class Filter { Gzip, Xz };

// Every file of a runtime archive is a tiny executable script.
void write_runtime_archive(const fs::path& path, Filter filter, const std::vector<std::string>& names) {
  // The archive writer gets a path whose folders may not exist yet, such as module/ in a fresh
  // temporary folder.
  fs::create_directories(path.parent_path());
  std::vector<qv_test::TarEntry> entries;
  for (const auto& n : names) entries.push_back({n, "#!", 0755});
  qv_test::write_tar(path, entries, filter == Filter::Gzip ? qv_test::TarFilter::Gzip : qv_test::TarFilter::Xz);
}

// The shared top folder gives the runtime its name. The proton file below it matters for
// completeness: a test that deletes it expects the runtime to be replaced.
const std::vector<std::string> kGe = {"GE-Proton9-20/", "GE-Proton9-20/proton", "GE-Proton9-20/files/bin/wine"};

TEST(ProtonInstall, ArchiveInModuleFolder) {
  qv_test::TempDir t;
  write_runtime_archive(t / "module/GE-Proton9-20.tar.gz", Filter::Gzip, kGe);
  // An ordinary file beside the archive must not make the module folder itself count as the
  // runtime.
  qv_test::write_file(t / "module/module.toml", "");
  auto name = install_bundled(t / "module", t / "steam");
  ASSERT_TRUE(name) << name.error().display();
  EXPECT_EQ(*name, "GE-Proton9-20");
  EXPECT_TRUE(fs::is_regular_file(t / "steam/compatibilitytools.d/GE-Proton9-20/proton"));
  EXPECT_TRUE(runtime_complete(t / "steam/compatibilitytools.d/GE-Proton9-20"));
  EXPECT_FALSE(fs::exists(t / "steam/compatibilitytools.d/.GE-Proton9-20.partial"));
  // An unchanged time shows that the second call left the installed file alone. Checking only that
  // it exists would also pass after a full reinstall.
  const auto mtime = fs::last_write_time(t / "steam/compatibilitytools.d/GE-Proton9-20/proton");
  // Again: already complete, nothing changes.
  ASSERT_TRUE(install_bundled(t / "module", t / "steam"));
  EXPECT_EQ(fs::last_write_time(t / "steam/compatibilitytools.d/GE-Proton9-20/proton"), mtime);
}

// An existing runtime folder is replaced only when it is incomplete and carries the mark of an
// earlier install by this code. Without the mark it may be the user's own, and the install fails
// rather than delete it.
TEST(ProtonInstall, OnlyAnIncompleteRuntimeOfOurOwnIsReplaced) {
  if (!qv_base::find_program("xz")) GTEST_SKIP() << "xz is not installed";
  qv_test::TempDir t;
  const fs::path tools = t / "steam/compatibilitytools.d";
  write_runtime_archive(t / "data/rt.tar.gz", Filter::Gzip, kGe);
  write_runtime_archive(t / "data/rt.tar.xz", Filter::Xz, kGe);
  ASSERT_TRUE(install_bundled(t / "data/rt.tar.gz", t / "steam"));
  // The mark is written during the first install, and the replacement below depends on it.
  EXPECT_TRUE(fs::is_regular_file(tools / "GE-Proton9-20" / std::string(kOwnRuntimeMark)));
  fs::remove(tools / "GE-Proton9-20/proton");                     // ours, now incomplete
  // Staging left by an interrupted run must not block the next one. Its junk is cleared, and the
  // staging folder is gone after the install.
  fs::create_directories(tools / ".GE-Proton9-20.partial/junk");  // left-over staging
  auto name = install_bundled(t / "data/rt.tar.xz", t / "steam");
  ASSERT_TRUE(name) << name.error().display();
  EXPECT_EQ(*name, "GE-Proton9-20");
  EXPECT_TRUE(fs::is_regular_file(tools / "GE-Proton9-20/proton"));
  EXPECT_FALSE(fs::exists(tools / ".GE-Proton9-20.partial"));

  // An incomplete runtime that is not ours: named in the error and left as it is, and so is
  // anything at the staging folder's name that is no folder.
  qv_test::write_file(t / "other/compatibilitytools.d/GE-Proton9-20/files/mine.txt", "mine");
  // This folder has neither a proton file nor the mark, so it is incomplete and foreign. The error
  // must contain its path, so that the user knows which folder is in the way.
  auto theirs = install_bundled(t / "data/rt.tar.xz", t / "other");
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().kind(), qv_core::CoreError::Kind::Io);
  EXPECT_NE(theirs.error().display().find((t / "other/compatibilitytools.d/GE-Proton9-20").string()), std::string::npos)
      << theirs.error().display();
  EXPECT_EQ(qv_test::read_file(t / "other/compatibilitytools.d/GE-Proton9-20/files/mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(t / "other/compatibilitytools.d/.GE-Proton9-20.partial"));

  qv_test::write_file(t / "mine/keep.txt", "keep");
  fs::create_directories(t / "third/compatibilitytools.d");
  // The staging name is a link to a folder with a file in it. Clearing it as if it were old
  // staging could delete keep.txt through the link, so the install refuses, and both the link and
  // the file stay.
  fs::create_directory_symlink(t / "mine", t / "third/compatibilitytools.d/.GE-Proton9-20.partial");
  EXPECT_FALSE(install_bundled(t / "data/rt.tar.gz", t / "third"));
  EXPECT_EQ(qv_test::read_file(t / "mine/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(t / "third/compatibilitytools.d/.GE-Proton9-20.partial"));
}

// A runtime folder of the package: its own files and the links that stay inside it are copied
// (modes kept, links as links); a link that leads out of it, and a FIFO, never reach the tools
// folder, and the install says so.
TEST(ProtonInstall, AFolderRuntimeTakesNothingFromOutsideIt) {
  qv_test::TempDir t;
  const fs::path rt = t / "game/GE-Custom";
  qv_test::write_file(rt / "proton", "#!/bin/sh\n");
  // 0750 is an unusual mode for a new file, so finding it on the copy shows that the mode was
  // carried over and not set by default.
  fs::permissions(rt / "proton", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  qv_test::write_file(rt / "files/lib/libx.so.1", "lib");
  fs::create_symlink("libx.so.1", rt / "files/lib/libx.so");
  // The target climbs out of files/ but not out of the runtime: from rt/files, ../files/lib leads
  // back to rt/files/lib. Links are judged by where they end, so a \"..\" alone is no reason to
  // drop one.
  fs::create_directory_symlink("../files/lib", rt / "files/lib64");
  qv_test::write_file(t / "private.txt", "private");
  fs::permissions(t / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(t / "private.txt", rt / "files/private.txt");
  // From game/GE-Custom/files the three steps up reach the temporary folder, so this relative link
  // ends at the same private.txt as the absolute one above.
  fs::create_symlink("../../../private.txt", rt / "files/relative.txt");
  fs::create_symlink("/etc/passwd", rt / "passwd");
  fs::create_directory_symlink("/etc", rt / "files/etc");
  // Opening a FIFO for reading waits for a writer, so a copy that treated it as a normal file
  // would hang here.
  ASSERT_EQ(::mkfifo((rt / "pipe").c_str(), 0644), 0);

  std::vector<std::string> left_out;
  auto name = install_bundled(rt, t / "steam", &left_out);
  ASSERT_TRUE(name) << name.error().display();
  const fs::path out = t / "steam/compatibilitytools.d/GE-Custom";
  EXPECT_EQ(fs::status(out / "proton").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(qv_test::read_file(out / "files/lib/libx.so"), "lib");
  // Reading through the link, as the line above does, would also pass for a plain copy of the
  // file. This check proves that it is still a link with its original relative target.
  EXPECT_EQ(fs::read_symlink(out / "files/lib/libx.so"), "libx.so.1");
  EXPECT_EQ(fs::read_symlink(out / "files/lib64"), "../files/lib");
  for (const char* gone : {"files/private.txt", "files/relative.txt", "passwd", "files/etc", "pipe"}) {
    SCOPED_TRACE(gone);
    // symlink_status looks at the entry itself. Plain exists follows links and would miss one that
    // was copied but leads nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / gone)));
    EXPECT_EQ(std::count_if(left_out.begin(), left_out.end(),
                            [&](const std::string& w) { return w.starts_with((rt / gone).string() + ": "); }),
              1)
        << ::testing::PrintToString(left_out);
  }
  // Together with the loop, which finds each of the five exactly once, this shows that the links
  // kept inside the runtime were not reported.
  EXPECT_EQ(left_out.size(), 5u);
  EXPECT_EQ(qv_test::read_file(t / "private.txt"), "private");
}

// An archive in the module folder is taken only when it is a file of the folder: a link to an
// archive elsewhere is not unpacked, and the folder is copied without it.
TEST(ProtonInstall, ALinkedArchiveIsNotUnpacked) {
  qv_test::TempDir t;
  write_runtime_archive(t / "elsewhere/GE-Proton9-20.tar.gz", Filter::Gzip, kGe);
  qv_test::write_file(t / "module/proton", "#!/bin/sh\n");
  fs::create_symlink(t / "elsewhere/GE-Proton9-20.tar.gz", t / "module/GE-Proton9-20.tar.gz");
  EXPECT_EQ(archive_inside(t / "module"), std::nullopt);
  std::vector<std::string> left_out;
  auto name = install_bundled(t / "module", t / "steam", &left_out);
  ASSERT_TRUE(name) << name.error().display();
  // The name comes from the module folder, which shows that the folder was copied as a runtime and
  // the linked archive was not used for it.
  EXPECT_EQ(*name, "module");
  EXPECT_FALSE(fs::exists(t / "steam/compatibilitytools.d/GE-Proton9-20"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "steam/compatibilitytools.d/module/GE-Proton9-20.tar.gz")));
  EXPECT_EQ(left_out.size(), 1u);
  // Named directly, a link is not opened either.
  EXPECT_FALSE(install_bundled(t / "module/GE-Proton9-20.tar.gz", t / "steam2"));
  EXPECT_FALSE(fs::exists(t / "steam2/compatibilitytools.d/GE-Proton9-20"));
}

TEST(ProtonInstall, NamesAndFailures) {
  qv_test::TempDir t;
  const fs::path tools = t / "tools";
  fs::create_directories(tools);
  write_runtime_archive(t / "empty.tar.gz", Filter::Gzip, {});
  EXPECT_EQ(extract_tar_gz(t / "empty.tar.gz", tools).error().display(), "empty archive");
  // The first component gives the name readme.txt, but in this archive that is a file. A runtime
  // has to be a folder, hence the slash in the message.
  write_runtime_archive(t / "flat.tar.gz", Filter::Gzip, {"readme.txt"});
  EXPECT_EQ(extract_tar_gz(t / "flat.tar.gz", tools).error().display(), "the archive holds no readme.txt/");
  // "." and ".." never name the runtime: the name comes from the first normal component.
  write_runtime_archive(t / "dots.tar.gz", Filter::Gzip, {"./", "../up/proton", "./Rt/proton"});
  // \"./\" has no usable component and \"../up/proton\" starts with a parent step, so both are
  // passed over, and \"./Rt/proton\" gives Rt. Had the second entry been unpacked, it would have
  // landed in up beside the tools folder, which the next check rules out.
  auto dots = extract_tar_gz(t / "dots.tar.gz", tools);
  ASSERT_TRUE(dots) << dots.error().display();
  EXPECT_EQ(*dots, "Rt");
  EXPECT_FALSE(fs::exists(t / "up"));

  // The only entry starts with \"..\", so no name can be found, and the archive counts as empty
  // although it holds an entry.
  write_runtime_archive(t / "dot.tar.xz", Filter::Xz, {"../x/proton"});
  if (qv_base::find_program("xz")) {
    EXPECT_EQ(extract_tar_xz(t / "dot.tar.xz", tools).error().display(), "empty tar.xz archive");
  }
  const std::string old_path = std::getenv("PATH");
  // The folder doesn't exist, so no xz can be found even where one is installed.
  setenv("PATH", (t / "nothing").c_str(), 1);
  auto no_xz = extract_tar_xz(t / "dot.tar.xz", tools);
  // PATH is restored before any check, since a failing ASSERT leaves the test at once and would
  // pass the broken value on to later tests.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(no_xz);
  EXPECT_TRUE(no_xz.error().display().starts_with("xz decompression failed: ")) << no_xz.error().display();

  qv_test::write_file(t / "notgz.bin", "plain bytes");
  // The file has no archive name and no gzip content. It must end as an Io error and not be taken
  // for a folder runtime.
  EXPECT_EQ(install_bundled(t / "notgz.bin", t / "steam").error().kind(), qv_core::CoreError::Kind::Io);
}

// A carried runtime's archive makes files, folders and links only: a device in it is refused.
TEST(ProtonInstall, AnArchiveWithADeviceIsRefused) {
  qv_test::TempDir t;
  const fs::path archive = t / "module/GE-Proton9-20.tar.gz";
  fs::create_directories(archive.parent_path());
  // The archive is written with libarchive directly because it needs an entry of character device
  // type, with device numbers set.
  auto* w = archive_write_new();
  archive_write_add_filter_gzip(w);
  archive_write_set_format_pax_restricted(w);
  ASSERT_EQ(archive_write_open_filename(w, archive.c_str()), ARCHIVE_OK);
  auto add = [&](const char* name, mode_t type, const std::string& body) {
    auto* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, 0666);
    if (type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_write_header(w, e);
    if (!body.empty()) archive_write_data(w, body.data(), body.size());
    archive_entry_free(e);
  };
  // The two regular files make the runtime look valid, so the device after them is the only reason
  // for the refusal.
  add("GE-Proton9-20/proton", AE_IFREG, "#!");
  add("GE-Proton9-20/files/bin/wine", AE_IFREG, "#!");
  add("GE-Proton9-20/mem", AE_IFCHR, "");
  archive_write_close(w);
  archive_write_free(w);
  auto name = install_bundled(t / "module", t / "steam");
  ASSERT_FALSE(name);
  // The error has to name the offending entry. The check after it shows that nothing was left
  // under that name, not even a dangling link.
  EXPECT_NE(name.error().display().find("GE-Proton9-20/mem"), std::string::npos) << name.error().display();
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "steam/compatibilitytools.d/GE-Proton9-20/mem")));
}

// `tar -C build -c… .` stores "./" first and the runtime's folder under it: both roads take the
// name from the first entry that has a real first component.
TEST(ProtonInstall, ArchivesMadeFromTheCurrentFolderNameTheirRuntime) {
  // On CI a missing tool is a failure, so the test can't drop out unnoticed. On other machines it
  // is skipped. The variable is tested for null first, because a std::string can't be built from a
  // null pointer.
  const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
  for (const char* tool : {"tar", "xz"}) {
    if (!qv_base::find_program(tool)) {
      if (ci) FAIL() << tool << " is not installed";
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  qv_test::TempDir t;
  qv_test::write_file(t / "build/GE-Proton9-2/proton", "#!/bin/sh\n");
  fs::permissions(t / "build/GE-Proton9-2/proton", fs::perms::owner_all);
  for (const char* archive : {"GE-Proton9-2.tar.xz", "GE-Proton9-2.tar.gz"}) {
    SCOPED_TRACE(archive);
    const std::string flags = std::string(archive).ends_with(".xz") ? "-cJf" : "-czf";
    qv_base::ProcessSpec tar;
    tar.argv = {"tar", "-C", (t / "build").string(), flags, (t / archive).string(), "."};
    auto made = qv_base::system_runner().run(tar);
    ASSERT_TRUE(made && made->success()) << (made ? made->stderr_text : made.error().message);
    // Each archive gets its own Steam root. With a shared one the second install would find a
    // complete runtime and pass without unpacking anything.
    const fs::path steam = t / (std::string("steam-") + archive);
    auto name = install_bundled(t / archive, steam);
    ASSERT_TRUE(name) << name.error().display();
    EXPECT_EQ(*name, "GE-Proton9-2");
    EXPECT_TRUE(runtime_complete(steam / "compatibilitytools.d/GE-Proton9-2"));
  }
}

// A tar of a few hundred bytes whose entry declares 2^50 bytes (the data itself missing).
std::string huge_entry_tar() {
  // Builds one 512-byte tar header. Each replace swaps in as many characters as it takes out, so
  // the fields after it keep their offsets. A name longer than its 100-byte field would run into
  // the mode.
  auto header = [](std::string name, char type, std::uint64_t size) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    h.replace(100, 7, type == '5' ? "0000755" : "0000644");
    h.replace(108, 7, "0000000");
    h.replace(116, 7, "0000000");
    // The usual size field has 11 octal digits and ends just below 8 GiB, too small for 2^50. The
    // high bit in the first byte switches to a binary number, stored with the lowest byte last at
    // offset 135. For 2^50 only k = 6 gives a nonzero byte: 2^50 >> 48 is 4, placed at offset 129.
    h[124] = static_cast<char>(0x80);  // a size in base 256
    for (int k = 0; k < 11; ++k) h[135 - k] = static_cast<char>((size >> (8 * k)) & 0xff);
    h.replace(136, 11, "00000000000");
    // The checksum is defined as the sum of the header with its own field filled with spaces, so
    // this must come before the sum, and the type and magic must be in place by then too.
    h.replace(148, 8, "        ");
    h[156] = type;
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    unsigned sum = 0;
    // The bytes are read as unsigned. With a signed char the 0x80 of the size field would be
    // subtracted instead of added.
    for (unsigned char c : h) sum += c;
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    // Writes six octal digits and a NUL over seven of the eight spaces. The eighth byte stays a
    // space, which is the customary form of this field.
    h.replace(148, 7, std::string(chk, 6) + '\0');
    return h;
  };
  // The last 1024 zero bytes are the two empty blocks that end a tar. No data follows the file's
  // header, so the size exists only as a claim and the test needs no disk space for it.
  return header("Big/", '5', 0) + header("Big/proton", '0', std::uint64_t{1} << 50) + std::string(1024, '\0');
}

TEST(ProtonInstall, AnArchiveDeclaringMoreThanTheFreeSpaceStops) {
  qv_test::TempDir t;
  const std::string tar = huge_entry_tar();
  {
    struct archive* w = archive_write_new();
    // The raw format stores the bytes as given, so the handmade tar is only compressed. A tar
    // format would wrap it in a second header. Freeing the writer also closes it, which finishes
    // the gzip stream before the install reads the file.
    archive_write_set_format_raw(w);
    archive_write_add_filter_gzip(w);
    ASSERT_EQ(archive_write_open_filename(w, (t / "big.tar.gz").c_str()), ARCHIVE_OK);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(w, e);
    archive_write_data(w, tar.data(), tar.size());
    archive_entry_free(e);
    archive_write_free(w);
  }
  auto r = install_bundled(t / "big.tar.gz", t / "steam");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("the archive declares more than the "), std::string::npos) << r.error().display();
  EXPECT_NE(r.error().display().find("(at Big/proton)"), std::string::npos) << r.error().display();
  // The tools folder was created but holds nothing, so the staging folder with whatever had been
  // unpacked before Big/proton is removed on failure as well.
  EXPECT_TRUE(fs::is_empty(t / "steam/compatibilitytools.d"));
}

TEST(ProtonInstall, FolderCopyAndArchiveSearchDepth) {
  qv_test::TempDir t;
  write_runtime_archive(t / "deep/a/b/rt.tar.gz", Filter::Gzip, kGe);
  qv_test::write_file(t / "deep/proton", "#!/bin/sh\n");
  // The archive lies two folders down, beyond the reach of the search, whereas one/data/rt.tar.xz,
  // a single folder down, is found below. With no archive found, deep itself is the runtime and is
  // copied whole, the nested archive included.
  EXPECT_EQ(archive_inside(t / "deep"), std::nullopt);
  auto name = install_bundled(t / "deep", t / "steam");
  ASSERT_TRUE(name) << name.error().display();
  EXPECT_EQ(*name, "deep");
  EXPECT_TRUE(fs::exists(t / "steam/compatibilitytools.d/deep/a/b/rt.tar.gz"));

  // The content is gzip under an .xz name. The search still returns it, so it goes by the name and
  // not by the bytes.
  write_runtime_archive(t / "one/data/rt.tar.xz", Filter::Gzip, kGe);
  EXPECT_EQ(archive_inside(t / "one"), t / "one/data/rt.tar.xz");
  // Neither file exists, so usable judges the name alone, and the ending must be in lower case.
  EXPECT_FALSE(usable(t / "x.TAR.GZ"));
  EXPECT_TRUE(usable(t / "x.tar.gz"));
}

}  // namespace
