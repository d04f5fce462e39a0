/*
 * Compares two directory trees by path, size, link target and SHA-256, and keeps the signatures of
 * a tree in a text file. A scan gives sizes and link targets without reading contents, from which
 * the bytes still to be hashed can be estimated. Inventories, read back from such a file or built
 * by the caller, are then split into paths found on one side, changed or the same. Byte totals for
 * that split are looked up in trees, which can come from a scan or be derived from an inventory.
 */
#include "qv_core/compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "qv_base/fd.h"
#include "qv_base/sha256.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/tree_files.h"

namespace qv_core::compare {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;

namespace {

constexpr std::string_view kHeader = "# опись дерева: <sha256|L> <размер|цель> <путь>\n";
// Written by write_signatures and searched for by root_of, so both depend on this exact text; the
// leading # makes read_signatures skip it.
constexpr std::string_view kRootLine = "# корень: ";

// A sum past the 64-bit range stays at UINT64_MAX instead of wrapping round to a small total.
uint64_t add_saturating(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Links and paths absent from the tree weigh 0, so callers can sum mixed lists without checking
// them first.
uint64_t file_size_in(const Tree& tree, const fs::path& p) {
  auto it = tree.find(p);
  if (it == tree.end()) return 0;
  if (auto* f = std::get_if<entry::File>(&it->second)) return f->size;
  return 0;
}

// Accepts exactly 64 hex digits in either case, two per byte with the high one first: "1f" gives 1
// * 16 + 15 = 31.
std::optional<std::array<uint8_t, 32>> parse_digest(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> out{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

// Rebuilds the path from its components, dropping empty ones and any "." after the start:
// "/a//./b/" becomes "/a/b", while "./a" keeps its dot.
std::string forward_slashed(const fs::path& path) {
  std::string out;
  bool first = true, separate = false;
  for (const auto& part : path) {
    const std::string s = part.string();
    if (s.empty() || (s == "." && !first)) continue;
    first = false;
    if (part == path.root_directory()) {
      out += '/';  // the root once, not as a component of its own
      separate = false;
      continue;
    }
    if (separate) out += '/';
    out += qv_base::utf8_lossy(s);
    separate = true;
  }
  return out;
}

// Links are recorded by their own target text and one that cannot be read is left out. Directories
// get no entry, so an empty directory leaves no trace in a comparison.
Tree scan(const fs::path& root) {
  Tree tree;
  tree_files::walk(root, [&](const fs::path& rel, const fs::path& full, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path target = fs::read_symlink(full, ec);
      if (!ec) tree.emplace(rel, entry::Link{std::move(target)});
    } else if (!S_ISDIR(st.st_mode)) {
      tree.emplace(rel, entry::File{static_cast<uint64_t>(st.st_size)});
    }
  });
  return tree;
}

IoResult<std::array<uint8_t, 32>> hash(const fs::path& file) {
  const qv_base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  qv_base::Sha256 sha;
  std::vector<char> buf(1 << 20);
  while (const size_t n = QV_TRY(qv_base::read_some(fd.get(), buf.data(), buf.size()))) sha.update(buf.data(), n);
  return sha.finish();
}

// Each entry is one line of three fields: digest and size for a file, "L" and the target for a
// link, then the path. The first failed write ends the function before finish is called.
IoResult<void> write_signatures(const fs::path& file, const fs::path& root, const Inventory& inventory) {
  auto w = QV_TRY(tree_files::LineWriter::create(file));
  QV_TRY(w.write(kHeader));
  QV_TRY(w.write(std::string(kRootLine) + qv_base::utf8_lossy(root.string()) + "\n"));
  for (const auto& [path, s] : inventory) {
    std::string line;
    if (auto* f = std::get_if<sig::File>(&s)) {
      line = qv_base::to_hex(f->sha256.data(), f->sha256.size()) + " " + std::to_string(f->size);
    } else {
      line = "L " + forward_slashed(std::get<sig::Link>(s).target);
    }
    QV_TRY(w.write(line + " " + forward_slashed(path) + "\n"));
  }
  return w.finish();
}

// Lines that are comments, blank, short of two spaces or without a valid size and digest are
// skipped, and reading goes on. When a path occurs twice, the later line wins.
IoResult<Inventory> read_signatures(const fs::path& file) {
  Inventory inv;
  auto take = [&](std::string_view line) {
    if (line.starts_with("#") || qv_base::is_blank(line)) return true;
    const size_t a = line.find(' ');
    if (a == std::string_view::npos) return true;
    const size_t b = line.find(' ', a + 1);
    if (b == std::string_view::npos) return true;
    const std::string_view first = line.substr(0, a), second = line.substr(a + 1, b - a - 1);
    // The path is all that follows the second space, so a file line ending in "12 my file.txt"
    // gives size 12 and path "my file.txt".
    const fs::path path(std::string(line.substr(b + 1)));
    if (first == "L") {
      inv.insert_or_assign(path, sig::Link{fs::path(std::string(second))});
      return true;
    }
    auto size = tree_files::parse_u64(second);
    auto digest = parse_digest(first);
    if (size && digest) inv.insert_or_assign(path, sig::File{*size, *digest});
    return true;
  };
  QV_TRY(tree_files::for_each_line(file, take));
  return inv;
}

// Returning false stops the reading, either at the root line or after five lines without one, so a
// large inventory is not read through. An unreadable file and a missing root line both give
// nullopt.
std::optional<std::string> root_of(const fs::path& file) {
  std::optional<std::string> root;
  size_t seen = 0;
  auto read = tree_files::for_each_line(file, [&](std::string_view line) {
    if (line.starts_with(kRootLine)) {
      root = std::string(line.substr(kRootLine.size()));
      return false;
    }
    return ++seen < 5;
  });
  if (!read) return std::nullopt;
  return root;
}

Tree tree_of(const Inventory& inventory) {
  Tree tree;
  for (const auto& [path, s] : inventory) {
    if (auto* f = std::get_if<sig::File>(&s)) {
      tree.emplace(path, entry::File{f->size});
    } else {
      tree.emplace(path, entry::Link{std::get<sig::Link>(s).target});
    }
  }
  return tree;
}

// Only files present in both trees with equal sizes need hashing, as differing sizes already prove
// a change. Both copies are read, so a shared 10-byte file adds 20, while 10 against 12 bytes adds
// nothing.
uint64_t to_read(const Tree& first, const Tree& second) {
  uint64_t total = 0;
  for (const auto& [path, e] : first) {
    auto* f = std::get_if<entry::File>(&e);
    if (!f) continue;
    auto other = second.find(path);
    if (other == second.end()) continue;
    auto* g = std::get_if<entry::File>(&other->second);
    if (!g || g->size != f->size) continue;
    total = add_saturating(total, add_saturating(f->size, f->size));
  }
  return total;
}

Diff diff_signatures(const Inventory& first, const Inventory& second) {
  Diff d;
  for (const auto& [path, s] : first) {
    auto other = second.find(path);
    if (other == second.end()) {
      d.only_first.push_back(path);
    } else if (other->second == s) {
      d.same.push_back(path);
    } else {
      d.changed.push_back(path);
    }
  }
  for (const auto& [path, s] : second)
    if (!first.contains(path)) d.only_second.push_back(path);
  return d;
}

// The trees must be given in the same order as the inventories were to diff_signatures. A file
// grown from 10 to 12 bytes adds 10 to changed_first and 12 to changed_second; identical files are
// counted once, from the first tree.
Bytes Diff::bytes(const Tree& first, const Tree& second) const {
  Bytes b;
  auto sum = [](const std::vector<fs::path>& paths, const Tree& tree) {
    uint64_t total = 0;
    for (const auto& p : paths) total = add_saturating(total, file_size_in(tree, p));
    return total;
  };
  b.only_first = sum(only_first, first);
  b.only_second = sum(only_second, second);
  b.changed_first = sum(changed, first);
  b.changed_second = sum(changed, second);
  b.same = sum(same, first);
  return b;
}

}  // namespace qv_core::compare
