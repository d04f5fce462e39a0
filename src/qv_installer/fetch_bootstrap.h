#pragma once
// --fetch-head: log in to the file share, download the head and module descriptions, then
// point --pack at the downloaded head and --fetch-token at the current token.
#include <expected>
#include <filesystem>
#include <memory>

#include "qv_base/paths.h"
#include "qv_installer/app_error.h"
#include "qv_installer/cli.h"
#include "qv_source/cache_folder.h"

namespace qv_installer {

// Holds the cache folder for the rest of the process, so the install that follows is the one run
// working in it.
std::expected<void, AppError> bootstrap_fetch_head(Cli& cli);

// The lock on a folder chunks are streamed into: INSTALLER_BUSY, naming it, while another run
// holds it.
std::expected<std::shared_ptr<qv_source::fetched::CacheLock>, AppError> hold_cache(const std::filesystem::path& folder);

// The cache folder --fetch-head uses without --cache: <data>/quorvex/cache/<last segment>.
std::filesystem::path default_head_cache(const std::string& fetch_path, const qv_base::UserEnv& env);

}  // namespace qv_installer
