/*
 * Finds the places a game can be installed to and says what is wrong with each. candidates reads
 * the mount table through System, drops pseudo file systems, finds the mount that holds the home
 * folder and measures a "Games/<name>" folder on it and on the other disks. best and medium_of
 * then pick an index from such a list, while with_folder and refusal put a folder of the caller's
 * choice through the same measurement. RealSystem answers the questions about the machine from
 * /proc, /sys, /dev/disk and test writes.
 */
#include "qv_core/media.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>

#include "qv_base/io_error.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_core/browse.h"
#include "qv_core/preflight.h"

namespace qv_core::media {
namespace {

namespace fs = std::filesystem;

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Gives -1 for anything that is not a hex digit; unescape_label tests for that before it does sums
// with the result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Octal escapes of the mount table ("\040" for a blank).
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs three octal digits after the backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
    // Anything shorter or different is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && is_octal(s[i + 1]) && is_octal(s[i + 2]) && is_octal(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Hex escapes of udev's link names ("\x20" for a blank).
std::string unescape_label(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\x20" gives 2*16 + 0 = 32. An incomplete escape stays in the label as plain text.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex_digit(s[i + 2]) >= 0 && hex_digit(s[i + 3]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3]));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Walks from the end past the empty part a trailing separator leaves, so "/run/media/SD/" gives
// "SD". The root alone gives an empty string.
std::string last_component(const fs::path& p) {
  for (auto it = p.end(); it != p.begin();) {
    --it;
    if (!it->empty() && *it != "/") return it->string();
  }
  return {};
}

}  // namespace

std::string Unusable::display() const {
  if (kind == Kind::NoSpace)
    return "не хватает места: свободно " + preflight::format_bytes(free) + ", нужно " + preflight::format_bytes(need);
  return "нет прав на запись: " + text;
}

std::vector<Mount> parse_mountinfo(const std::string& text) {
  std::vector<Mount> out;
  for (auto line : qv_base::split_lines(text)) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> f{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    // The number of optional fields before the "-" varies, so the type and source are found from
    // the dash, not by a fixed index.
    auto dash = std::find(f.begin(), f.end(), "-");
    // In "36 35 8:1 / /mnt rw - ext4 /dev/sda1 rw" the dash is at index 6 with the type and source
    // behind it. Lines lacking the six fields before it or the two after it are skipped.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 3 || dash - f.begin() < 6) continue;
    // Unescaped only now, after the split at white space; done earlier, a blank in a mount point
    // would break the field in two.
    out.push_back({f[2], unescape(f[4]), *(dash + 1), unescape(*(dash + 2))});
  }
  return out;
}

// The type must match a name in the set exactly. Mounts under the system folders are refused
// whatever their type.
bool is_real(const Mount& m) {
  static const std::set<std::string, std::less<>> pseudo = {
      "proc",       "sysfs",    "tmpfs",  "devtmpfs",  "devpts",     "overlay",         "squashfs",
      "cgroup",     "cgroup2",  "pstore", "bpf",       "securityfs", "debugfs",         "tracefs",
      "configfs",   "fusectl",  "mqueue", "hugetlbfs", "autofs",     "binfmt_misc",     "rpc_pipefs",
      "nsfs",       "efivarfs", "ramfs",  "selinuxfs", "nfsd",       "fuse.gvfsd-fuse", "fuse.portal",
      "fuse.lxcfs", "iso9660",  "udf",    "erofs",     "zonefs"};
  if (pseudo.contains(m.fs)) return false;
  for (const char* system : {"/proc", "/sys", "/dev"})
    if (is_within(m.point, system)) return false;
  return true;
}

// Compares whole components, so "/mnt/sd" does not hold "/mnt/sdcard". The paths are only
// normalised as text; links are not followed.
bool is_within(const fs::path& path, const fs::path& prefix) {
  auto p = path.lexically_normal(), q = prefix.lexically_normal();
  auto pi = p.begin();
  for (auto qi = q.begin(); qi != q.end(); ++qi, ++pi) {
    if (qi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *qi) return false;
  }
  return true;
}

namespace {

// The figures of `c` for its folder `c.path`, on `base`: the free space of the disk that holds
// the folder (its nearest existing ancestor), which is not always the disk of the mount point
// the candidate names (a games folder may be a disk of its own). False when `base` itself
// refuses new files.
bool measure(const System& system, Candidate& c, const fs::path& base, uint64_t need) {
  auto free = system.free_bytes(c.path);
  // An unknown figure counts as 0, so with any need it ends as NoSpace. The full-disk rule below
  // applies only when the figure was really read.
  c.free = free ? *free : 0;
  // with_folder passes in a candidate that may still carry the problem of its former folder.
  c.problem.reset();
  auto probed = system.probe_write(base);
  // Kept before `probed` is overwritten: the caller wants the answer for `base`, not for the
  // game's folder.
  const bool base_writable = probed.has_value();
  // A plain file, or a folder that is not ours to write, where the game's folder would be.
  if (probed && c.path != base) probed = system.probe_write(c.path);
  // A full disk takes no file of the install, though its owner's reserve may still take the test's.
  if (probed && free && *free == 0 && need > 0) probed = std::unexpected(qv_base::os_error_text(ENOSPC));
  // A refused write outranks missing room. With 5 GB free and 8 needed the problem is NoSpace;
  // with a known 0 free it is NotWritable, which refusal depends on to report a full disk.
  if (!probed)
    c.problem = Unusable{Unusable::Kind::NotWritable, 0, 0, probed.error()};
  else if (c.free < need)
    c.problem = Unusable{Unusable::Kind::NoSpace, c.free, need, {}};
  return base_writable;
}

// The root and a bare name like "Games" have no other parent and stand for themselves; measure
// then sees path and base as equal and probes once.
fs::path parent_of(const fs::path& folder) {
  return folder.has_parent_path() && folder.parent_path() != folder ? folder.parent_path() : folder;
}

}  // namespace

// `build`, and whether the medium takes new files at `base` at all.
static std::pair<Candidate, bool> build_checked(const System& system, std::string label, fs::path mount,
                                                std::string fs_name, const fs::path& base, const std::string& name,
                                                uint64_t need) {
  Candidate c;
  c.label = std::move(label);
  c.mount = std::move(mount);
  c.fs = std::move(fs_name);
  // Must be set before measure, which reads the path from the candidate.
  c.path = base / name;
  const bool writable = measure(system, c, base, need);
  return {std::move(c), writable};
}

Candidate build(const System& system, std::string label, fs::path mount, std::string fs_name, const fs::path& base,
                const std::string& name, uint64_t need) {
  return build_checked(system, std::move(label), std::move(mount), std::move(fs_name), base, name, need).first;
}

// Label, mount, file system and removable stay those of `c`, even if the folder lies on another
// disk; path, free space and problem are replaced.
Candidate with_folder(const System& system, Candidate c, const fs::path& folder, uint64_t need) {
  c.path = folder;
  measure(system, c, parent_of(folder), need);
  return c;
}

std::optional<Unusable> refusal(const System& system, const fs::path& folder, uint64_t need) {
  // `need` still matters although NoSpace is dropped: measure reports a full disk as a refused
  // write only when something is to be written.
  auto problem = with_folder(system, {}, folder, need).problem;
  if (problem && problem->kind == Unusable::Kind::NotWritable) return problem;
  return std::nullopt;
}

std::vector<Candidate> candidates(const System& system, const std::string& name, uint64_t need) {
  const fs::path home = system.home();
  std::vector<Mount> real;
  for (auto& m : parse_mountinfo(system.mounts())) {
    if (!is_real(m)) continue;
    // A later mount on the same point hides the earlier one.
    std::erase_if(real, [&](const Mount& r) { return r.point == m.point; });
    real.push_back(std::move(m));
  }
  // Points into `real`, which must not change from here on. The deepest mount holding the home
  // folder wins: for "/home/deck", "/home" with two components beats "/" with one.
  const Mount* root = nullptr;
  for (const auto& m : real)
    if (is_within(home, m.point) && (!root || std::distance(m.point.begin(), m.point.end()) >
                                                  std::distance(root->point.begin(), root->point.end())))
      root = &m;

  auto label_of = [&](const Mount& m) {
    // A device without a label goes by the last part of its mount point, which for "/" is empty.
    auto l = std::string(qv_base::trim(system.label(m.source)));
    return l.empty() ? last_component(m.point) : l;
  };

  std::vector<Candidate> out;
  // Device numbers already offered, so a disk mounted at several points shows up once.
  std::set<std::string> devices;
  if (root) {
    // The home medium is listed even when it cannot be written; its problem tells why.
    out.push_back(build(system, label_of(*root), root->point, root->fs, home / "Games", name, need));
    out.back().removable = system.removable(root->source);
    devices.insert(root->device);
  } else {
    // With no usable mount table the home folder is still offered, so the list is never empty.
    fs::path top = home.root_path().empty() ? fs::path("/") : home.root_path();
    out.push_back(build(system, "", top, "", home / "Games", name, need));
  }
  for (const auto& m : real) {
    if (root && m.point == root->point) continue;
    if (devices.contains(m.device)) continue;
    std::error_code ec;
    // A mount point can also be a plain file, and one that cannot be examined is passed over too.
    if (!fs::is_directory(m.point, ec)) continue;
    // A medium that takes no files is not offered; one where only the game's folder is in the
    // way is, marked as such.
    auto [c, writable] = build_checked(system, label_of(m), m.point, m.fs, m.point / "Games", name, need);
    if (!writable) continue;
    c.removable = system.removable(m.source);
    // Recorded only once the medium proved writable: a read-only mount of a disk does not keep a
    // writable mount of the same disk off the list.
    devices.insert(m.device);
    out.push_back(std::move(c));
  }
  // Usable places come first, then labels in byte order. Equal labels keep the order they were
  // added in, the home medium ahead of the rest.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    if (a.problem.has_value() != b.problem.has_value()) return !a.problem.has_value();
    return a.label < b.label;
  });
  return out;
}

