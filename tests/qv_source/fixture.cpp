/*
 * Builds small packages on disk and in memory for the tests. Entries become a tar, the tar becomes
 * zstd bytes, and put_chunk stores these under dir/chunks while recording size, hash and paths in
 * the module's map. The map reaches the disk only through write_manifest, so a test can change it,
 * or delete a chunk file, before or after that call. write_head makes the head file that goes
 * beside the module folders.
 */
#include "fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "qv_base/sha256.h"
#include "qv_selfextract/modular.h"
#include "support/temp_dir.h"

namespace fx {

namespace fs = std::filesystem;
using namespace qv_selfextract::header;

std::string zstd(std::string_view data, int level) {
  // Room for the worst case, so compression cannot fail for lack of space; the resize below cuts
  // the string to the real length.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

// libarchive gathers output in blocks, so the string is complete only after archive_write_close.
// The fixed mtime makes equal entries give equal bytes, and so equal chunk hashes.
std::string tar(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, e.mode);
    archive_entry_set_mtime(en, 1600000000, 0);
    switch (e.type) {
      case 'd':
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.link.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.link.c_str());
        break;
      case 'c':  // the device of /dev/sda
        archive_entry_set_filetype(en, AE_IFCHR);
        archive_entry_set_rdevmajor(en, 8);
        archive_entry_set_rdevminor(en, 0);
        break;
      case 'p':
        archive_entry_set_filetype(en, AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
    }
    if (archive_write_header(a, en) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // Only 'f' entries get their data written; a hard link's data is ignored here, which is why
    // pax_tar exists.
    if (e.type == 'f' && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string pax_tar(const std::vector<TarEntry>& entries) {
  auto header = [](const std::string& name, char type, size_t size, const std::string& link) {
    std::string h(512, '\0');
    auto put = [&](size_t at, size_t width, const std::string& text) {
      h.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    auto octal = [](uint64_t v, int digits) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(v));
      return std::string(buf);
    };
    put(0, 100, name);
    put(100, 8, octal(0644, 7));
    put(108, 8, octal(0, 7));
    put(116, 8, octal(0, 7));
    put(124, 12, octal(size, 11));
    put(136, 12, octal(1600000000, 11));
    h[156] = type;
    put(157, 100, link);
    // The literal is split so that "\0" and "00" are not read as one octal escape. The length 8 is
    // given because the text holds a NUL: 5 letters, the NUL, 2 digits.
    put(257, 8,
        std::string("ustar\0"
                    "00",
                    8));
    // The checksum is defined with its own field counted as eight spaces, so they go in before the
    // sum and the digits replace them after it.
    h.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    put(148, 8, octal(sum, 6) + std::string(1, '\0') + " ");
    return h;
  };
  // 17 bytes get 495 zeros to fill a 512-byte block; 0 or 512 bytes get none, thanks to the outer
  // modulo.
  auto padded = [](std::string data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); };
  std::string out;
  for (const auto& e : entries) {
    const std::string record = "17 comment=entry\n";  // its length counts itself
    out += header("PaxHeader", 'x', record.size(), "") + padded(record);
    out += header(e.name, e.type == 'h' ? '1' : '0', e.data.size(), e.link) + padded(e.data);
  }
  // Two zero blocks mark the end of a tar.
  return out + std::string(1024, '\0');
}

void write_head(const fs::path& path, const std::string& game, const std::vector<std::string>& expected) {
  std::string list;
  for (const auto& e : expected) list += (list.empty() ? "\"" : ", \"") + e + "\"";
  std::string meta = "schema_version = 1\n[run]\ngame_id = \"" + game + "\"\n[modules]\nexpected = [" + list + "]\n";
  // The trailer is told the length of the script in front of it, so both must come from the same
  // string.
  std::string head = "#!/bin/sh\necho head\n";
  qv_test::write_file(path, head + qv_selfextract::modular::head_trailer(head.size(), meta));
}

// extra lands inside the [module] table unless it opens a table of its own, as "[compat]\n..."
// does.
std::string module_toml(const std::string& id, const std::string& type, const std::string& extra) {
  return "schema_version = 1\n[module]\nid = \"" + id + "\"\nname = \"" + id + "\"\ntype = \"" + type +
         "\"\nversion = \"1\"\n" + extra;
}

// Writes no manifest.toml, so a module stays without one until write_manifest is called or a test
// puts its own file there.
ModuleDir::ModuleDir(fs::path d, const std::string& toml) : dir(std::move(d)) {
  map.version = 3;
  fs::create_directories(dir / "chunks");
  qv_test::write_file(dir / "module.toml", toml);
}

// Size and hash describe the stored, compressed bytes; the unpacked size is taken on the caller's
// word. Using an id again replaces both file and record.
void ModuleDir::put_chunk(const std::string& id, const std::string& stored, uint64_t decompressed,
                          ChunkContainer container, std::vector<std::string> files) {
  qv_test::write_file(chunk(id), stored);
  ChunkMeta m;
  m.size_compressed = stored.size();
  m.size_decompressed = decompressed;
  m.sha256 = qv_base::sha256_hex(stored);
  m.files = std::move(files);
  m.container = container;
  map.chunks[id] = m;
}

// The unpacked size is that of the whole tar, headers and padding included. With map_files off,
// neither the chunk record nor the file table names a path.
std::string ModuleDir::add_tar(const std::string& id, const std::vector<TarEntry>& entries, bool map_files) {
  std::string t = tar(entries);
  std::string stored = zstd(t);
  std::vector<std::string> files;
  for (const auto& e : entries) {
    if (e.type != 'f') continue;
    files.push_back(e.name);
    if (map_files) map.files[e.name] = FileMappingEntry{{id}, FileMode::Stream, std::nullopt, std::nullopt};
  }
  put_chunk(id, stored, t.size(), ChunkContainer::Tar, map_files ? files : std::vector<std::string>{});
  return stored;
}

std::string ModuleDir::add_raw(const std::string& id, const std::string& data, const std::string& file) {
  std::string stored = zstd(data);
  put_chunk(id, stored, data.size(), ChunkContainer::Raw,
            file.empty() ? std::vector<std::string>{} : std::vector{file});
  // Without a file name the chunk is recorded but no path leads to it.
  if (!file.empty()) map.files[file] = FileMappingEntry{{id}, FileMode::Stream, std::nullopt, 0755u};
  return stored;
}

void ModuleDir::write_manifest() const { qv_test::write_file(dir / "manifest.toml", map.to_toml()); }

}  // namespace fx
