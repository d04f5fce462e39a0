#include "qv_core/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "support/temp_dir.h"

using namespace qv_core::media;
namespace fs = std::filesystem;

namespace {

class FakeSystem final : public System {
 public:
  std::string table;
  fs::path home_dir;
  std::map<fs::path, uint64_t> free;          // by mount; no mount above the path: the query fails
  std::map<fs::path, std::string> refusing;   // base folders whose write test fails
  std::map<std::string, std::string> labels;  // by device
  std::set<std::string> removables;

  std::string mounts() const override { return table; }
  // As the disk that holds the path answers: that of the nearest mount above it.
  std::expected<uint64_t, std::string> free_bytes(const fs::path& p) const override {
    const std::pair<const fs::path, uint64_t>* at = nullptr;
    for (const auto& m : free)
      if (is_within(p, m.first) && (!at || m.first.string().size() > at->first.string().size())) at = &m;
    if (!at) return std::unexpected(std::string("statvfs failed"));
    return at->second;
  }
  std::expected<void, std::string> probe_write(const fs::path& p) const override {
    auto it = refusing.find(p);
    if (it != refusing.end()) return std::unexpected(it->second);
    return {};
  }
  fs::path home() const override { return home_dir; }
  std::string label(const std::string& device) const override {
    auto it = labels.find(device);
    return it == labels.end() ? "" : it->second;
  }
  bool removable(const std::string& device) const override { return removables.contains(device); }

  void mount(int id, const std::string& dev, const fs::path& point, const std::string& type, const std::string& src) {
    std::string escaped;
    for (char c : point.string()) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    table +=
        std::to_string(id) + " 1 " + dev + " / " + escaped + " rw,relatime shared:1 - " + type + " " + src + " rw\n";
  }
};

std::vector<std::string> mounts_of(const std::vector<Candidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.mount.filename().string());
  return out;
}

}  // namespace

TEST(Media, MountTableAndRealFileSystems) {
  auto ms = parse_mountinfo(
      "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "25 22 0:5 / /proc rw - proc proc rw\n"
      "30 22 8:17 / /media/My\\040Card rw,nosuid - exfat /dev/sdb1 rw\n"
      "31 22 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "32 22 7:1 / /snap/x/1 ro - squashfs /dev/loop1 ro\n"
      "33 22 0:41 / /merged rw - overlay overlay rw\n"
      "34 22 0:42 /@home /home rw - btrfs /dev/nvme0n1p3 rw\n"
      "garbage line\n");
  ASSERT_EQ(ms.size(), 7u);
  EXPECT_EQ(ms[2].point, fs::path("/media/My Card"));
  EXPECT_EQ(ms[2].fs, "exfat");
  EXPECT_EQ(ms[2].source, "/dev/sdb1");
  EXPECT_EQ(ms[2].device, "8:17");
  std::vector<bool> real;
  for (const auto& m : ms) real.push_back(is_real(m));
  EXPECT_EQ(real, (std::vector<bool>{true, false, true, false, false, false, true}));
}

TEST(Media, WholeComponentMatching) {
  struct Case {
    const char* path;
    const char* prefix;
    bool within;
  } cases[] = {{"/media/sdcard/Games", "/media/sd", false},
               {"/media/sd/Games", "/media/sd", true},
               {"/media/sd", "/media/sd/", true},
               {"/anything", "/", true},
               {"/media", "/media/sd", false}};
  for (const auto& c : cases) EXPECT_EQ(is_within(c.path, c.prefix), c.within) << c.path << " in " << c.prefix;

  std::vector<Candidate> list(3);
  list[0].mount = "/";
  list[1].mount = "/media/sd";
  list[2].mount = "/media/sdcard";
  EXPECT_EQ(medium_of(list, "/media/sdcard/Games/x"), 2u);
  EXPECT_EQ(medium_of(list, "/media/sd/Games"), 1u);
  EXPECT_EQ(medium_of(list, "/home/me"), 0u);
  EXPECT_EQ(medium_of(std::vector<Candidate>(list.begin() + 1, list.end()), "/home/me"), std::nullopt);
}

