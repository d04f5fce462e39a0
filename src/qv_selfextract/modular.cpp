/*
 * Reads and writes the head of a modular package, whose end holds a magic, a length, the TOML
 * metadata, then a footer of offset, magic and flag. ModularRunFile::open works backwards from the
 * footer to the metadata block and passes its text to ModularRunMeta::from_bytes, which fills the
 * structs through the record tables. head_trailer writes the same layout, so the two must change
 * together. Numbers are stored lowest byte first.
 */
#include "qv_selfextract/modular.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "qv_base/fd.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_config/record.h"

namespace qv_selfextract::modular {

using qv_base::IoError;
using qv_base::IoResult;

namespace {

constexpr std::string_view kFlagOneText =
    "Unsupported package format. This installer requires alpha.13+ modular packages (footer flag=2). "
    "The .run you supplied is alpha.12 single-.qvpack (flag=1) \u2014 re-pack it with the current qv-cli "
    "(which defaults to modular).";

// The first invalid UTF-8 sequence, described the way the decoder reports it; none when valid.
std::optional<std::string> utf8_fault(std::string_view s) {
  const auto fault = qv_base::first_utf8_fault(s);
  if (!fault) return std::nullopt;
  const std::string at = " from index " + std::to_string(fault->at);
  if (fault->cut_short) return "incomplete utf-8 byte sequence" + at;
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes" + at;
}

// Blank text counts as not given, so callers of the *_given methods need to handle only one kind
// of absence.
std::optional<std::string> given(const std::string& s) {
  if (qv_base::is_blank(s)) return std::nullopt;
  return s;
}

namespace rec = qv_config::record;

// All six fields are required, so a setting lacking one makes the whole metadata fail to parse.
const rec::Record<AskedSetting>& setting_record() {
  static const rec::Record<AskedSetting> r("AskedSetting", {
                                                               rec::required("plugin", &AskedSetting::plugin),
                                                               rec::required("key", &AskedSetting::key),
                                                               rec::required("kind", &AskedSetting::kind),
                                                               rec::required("default", &AskedSetting::default_value),
                                                               rec::required("label_ru", &AskedSetting::label_ru),
                                                               rec::required("label_en", &AskedSetting::label_en),
                                                           });
  return r;
}

rec::Reader<std::vector<std::string>> strings() { return rec::read_string_list; }

// Only game_id must be present. A blank game_name, runtime or version is accepted here and turned
// into none by the *_given methods.
const rec::Record<RunInfoSection>& run_record() {
  static const rec::Record<RunInfoSection> r(
      "RunInfoSection",
      {
          rec::required("game_id", &RunInfoSection::game_id),
          rec::optional("game_name", &RunInfoSection::game_name),
          rec::optional("runtime", &RunInfoSection::runtime),
          rec::optional("version", &RunInfoSection::version),
          rec::optional("scripts", &RunInfoSection::scripts, rec::map_of(strings())),
          rec::optional("settings", &RunInfoSection::settings, rec::list_of(setting_record().reader())),
      });
  return r;
}

const rec::Record<ModulesSection>& modules_record() {
  static const rec::Record<ModulesSection> r("ModulesSection", {rec::required("expected", &ModulesSection::expected)});
  return r;
}

// schema_version must be present, but its value is not judged here.
const rec::Record<ModularRunMeta>& meta_record() {
  static const rec::Record<ModularRunMeta> r(
      "ModularRunMeta",
      {
          rec::required("schema_version", &ModularRunMeta::schema_version),
          rec::required("run", &ModularRunMeta::run, run_record().reader()),
          rec::required("modules", &ModularRunMeta::modules, modules_record().reader()),
          rec::optional("tips", &ModularRunMeta::tips, rec::map_of(strings())),
          rec::optional("content", &ModularRunMeta::content, rec::map_of<std::string>(rec::read_string)),
          rec::optional("pages", &ModularRunMeta::pages),
      });
  return r;
}

// The inverse of get_le64: 513 is written as 01 02 and six zero bytes.
void put_le64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t get_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::optional<std::string> RunInfoSection::game_name_given() const { return given(game_name); }
std::optional<std::string> RunInfoSection::runtime_given() const { return given(runtime); }
std::optional<std::string> RunInfoSection::version_given() const { return given(version); }

std::expected<ModularRunMeta, std::string> ModularRunMeta::from_bytes(std::string_view bytes) {
  // Invalid bytes are refused here, while the archive map replaces them. Checking before the parse
  // lets the error name the position of the first bad byte.
  if (auto fault = utf8_fault(bytes)) return std::unexpected("metadata is not valid UTF-8: " + *fault);
  auto meta = rec::read_document(bytes, meta_record());
  if (!meta) return std::unexpected("failed to parse modular metadata TOML: " + meta.error().message);
  return std::move(*meta);
}

// None means the key is missing; a key with an empty text gives an empty string.
std::optional<std::string> ModularRunMeta::text(std::string_view key) const {
  auto it = content.find(std::string(key));
  if (it == content.end()) return std::nullopt;
  return it->second;
}

// Returns a copy, and an empty list for an unknown key, so callers cannot tell that from a key
// without tips.
std::vector<std::string> ModularRunMeta::tips_for(std::string_view key) const {
  auto it = tips.find(std::string(key));
  return it == tips.end() ? std::vector<std::string>{} : it->second;
}

// Every length and offset taken from the file is checked against the real size before it is used
// to read or allocate. The descriptor closes on return; the result keeps only the path and the
// metadata.
IoResult<ModularRunFile> ModularRunFile::open(const std::filesystem::path& path) {
  const qv_base::UniqueFd fd = QV_TRY(qv_base::open_regular(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Must come before the footer read, where size - kFooterSize would wrap for a shorter file.
  if (size < kFooterSize) return std::unexpected(IoError::invalid_data("file too small to contain alpha.13 footer"));

  unsigned char footer[kFooterSize];
  QV_TRY(qv_base::read_exact_at(fd.get(), reinterpret_cast<char*>(footer), kFooterSize, size - kFooterSize));
  if (std::memcmp(footer + 8, kFooterMagic.data(), 8) != 0) {
    return std::unexpected(IoError::invalid_data("not a QuorVex package (no recognised footer magic)"));
  }
  const uint8_t flag = footer[16];
  // This known older flag gets its own text with advice; other unknown flags are reported by
  // number.
  if (flag == kFlagSingleContainer) return std::unexpected(IoError::invalid_data(std::string(kFlagOneText)));
  if (flag != kFlagModular) {
    return std::unexpected(IoError::invalid_data("unsupported package format flag " + std::to_string(flag)));
  }
  const uint64_t magic_at = get_le64(footer);
  // The first test keeps the subtraction in the second from wrapping. With a size of 1000, offsets
  // up to 984 leave room for the 16 bytes of magic and length.
  if (magic_at > size || size - magic_at < 16) {
    return std::unexpected(IoError::invalid_data("magic offset past end of file"));
  }
  unsigned char block[16];
  QV_TRY(qv_base::read_exact_at(fd.get(), reinterpret_cast<char*>(block), 16, magic_at));
  if (std::memcmp(block, kMetaMagic.data(), 8) != 0) {
    return std::unexpected(IoError::invalid_data("MAGIC mismatch at metadata offset"));
  }
  const uint64_t len = get_le64(block + 8);
  if (len > kMetaLimit) {
    return std::unexpected(IoError::invalid_data("modular metadata size " + std::to_string(len) + " exceeds limit " +
                                                 std::to_string(kMetaLimit)));
  }
  // Never allocate more than the file can still hold; a shorter file is an early end.
  const uint64_t left = size - magic_at - 16;
  if (len > left) {
    return std::unexpected(IoError{qv_base::IoKind::unexpected_eof, "failed to fill whole buffer", std::nullopt});
  }
  std::string text(len, '\0');
  QV_TRY(qv_base::read_exact_at(fd.get(), text.data(), len, magic_at + 16));
  auto meta = ModularRunMeta::from_bytes(text);
  if (!meta) return std::unexpected(IoError::invalid_data("bad modular metadata: " + meta.error()));
  return ModularRunFile{path, std::move(*meta)};
}

std::vector<std::string> parse_tips(std::string_view text) {
  // Drops a UTF-8 byte order mark, which would otherwise stay at the start of the first tip.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> out;
  // Each line is one tip, trimmed, and blank lines are skipped: "a", an empty line and " b " give
  // "a" and "b". The tips are copies, so text need not outlive the call.
  for (std::string_view line : qv_base::split_lines(text))
    if (std::string_view t = qv_base::trim(line); !t.empty()) out.emplace_back(t);
  return out;
}

// The result must be appended directly after exactly head_size bytes, since that count is stored
// as the offset of the metadata magic. For a head of 1000 bytes and 200 bytes of TOML, the magic
// lies at 1000, the length at 1008, the text at 1016 and the footer at 1216, for 1233 bytes in
// all. The TOML's size is not limited here, but open refuses more than kMetaLimit.
std::string head_trailer(uint64_t head_size, std::string_view meta_toml) {
  std::string out(kMetaMagic);
  put_le64(out, meta_toml.size());
  out.append(meta_toml);
  put_le64(out, head_size);
  out.append(kFooterMagic);
  out += static_cast<char>(kFlagModular);
  return out;
}

}  // namespace qv_selfextract::modular
