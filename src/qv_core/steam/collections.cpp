/*
 * Edits the user collections that a profile keeps in one JSON array on disk. Adding and removing
 * follow the same path: load the whole array, find the entry by collection name, change it, and
 * save the whole array back. A collection is itself JSON text inside its entry's "value" string,
 * so find_named hands out a parsed copy, and a change to it reaches the document only through
 * touch, which must come before save. When adding finds no such collection, a new entry is made
 * with an id hashed from the time and the process id.
 */
#include "qv_core/steam/collections.h"

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "qv_base/json_read.h"
#include "qv_base/read_file.h"
#include "qv_base/try.h"
#include "qv_core/steam/fsutil.h"

namespace qv_core::steam::collections {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only entries whose key starts with this count as user collections, and new keys are built from
// it.
constexpr std::string_view kPrefix = "user-collections.";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `b` must be from 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Appends the low `bytes` bytes of `v`, lowest first, whatever the machine's byte order: 0x0102 in
// 4 bytes gives 02 01 00 00. `bytes` may be at most 16, the width of `v`.
void append_le(std::string& s, unsigned __int128 v, int bytes) {
  for (int k = 0; k < bytes; ++k) s += static_cast<char>(static_cast<unsigned char>((v >> (8 * k)) & 0xFF));
}

}  // namespace

// One round for each 8-byte block and three at the end, which is the 1-3 in the name.
std::uint64_t siphash13(std::string_view m) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const size_t n = m.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    // The cast to unsigned char matters: a negative char would be sign-extended and set all the
    // higher bits of the word.
    for (int k = 0; k < 8; ++k) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(m[i + k])) << (8 * k);
    v3 ^= w;
    round();
    v0 ^= w;
  }
  // The last word holds the 0 to 7 leftover bytes from the bottom up and the length modulo 256 in
  // its top byte. For 20 bytes that is two full blocks, then 4 bytes in the low half and 20 on
  // top. It is mixed in even when no bytes are left over.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (size_t k = 0; i + k < n; ++k)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(m[i + k])) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Hashes 20 bytes, the time in 16 and the process id in 4, and spends the hash six bits a
// character. The same time and process id give the same id.
std::string new_collection_id(std::uint64_t unix_nanos, std::uint32_t pid) {
  std::string input;
  append_le(input, unix_nanos, 16);
  append_le(input, pid, 4);
  std::uint64_t h = siphash13(input);
  std::string id = "uc-";
  for (int c = 0; c < 14; ++c) {
    id += kAlphabet[h % 64];
    h >>= 6;
    // Fourteen characters need 84 bits and the hash has 64. Ten use 60 bits, the eleventh takes
    // the last four and leaves zero, so the input grows by 8 zero bytes to 28 and is hashed again.
    // High bits that are zero bring this about sooner.
    if (h == 0) {
      input.append(8, '\0');
      h = siphash13(input);
    }
  }
  return id;
}

namespace {

using Result = std::expected<void, CoreError>;

fs::path file_of(const fs::path& profile) {
  return profile / "config" / "cloudstorage" / "cloud-storage-namespace-1.json";
}

// The profile's array; an empty one when the file does not exist.
std::expected<json, CoreError> load(const fs::path& profile) {
  const fs::path file = file_of(profile);
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return json::array();
  auto text = qv_base::read_text_file(file);
  if (!text) return std::unexpected(CoreError::io(text.error()));
  // Text that does not parse, or is not an array, is an error and not an empty list, so callers
  // stop before save and the file keeps its content.
  const std::string corrupt = "corrupt cloud-storage-namespace-1.json in " + profile.string() + ": ";
  auto parsed = qv_base::parse_json(*text);
  if (!parsed) return std::unexpected(CoreError::other(corrupt + parsed.error()));
  if (!parsed->is_array())
    return std::unexpected(CoreError::other(corrupt + "expected a JSON array, found " + parsed->type_name()));
  return std::move(*parsed);
}

// The first user collection of that name: its entry object, and the collection parsed from its value.
std::pair<json*, json> find_named(json& doc, std::string_view name) {
  for (auto& el : doc) {
    // An entry is a pair of key and object. Anything of another shape is passed over but stays in
    // the document, and so is written back by save.
    if (!el.is_array() || el.size() != 2 || !el[1].is_object()) continue;
    json& obj = el[1];
    auto key = obj.find("key");
    if (key == obj.end() || !key->is_string() || !key->get<std::string>().starts_with(kPrefix)) continue;
    // An entry without a string value counts as an empty collection, and a missing name as "", so
    // such an entry matches only an empty `name`.
    json parsed = json::object();
    auto value = obj.find("value");
    if (value != obj.end() && value->is_string()) {
      auto read = qv_base::parse_json(value->get<std::string>());
      if (!read) continue;
      parsed = std::move(*read);
      if (!parsed.is_object()) continue;
    }
    auto n = parsed.find("name");
    const std::string have = n != parsed.end() && n->is_string() ? n->get<std::string>() : std::string();
    if (have != name) continue;
    // The pointer leads into `doc`: adding elements to the array may invalidate it. The collection
    // beside it is a separate copy.
    return {&obj, std::move(parsed)};
  }
  return {nullptr, json()};
}

// Writes the whole document. Serializing can throw on a string that is not valid UTF-8, and it
// comes before replace_file, so the old file is still whole then.
Result save(const fs::path& profile, const json& doc) {
  if (auto made = detail::make_folders(file_of(profile).parent_path()); !made)
    return std::unexpected(CoreError::io(made.error()));
  std::string out;
  try {
    out = doc.dump(2);
  } catch (const json::exception& e) {
    return std::unexpected(CoreError::other(std::string("json serialize: ") + e.what()));
  }
  if (auto w = detail::replace_file(file_of(profile), out); !w) return std::unexpected(CoreError::io(w.error()));
  return {};
}

// Whole seconds, rounded down; a clock before the epoch gives 0, never a negative number.
std::int64_t seconds_now(std::chrono::nanoseconds since) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? secs : 0;
}