TEST(Media, CandidatesHomeFirstThenWritableMedia) {
  qv_test::TempDir d;
  for (const char* n : {"home/me", "card", "stick", "locked", "again"}) fs::create_directories(d / n);
  FakeSystem sys;
  sys.home_dir = d / "home/me";
  sys.mount(1, "8:1", "/", "ext4", "/dev/sda1");
  sys.mount(2, "8:2", d / "home", "ext4", "/dev/sda2");
  sys.mount(3, "8:17", d / "card", "exfat", "/dev/sdb1");
  sys.mount(4, "8:33", d / "stick", "vfat", "/dev/sdc1");
  sys.mount(5, "8:49", d / "locked", "ext4", "/dev/sdd1");
  sys.mount(6, "8:17", d / "again", "exfat", "/dev/sdb1");  // the card once more
  sys.mount(7, "0:40", d / "home/me/tmp", "tmpfs", "tmpfs");
  sys.free = {{d / "home", 50}, {d / "card", 500}, {d / "stick", 5}};
  sys.refusing = {{"/Games", "Permission denied (os error 13)"},
                  {d / "locked/Games", "Permission denied (os error 13)"}};
  sys.labels = {{"/dev/sdb1", " SD "}};
  sys.removables = {"/dev/sdb1", "/dev/sdc1"};

  auto list = candidates(sys, "Game", 10);
  // Usable ones first, then by label in byte order ("SD" before "home"); the stick has too little
  // room. The home medium has no label of its own, so it takes its mount's name.
  EXPECT_EQ(mounts_of(list), (std::vector<std::string>{"card", "home", "stick"}));
  EXPECT_EQ(list[0].label, "SD");
  EXPECT_EQ(list[0].path, d / "card/Games/Game");
  EXPECT_EQ(list[0].fs, "exfat");
  EXPECT_TRUE(list[0].removable);
  EXPECT_EQ(list[1].label, "home");
  EXPECT_EQ(list[1].path, d / "home/me/Games/Game");
  EXPECT_EQ(list[1].fs, "ext4");
  EXPECT_FALSE(list[1].removable);
  EXPECT_EQ(list[2].problem, (Unusable{Unusable::Kind::NoSpace, 5, 10, {}}));
  EXPECT_EQ(best(list), 0u);

  // With nothing to write every writable medium is usable, even one whose free space is unknown.
  sys.free.erase(d / "stick");
  auto none = candidates(sys, "Game", 0);
  EXPECT_EQ(none.size(), 3u);
  for (const auto& c : none) EXPECT_FALSE(c.problem) << c.mount;
  EXPECT_EQ(candidates(sys, "Game", 1).back().problem, (Unusable{Unusable::Kind::NoSpace, 0, 1, {}}));
}

TEST(Media, TheHomeMediumStaysWhenItCannotBeWritten) {
  qv_test::TempDir d;
  fs::create_directories(d / "home");
  FakeSystem sys;
  sys.home_dir = d / "home";
  sys.refusing = {{d / "home/Games", "Read-only file system (os error 30)"}};
  auto list = candidates(sys, "G", 1);  // no mount table at all
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].mount, fs::path("/"));
  EXPECT_EQ(list[0].problem->display(), "нет прав на запись: Read-only file system (os error 30)");
  EXPECT_EQ(best(list), std::nullopt);
}