std::optional<size_t> best(const std::vector<Candidate>& list) {
  std::optional<size_t> pick;
  // On equal free space the later entry wins: 10, 30, 30 picks index 2. An empty list, or one
  // where each entry has a problem, gives none.
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i].problem && (!pick || list[i].free >= list[*pick].free)) pick = i;
  return pick;
}

std::optional<size_t> medium_of(const std::vector<Candidate>& list, const fs::path& path) {
  std::optional<size_t> pick;
  long longest = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!is_within(path, list[i].mount)) continue;
    long depth = std::distance(list[i].mount.begin(), list[i].mount.end());
    // For "/run/media/sd/x" the mount "/run/media/sd" (4 components) beats "/" (1). Mounts of
    // equal depth leave the first one found.
    if (depth > longest) longest = depth, pick = i;
  }
  return pick;
}

// ---- the real machine --------------------------------------------------------------------------

std::string RealSystem::mounts() const { return qv_base::read_file("/proc/self/mountinfo").value_or(""); }

std::expected<uint64_t, std::string> RealSystem::free_bytes(const fs::path& path) const {
  // Asks for no bytes, as only the available figure is used; measure compares it with the need.
  auto r = preflight::check_disk_space_with_margin(path, 0, 1.1);
  if (!r) return std::unexpected(r.error().display());
  return r->available;
}