// Puts a changed collection back into its entry as text and stamps it. The version is the seconds
// modulo 10000 without padding: 1700012345 gives "2345", 1700010007 gives "7".
void touch(json& entry, const json& collection, std::int64_t now) {
  entry["value"] = collection.dump();
  entry["timestamp"] = now;
  entry["version"] = std::to_string(now % 10000);
}

}  // namespace

Result add_to_collection(const fs::path& profile, std::string_view name, std::uint32_t appid,
                         const qv_base::Clock& clock) {
  json doc = QV_TRY(load(profile));
  // The clock is read once, so the timestamp and the new id come from the same moment.
  const auto since = clock.now().time_since_epoch();
  const std::int64_t now = seconds_now(since);
  const json app = appid;
  auto [entry, collection] = find_named(doc, name);
  try {
    if (entry) {
      if (!collection.contains("added")) collection["added"] = json::array();
      json& added = collection["added"];
      // An app already listed is not added twice, but the entry is still stamped and the file
      // saved.
      if (added.is_array() && std::find(added.begin(), added.end(), app) == added.end()) added.push_back(app);
      touch(*entry, collection, now);
    } else {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
      // A time before the epoch becomes 0, as a negative count would wrap to a huge one in the
      // cast.
      const std::string id =
          new_collection_id(ns > 0 ? static_cast<std::uint64_t>(ns) : 0, static_cast<std::uint32_t>(::getpid()));
      json made = {{"added", json::array({app})}, {"id", id}, {"name", std::string(name)}, {"removed", json::array()}};
      const std::string key = std::string(kPrefix) + id;
      json obj = {{"key", key}, {"timestamp", now}, {"value", made.dump()}, {"version", std::to_string(now % 10000)}};
      // Stored in the shape find_named looks for: the key stands both in front and inside the
      // object, and the collection is text.
      doc.push_back(json::array({key, obj}));
    }
  } catch (const json::exception& e) {
    return std::unexpected(CoreError::other(std::string("json serialize: ") + e.what()));
  }
  return save(profile, doc);
}

// Returns false without writing when there is no such collection, no added list, or no such app in
// it, so the file and its timestamp stay as they were.
std::expected<bool, CoreError> remove_from_collection(const fs::path& profile, std::string_view name,
                                                      std::uint32_t appid, const qv_base::Clock& clock) {
  json doc = QV_TRY(load(profile));
  auto [entry, collection] = find_named(doc, name);
  if (!entry) return false;
  auto added = collection.find("added");
  if (added == collection.end() || !added->is_array()) return false;
  const json app = appid;
  const auto before = added->size();
  // Drops every occurrence: 10 taken from [10, 20, 10] leaves [20]. A collection that becomes
  // empty is kept.
  added->erase(std::remove(added->begin(), added->end(), app), added->end());
  if (added->size() == before) return false;
  try {
    touch(*entry, collection, seconds_now(clock.now().time_since_epoch()));
  } catch (const json::exception& e) {
    return std::unexpected(CoreError::other(std::string("json serialize: ") + e.what()));
  }
  QV_TRY(save(profile, doc));
  return true;
}

}  // namespace qv_core::steam::collections
