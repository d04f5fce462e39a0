#pragma once
// Writing a modular package: module folders (module.toml, chunks/<id>.zst, manifest.toml) and
// the package head file (head bytes, metadata block, footer).
#include <filesystem>
#include <utility>

#include "qv_selfextract/modular.h"
#include "qv_selfextract/pack.h"
#include "qv_selfextract/pack_head.h"

namespace qv_selfextract::modular {

// Each replaces one field wholesale and returns the metadata.
ModularRunMeta with_pages(ModularRunMeta meta, std::vector<std::string> pages);
ModularRunMeta with_content(ModularRunMeta meta, std::map<std::string, std::string> content);
ModularRunMeta with_tips(ModularRunMeta meta, std::map<std::string, std::vector<std::string>> tips);
ModularRunMeta with_scripts(ModularRunMeta meta, std::map<std::string, std::vector<std::string>> scripts);
ModularRunMeta with_settings(ModularRunMeta meta, std::vector<AskedSetting> settings);

// The metadata's TOML text; empty optional fields are left out.
std::string meta_to_toml(const ModularRunMeta& meta);

// Head bytes (script + installer, or raw bytes), then the metadata block and the footer.
qv_base::IoResult<void> assemble_with_head(const ModularRunMeta& meta, const container::Head& head,
                                           std::string_view script, const std::filesystem::path& out);
// A head that is also a shell script starting the installer on itself.
qv_base::IoResult<void> assemble_run_modular(const ModularRunMeta& meta, std::vector<uint8_t> installer,
                                             const std::filesystem::path& out);

struct FolderCounts {
  uint64_t chunk_files = 0;
  uint64_t chunk_bytes = 0;
  bool operator==(const FolderCounts&) const = default;
};

qv_base::IoResult<FolderCounts> write_module_folder(const std::filesystem::path& folder,
                                                    const std::filesystem::path& module_toml,
                                                    const pack::ChunkSet& chunks);
// Chunks the files straight into the folder, writing each chunk as soon as it is made. A manifest
// past the installer's TOML limits is not written: invalid input naming the file count and the limit.
pack::PackResult<FolderCounts> build_module_folder(const std::filesystem::path& folder,
                                                   const std::filesystem::path& module_toml,
                                                   const std::vector<pack::FileEntry>& files,
                                                   const pack::SmartChunkOptions& options);

}  // namespace qv_selfextract::modular