// The figures and the write test are those of the proposed folder's own disk: a games folder
// mounted on its own is not measured at the mount that holds the home folder.
TEST(Media, FiguresAreThoseOfTheFoldersOwnDisk) {
  qv_test::TempDir d;
  fs::create_directories(d / "home/me/Games");
  FakeSystem sys;
  sys.home_dir = d / "home/me";
  sys.mount(1, "8:2", d / "home", "ext4", "/dev/sda2");
  sys.mount(2, "7:0", d / "home/me/Games", "ext4", "/dev/loop0");
  sys.free = {{d / "home", 46'700'000'000}, {d / "home/me/Games", 167'900'000}};
  const uint64_t need = 440'200'000;

  auto list = candidates(sys, "Big Game", need);
  auto at = std::find_if(list.begin(), list.end(), [&](auto& c) { return c.path == d / "home/me/Games/Big Game"; });
  ASSERT_NE(at, list.end());
  EXPECT_EQ(at->mount, d / "home");
  EXPECT_EQ(at->free, 167'900'000u);
  EXPECT_EQ(at->problem, (Unusable{Unusable::Kind::NoSpace, 167'900'000, need, {}}));

  // Another folder for the same card: measured where it lies.
  Candidate moved = with_folder(sys, *at, d / "home/Other/Big Game", need);
  EXPECT_EQ(moved.path, d / "home/Other/Big Game");
  EXPECT_EQ(moved.free, 46'700'000'000u);
  EXPECT_FALSE(moved.problem);
  Candidate back = with_folder(sys, moved, d / "home/me/Games/Big Game", need);
  EXPECT_EQ(back.free, 167'900'000u);
  EXPECT_TRUE(back.problem);

  // A game folder that cannot be written (a plain file stands there) is not offered as usable,
  // yet the medium stays on offer.
  sys.free[d / "home/me/Games"] = 1'000'000'000;
  sys.refusing = {{d / "home/me/Games/Big Game", "Not a directory (os error 20)"}};
  list = candidates(sys, "Big Game", need);
  at = std::find_if(list.begin(), list.end(), [&](auto& c) { return c.path == d / "home/me/Games/Big Game"; });
  ASSERT_NE(at, list.end());
  ASSERT_TRUE(at->problem);
  EXPECT_EQ(at->problem->kind, Unusable::Kind::NotWritable);
  EXPECT_EQ(at->problem->text, "Not a directory (os error 20)");
  // The one rule for any place, proposed or chosen, says the same as the candidate's problem.
  const Unusable not_a_folder{Unusable::Kind::NotWritable, 0, 0, "Not a directory (os error 20)"};
  EXPECT_EQ(refusal(sys, d / "home/me/Games/Big Game", need), not_a_folder);
  EXPECT_EQ(refusal(sys, d / "home/me/Games/Other", need), std::nullopt);
  sys.refusing = {{d / "home/me/Games", "Permission denied (os error 13)"}};
  const Unusable denied{Unusable::Kind::NotWritable, 0, 0, "Permission denied (os error 13)"};
  EXPECT_EQ(refusal(sys, d / "home/me/Games/Other", need), denied);
  // Too little room for the whole package is no refusal (a resumed install needs less); a full
  // disk is one, though the write test passed (as the owner's reserve lets root's do).
  sys.refusing.clear();
  sys.free[d / "home/me/Games"] = 1'000;
  EXPECT_EQ(refusal(sys, d / "home/me/Games/Other", need), std::nullopt);
  EXPECT_EQ(with_folder(sys, {}, d / "home/me/Games/Other", need).problem,
            (Unusable{Unusable::Kind::NoSpace, 1'000, need, {}}));
  sys.free[d / "home/me/Games"] = 0;
  const Unusable full{Unusable::Kind::NotWritable, 0, 0, "No space left on device (os error 28)"};
  EXPECT_EQ(refusal(sys, d / "home/me/Games/Other", need), full);
  EXPECT_EQ(with_folder(sys, {}, d / "home/me/Games/Other", need).problem, full);
}

TEST(Media, BestAndOrder) {
  auto usable = [](std::string label, uint64_t free) {
    Candidate c;
    c.label = std::move(label);
    c.free = free;
    return c;
  };
  std::vector<Candidate> list = {usable("a", 7), usable("b", 9), usable("c", 9)};
  EXPECT_EQ(best(list), 2u);
  list[2].problem = Unusable{Unusable::Kind::NoSpace, 9, 10, {}};
  EXPECT_EQ(best(list), 1u);
  EXPECT_EQ(best({}), std::nullopt);
  EXPECT_EQ((Unusable{Unusable::Kind::NoSpace, 1024, 2048, {}}).display(),
            "не хватает места: свободно 1.0 KB, нужно 2.0 KB");
}

TEST(Media, RealSystem) {
  RealSystem real;
  qv_test::TempDir d;
  EXPECT_TRUE(real.probe_write(d / "not/yet/Games"));  // probed at the closest existing folder
  EXPECT_TRUE(fs::is_empty(d.path()));
  EXPECT_TRUE(real.free_bytes(d.path()));
  {
    // A plain file where the game's folder would go fails the write test.
    std::ofstream(d / "plain") << "x";
    auto probed = real.probe_write(d / "plain");
    ASSERT_FALSE(probed);
    EXPECT_NE(probed.error().find("os error 20"), std::string::npos) << probed.error();
  }
  {
    // A link that leads nowhere (a games folder on a disk that is not mounted now), where the
    // game's folder or a folder above it would go, takes no folder of the install: the write
    // test is made at the link, not at the folder that holds it.
    fs::create_directories(d / "home");
    fs::create_symlink(d / "unmounted/Games", d / "home/Games");
    for (const fs::path& place : {d / "home/Games", d / "home/Games/Sample", d / "home/Games/Sample/more"}) {
      SCOPED_TRACE(place);
      EXPECT_FALSE(real.probe_write(place));
      EXPECT_TRUE(refusal(real, place, 0));
    }
    EXPECT_FALSE(fs::exists(d / "unmounted"));
    EXPECT_TRUE(real.probe_write(d / "home/Other/Sample"));
    fs::remove(d / "home/Games");
    fs::remove(d / "home");
  }
  EXPECT_FALSE(parse_mountinfo(real.mounts()).empty());

  std::optional<std::string> home, profile;
  if (const char* v = std::getenv("HOME")) home = v;
  if (const char* v = std::getenv("USERPROFILE")) profile = v;
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  EXPECT_EQ(real.home(), fs::path("/home/deck"));
  setenv("USERPROFILE", "/users/me", 1);
  EXPECT_EQ(real.home(), fs::path("/users/me"));
  if (home) setenv("HOME", home->c_str(), 1);
  if (profile)
    setenv("USERPROFILE", profile->c_str(), 1);
  else
    unsetenv("USERPROFILE");
}
