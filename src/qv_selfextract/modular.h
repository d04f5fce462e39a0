#pragma once
// The package head file `<name>.run`: head bytes that are never read, then the metadata magic,
// its length and the TOML metadata, and a 17-byte footer at the very end that points back at
// the magic. The footer is found without scanning the head bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_selfextract::modular {

inline constexpr std::string_view kMetaMagic{"QVRUN\x00\x01\x00", 8};
inline constexpr std::string_view kFooterMagic{"QVRUNEND", 8};
inline constexpr uint8_t kFlagSingleContainer = 1;  // the older single-file format, refused
inline constexpr uint8_t kFlagModular = 2;
inline constexpr uint64_t kFooterSize = 17;
inline constexpr uint64_t kMetaLimit = 268435456;  // 256 MiB
// The most modules a package holds: a streamed install lists no more module folders on a share,
// so the packing tool writes no more.
inline constexpr std::size_t kMostModules = 1000;

struct AskedSetting {
  std::string plugin;
  std::string key;
  std::string kind;
  std::string default_value;  // key "default"
  std::string label_ru;
  std::string label_en;
};

struct RunInfoSection {
  std::string game_id;
  std::string game_name;
  std::string runtime;
  std::string version;
  std::map<std::string, std::vector<std::string>> scripts;
  std::vector<AskedSetting> settings;

  // A text that is blank after trimming counts as not given.
  std::optional<std::string> game_name_given() const;
  std::optional<std::string> runtime_given() const;
  std::optional<std::string> version_given() const;
};

struct ModulesSection {
  std::vector<std::string> expected;
};

struct ModularRunMeta {
  uint32_t schema_version = 0;
  RunInfoSection run;
  ModulesSection modules;
  std::map<std::string, std::vector<std::string>> tips;
  std::map<std::string, std::string> content;
  std::vector<std::string> pages;

  // Strict UTF-8, then TOML. Failure texts: "metadata is not valid UTF-8: {}" or
  // "failed to parse modular metadata TOML: {}".
  static std::expected<ModularRunMeta, std::string> from_bytes(std::string_view bytes);

  // The `content` entry under exactly this key.
  std::optional<std::string> text(std::string_view key) const;
  // The `tips` list under exactly this key, empty when there is none.
  std::vector<std::string> tips_for(std::string_view key) const;
};

struct ModularRunFile {
  std::filesystem::path path;  // as the caller passed it
  ModularRunMeta meta;

  // Format faults are IoKind::invalid_data; file-system errors pass with their own kinds.
  static qv_base::IoResult<ModularRunFile> open(const std::filesystem::path& path);
};

// The tips of a tips text file: one leading BOM dropped, split at LF (CR LF counts as one break),
// each line trimmed, empty lines dropped.
std::vector<std::string> parse_tips(std::string_view text);

// The bytes that follow the head bytes in a head file whose head bytes are `head_size` long:
// magic, length, metadata, footer (flag 2). The builder appends this to its launcher.
std::string head_trailer(uint64_t head_size, std::string_view meta_toml);

}  // namespace qv_selfextract::modular
