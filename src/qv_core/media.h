#pragma once
// The storage media the destination screen offers: the medium of the home folder first, then
// every other real, writable file system that is mounted. For each, a proposed install folder
// ("Games/<name>" on it), its free space, whether it can be written, and why not.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv_core::media {

class System {
 public:
  virtual ~System() = default;
  // The mount table in the form of /proc/self/mountinfo.
  virtual std::string mounts() const = 0;
  virtual std::expected<uint64_t, std::string> free_bytes(const std::filesystem::path& path) const = 0;
  virtual std::expected<void, std::string> probe_write(const std::filesystem::path& path) const = 0;
  virtual std::filesystem::path home() const = 0;
  // The file-system label of a device ("/dev/sdb1"); empty when it has none.
  virtual std::string label(const std::string& device) const = 0;
  // Whether the disk of a device is removable.
  virtual bool removable(const std::string& device) const = 0;
};

class RealSystem final : public System {
 public:
  std::string mounts() const override;
  std::expected<uint64_t, std::string> free_bytes(const std::filesystem::path& path) const override;
  std::expected<void, std::string> probe_write(const std::filesystem::path& path) const override;
  std::filesystem::path home() const override;
  std::string label(const std::string& device) const override;
  bool removable(const std::string& device) const override;
};

struct Unusable {
  enum class Kind { NoSpace, NotWritable };
  Kind kind = Kind::NoSpace;
  uint64_t free = 0, need = 0;  // NoSpace
  std::string text;             // NotWritable
  // "не хватает места: свободно {free}, нужно {need}" or "нет прав на запись: {text}"
  std::string display() const;
  bool operator==(const Unusable&) const = default;
};

struct Candidate {
  std::string label;
  std::filesystem::path mount;
  std::string fs;
  std::filesystem::path path;
  std::optional<Unusable> problem;
  uint64_t free = 0;
  bool removable = false;
  bool operator==(const Candidate&) const = default;
};

// One mounted file system of the table.
struct Mount {
  std::string device;  // major:minor
  std::filesystem::path point;
  std::string fs;
  std::string source;
};

std::vector<Mount> parse_mountinfo(const std::string& text);
// File systems that hold files a game could be installed to (not proc, sysfs, tmpfs, overlay, ...).
bool is_real(const Mount& m);

std::vector<Candidate> candidates(const System& system, const std::string& name, uint64_t need);
std::optional<size_t> best(const std::vector<Candidate>& list);
Candidate build(const System& system, std::string label, std::filesystem::path mount, std::string fs,
                const std::filesystem::path& base, const std::string& name, uint64_t need);
// The candidate `c` offering `folder` instead: its free space, write test and problem are the
// folder's own.
Candidate with_folder(const System& system, Candidate c, const std::filesystem::path& folder, uint64_t need);
// Why nothing can be installed to `folder` at all: its parent or itself refuses a new file (a
// plain file where the folder would be), or its disk is full. None when it can be written. The
// one rule for every place on offer, proposed or chosen; a candidate's `problem` is this, or else
// too little room for `need` (which a resumed or updated install may not need whole).
std::optional<Unusable> refusal(const System& system, const std::filesystem::path& folder, uint64_t need);
// The candidate whose mount point is the longest whole-component prefix of the path.
std::optional<size_t> medium_of(const std::vector<Candidate>& list, const std::filesystem::path& path);
// Whether `prefix` is `path` or one of its ancestors, component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace qv_core::media
