#include "qv_selfextract/header.h"

#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/toml_writer.h"
#include "qv_selfextract/toml_read.h"

namespace qv_selfextract::header {

namespace tr = toml_read;


std::string_view to_string(FileMode mode) { return mode == FileMode::Batch ? "batch" : "stream"; }
std::string_view to_string(ChunkContainer c) { return c == ChunkContainer::Raw ? "raw" : "tar"; }

namespace {

constexpr uint64_t kU32 = 0xFFFFFFFFull;
constexpr uint64_t kU64 = 0x7FFFFFFFFFFFFFFFull;  // TOML integers are signed 64-bit

tr::Result<FileMode> read_mode(const toml::node& n) {
  auto v = tr::read_variant(n, {"stream", "batch"}, "FileMode");
  if (!v) return std::unexpected(v.error());
  return *v == 0 ? FileMode::Stream : FileMode::Batch;
}

tr::Result<ChunkContainer> read_container(const toml::node& n) {
  auto v = tr::read_variant(n, {"tar", "raw"}, "ChunkContainer");
  if (!v) return std::unexpected(v.error());
  return *v == 0 ? ChunkContainer::Tar : ChunkContainer::Raw;
}

// Fields of a record, given either as a table (by key) or as an array (by position).
class Fields {
 public:
  Fields(const toml::node& n, std::vector<std::string_view> names) : node_(n), names_(std::move(names)) {}
  const toml::node* get(size_t index) const {
    if (auto t = node_.as_table()) return t->get(names_[index]);
    if (auto a = node_.as_array()) return index < a->size() ? a->get(index) : nullptr;
    return nullptr;
  }
  bool is_seq() const { return node_.is_array(); }
  size_t seq_len() const { return node_.as_array() ? node_.as_array()->size() : 0; }
  // A required field that is absent: by key for a table, by length for an array.
  tr::Error missing(size_t index, std::string_view record) const {
    if (is_seq()) {
      return "invalid length " + std::to_string(seq_len()) + ", expected struct " + std::string(record) + " with " +
             std::to_string(names_.size()) + " elements";
    }
    return tr::missing_field(names_[index]);
  }

