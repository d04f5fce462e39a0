/*
 * Sorts a chunk's tar entries into unpacked, passed over and refused. The filter asks the
 * package's file table first, and a hit there is final; other names go to the chunk's own list,
 * then, for folders, to the listed files below them, and last to the caller's test. It refers to
 * the map without copying it, so the map must outlive the filter.
 */
#include "qv_source/listed_entries.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

namespace qv_source {

namespace {

// Whether a key of `table` lies below `folder` ("a/b" for "a"): the keys are ordered, so one lookup.
template <class Table>
bool has_below(const Table& table, const std::string& folder) {
  const std::string lead = folder + "/";
  auto it = table.lower_bound(lead);
  return it != table.end() && it->first.starts_with(lead);
}

}  // namespace

std::string shortened_tar_name(const std::string& name) {
  constexpr size_t kTarName = 100;
  if (name.size() <= kTarName) return {};
  // The cut moves back while the first dropped byte continues a character: a two-byte character at
  // bytes 99 and 100 gives a cut of 99.
  size_t cut = kTarName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

EntryFilter entries_listed_for(const qv_selfextract::header::ArchiveMap& map, const std::string& id,
                               std::function<bool(const std::string&)> also) {
  // The chunk's own list and the folders above its names, made on the first entry that needs them.
  struct Own {
    std::unordered_set<std::string> files, folders;
  };
  // Shared, so copies of the filter use one list, built once.
  auto own = std::make_shared<std::optional<Own>>();
  auto own_list = [&map, id, own]() -> const Own& {
    if (!*own) {
      Own o;
      if (auto it = map.chunks.find(id); it != map.chunks.end()) {
        for (const auto& f : it->second.files) {
          o.files.insert(f);
          // For "a/b/c.txt" this adds "a" and "a/b".
          for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
            o.folders.insert(f.substr(0, slash));
        }
      }
      own->emplace(std::move(o));
    }
    return **own;
  };
  return [&map, id, also = std::move(also), own_list](const std::string& name, bool folder) {
    if (auto it = map.files.find(name); it != map.files.end()) {
      const auto& chunks = it->second.chunks;
      return std::find(chunks.begin(), chunks.end(), id) != chunks.end() ? EntryUse::unpack : EntryUse::skip;
    }
    const Own& listed = own_list();
    if (listed.files.count(name)) return EntryUse::unpack;
    if (folder && (listed.folders.count(name) || has_below(map.files, name))) return EntryUse::unpack;
    if (also && also(name)) return EntryUse::unpack;
    return EntryUse::refuse;
  };
}

}  // namespace qv_source