namespace {

// The nearest part of the path that stands on disk, a link that leads nowhere included: the
// install makes its folders below it, and such a link takes none.
fs::path nearest_entry(const fs::path& path) {
  // Climbs until something exists: with only "/mnt/sd" on disk, "/mnt/sd/Games/Foo" gives
  // "/mnt/sd". symlink_status does not follow a link, which is how a dangling one gets found.
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) return p;
    // The root is its own parent; without this the loop would not end.
    if (p.parent_path() == p) break;
  }
  return preflight::closest_existing_ancestor(path);
}

}  // namespace

std::expected<void, std::string> RealSystem::probe_write(const fs::path& path) const {
  // The folder need not exist yet; the test then runs where it would be created, so measure's two
  // probes may well test the same place.
  auto probed = browse::write_probe(nearest_entry(path));
  if (!probed) return std::unexpected(probed.error().display());
  return {};
}

fs::path RealSystem::home() const {
  for (const char* v : {"HOME", "USERPROFILE"})
    if (const char* s = std::getenv(v)) return s;
  return "/home/deck";
}

std::string RealSystem::label(const std::string& device) const {
  std::error_code ec;
  const auto want = fs::weakly_canonical(device, ec);
  if (ec) return {};
  // Each entry here is a link named after a label and leading to its device. Both sides are
  // resolved before the comparison, so a source that is itself a link still matches.
  for (fs::directory_iterator it("/dev/disk/by-label", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A code of its own, so that one broken link does not end the loop, which stops on `ec`.
    std::error_code link_ec;
    if (fs::weakly_canonical(it->path(), link_ec) == want && !link_ec)
      return unescape_label(it->path().filename().string());
  }
  return {};
}

bool RealSystem::removable(const std::string& device) const {
  std::error_code ec;
  const auto dev = fs::weakly_canonical(device, ec);
  if (ec || !dev.has_filename()) return false;
  // Resolves the class link to the device's real folder in /sys. A source that is no block device,
  // such as a network share, has no entry here and counts as not removable.
  auto block = fs::canonical(fs::path("/sys/class/block") / dev.filename(), ec);
  if (ec) return false;
  // A partition's folder lies inside that of its disk, and the flag belongs to the disk: for sdb1
  // it is read from sdb.
  if (fs::exists(block / "partition", ec)) block = block.parent_path();
  auto text = qv_base::read_file(block / "removable");
  return text && qv_base::trim(*text) == "1";
}

}  // namespace qv_core::media