 private:
  const toml::node& node_;
  std::vector<std::string_view> names_;
};

tr::Result<void> check_shape(const toml::node& n, std::string_view record, size_t fields) {
  if (n.is_table()) return {};
  if (auto a = n.as_array()) {
    if (a->size() > fields) {
      return std::unexpected("invalid length " + std::to_string(a->size()) + ", expected struct " +
                             std::string(record) + " with " + std::to_string(fields) + " elements");
    }
    return {};
  }
  return std::unexpected(tr::invalid_type(n, "struct " + std::string(record)));
}

tr::Result<FileMappingEntry> read_entry(const toml::node& n) {
  if (auto ok = check_shape(n, "FileMappingEntry", 4); !ok) return std::unexpected(ok.error());
  Fields f(n, {"chunks", "mode", "final_sha256", "unix_mode"});
  FileMappingEntry e;
  const toml::node* v = f.get(0);
  if (!v) return std::unexpected(f.missing(0, "FileMappingEntry"));
  auto chunks = tr::read_string_list(*v);
  if (!chunks) return std::unexpected(chunks.error());
  e.chunks = std::move(*chunks);
  if ((v = f.get(1))) {
    auto m = read_mode(*v);
    if (!m) return std::unexpected(m.error());
    e.mode = *m;
  }
  if ((v = f.get(2))) {
    auto s = tr::read_string(*v);
    if (!s) return std::unexpected(s.error());
    e.final_sha256 = std::move(*s);
  }
  if ((v = f.get(3))) {
    auto u = tr::read_uint(*v, kU32, "u32");
    if (!u) return std::unexpected(u.error());
    e.unix_mode = static_cast<uint32_t>(*u);
  }
  return e;
}

tr::Result<ChunkMeta> read_chunk(const toml::node& n) {
  if (auto ok = check_shape(n, "ChunkMeta", 6); !ok) return std::unexpected(ok.error());
  Fields f(n, {"offset", "size_compressed", "size_decompressed", "sha256", "files", "container"});
  ChunkMeta c;
  // Required fields are reported before anything else is read, in their declared order.
  if (!f.get(2)) return std::unexpected(f.missing(2, "ChunkMeta"));
  if (!f.get(3)) return std::unexpected(f.missing(3, "ChunkMeta"));
  const toml::node* v;
  if ((v = f.get(0))) {
    auto u = tr::read_uint(*v, kU64, "u64");
    if (!u) return std::unexpected(u.error());
    c.offset = *u;
  }
  if ((v = f.get(1))) {
    auto u = tr::read_uint(*v, kU64, "u64");
    if (!u) return std::unexpected(u.error());
    c.size_compressed = *u;
  }
  {
    auto u = tr::read_uint(*f.get(2), kU64, "u64");
    if (!u) return std::unexpected(u.error());
    c.size_decompressed = *u;
  }
  {
    auto s = tr::read_string(*f.get(3));
    if (!s) return std::unexpected(s.error());
    c.sha256 = std::move(*s);
  }
  if ((v = f.get(4))) {
    auto l = tr::read_string_list(*v);
    if (!l) return std::unexpected(l.error());
    c.files = std::move(*l);
  }
  if ((v = f.get(5))) {
    auto k = read_container(*v);
    if (!k) return std::unexpected(k.error());
    c.container = *k;
  }
  return c;
}

// A path that would leave the folder it is joined to: absolute, a drive prefix, a ".."
// component or a NUL. "." components are harmless and allowed.
bool leaves_folder(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return true;
  if (path.front() == '/' || path.front() == '\\') return true;
  if (path.size() >= 2 && path[1] == ':') return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += qv_base::toml_string(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::expected<ArchiveMap, std::string> ArchiveMap::from_bytes(std::string_view bytes) {
  std::string text = qv_base::utf8_lossy(bytes);
  auto doc = tr::parse(text);
  if (!doc) return std::unexpected(doc.error());
  const toml::table& root = *doc;
  ArchiveMap map;
  const toml::node* version = root.get("version");
  if (!version) return std::unexpected(tr::missing_field("version"));
  const toml::node* chunks = root.get("chunks");
  if (!chunks) return std::unexpected(tr::missing_field("chunks"));
  auto v = tr::read_uint(*version, kU32, "u32");
  if (!v) return std::unexpected(v.error());
  map.version = static_cast<uint32_t>(*v);
  if (const toml::node* files = root.get("files")) {
    auto t = files->as_table();
    if (!t) return std::unexpected(tr::invalid_type(*files, "a map"));
    for (const auto& [key, node] : *t) {
      auto e = read_entry(node);
      if (!e) return std::unexpected(e.error());
      map.files.emplace(std::string(key.str()), std::move(*e));
    }
  }
  auto ct = chunks->as_table();
  if (!ct) return std::unexpected(tr::invalid_type(*chunks, "a map"));
  for (const auto& [key, node] : *ct) {
    auto c = read_chunk(node);
    if (!c) return std::unexpected(c.error());
    map.chunks.emplace(std::string(key.str()), std::move(*c));
  }
  return map;
}

std::expected<void, std::string> ArchiveMap::validate() const {
  for (const auto& [path, entry] : files) {
    const std::string p = qv_base::quoted(path);
    if (entry.chunks.empty()) return std::unexpected("file " + p + " has an empty chunks list");
    if (entry.mode == FileMode::Batch) {
      if (!entry.final_sha256) return std::unexpected("file " + p + " has mode=batch without final_sha256");
      for (const auto& id : entry.chunks) {
        auto it = chunks.find(id);
        if (it == chunks.end()) return std::unexpected("file " + p + " references missing chunk " + qv_base::quoted(id));
        if (it->second.container == ChunkContainer::Tar) {
          return std::unexpected("file " + p + " has mode=batch but chunk " + qv_base::quoted(id) +
                                 " is container=tar; batch files can only reassemble raw-container chunks");
        }
      }
    } else {
      if (entry.chunks.size() != 1) {
        return std::unexpected("file " + p + " has mode=stream but " + std::to_string(entry.chunks.size()) +
                               " chunks; stream mode requires exactly 1 chunk");
      }
      if (entry.final_sha256) {
        return std::unexpected("file " + p +
                               " has mode=stream with final_sha256; final_sha256 is only valid for mode=batch");
      }
      if (!chunks.contains(entry.chunks.front())) {
        return std::unexpected("file " + p + " references missing chunk " + qv_base::quoted(entry.chunks.front()));
      }
    }
  }
  return {};
}

std::expected<void, std::string> ArchiveMap::check_names() const {
  for (const auto& [path, entry] : files) {
    if (leaves_folder(path)) return std::unexpected("unsafe file path " + qv_base::quoted(path));
    for (const auto& id : entry.chunks) {
      if (!qv_base::is_plain_file_name(id)) {
        return std::unexpected("file " + qv_base::quoted(path) + " names chunk id " + qv_base::quoted(id) + ", which is not a plain file name");
      }
    }
  }
  for (const auto& [id, meta] : chunks) {
    if (!qv_base::is_plain_file_name(id)) return std::unexpected("chunk id " + qv_base::quoted(id) + " is not a plain file name");
    for (const auto& path : meta.files) {
      if (leaves_folder(path)) {
        return std::unexpected("chunk " + qv_base::quoted(id) + " lists unsafe file path " + qv_base::quoted(path));
      }
    }
  }
  return {};
}

std::string ArchiveMap::to_toml() const {
  qv_base::TomlWriter w;
  w.key_uint("version", version);
  for (const auto& [path, e] : files) {
    w.table("files." + qv_base::toml_string(path));
    w.key_raw("chunks", string_list(e.chunks));
    w.key_string("mode", to_string(e.mode));
    if (e.final_sha256) w.key_string("final_sha256", *e.final_sha256);
    if (e.unix_mode) w.key_uint("unix_mode", *e.unix_mode);
  }
  if (chunks.empty()) w.table("chunks");
  for (const auto& [id, c] : chunks) {
    w.table("chunks." + qv_base::toml_string(id));
    if (c.offset != 0) w.key_uint("offset", c.offset);
    if (c.size_compressed != 0) w.key_uint("size_compressed", c.size_compressed);
    w.key_uint("size_decompressed", c.size_decompressed);
    w.key_string("sha256", c.sha256);
    w.key_raw("files", string_list(c.files));
    w.key_string("container", to_string(c.container));
  }
  return w.text();
}

}  // namespace qv_selfextract::header
