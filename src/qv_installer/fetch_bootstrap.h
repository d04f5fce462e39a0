#pragma once
// --fetch-head: log in to the file share, download the head and module descriptions, then
// point --pack at the downloaded head and --fetch-token at the current token.
#include <expected>
#include <filesystem>

#include "qv_base/paths.h"
#include "qv_installer/app_error.h"
#include "qv_installer/cli.h"

namespace qv_installer {

std::expected<void, AppError> bootstrap_fetch_head(Cli& cli);

// The cache folder --fetch-head uses without --cache: <data>/quorvex/cache/<last segment>.
std::filesystem::path default_head_cache(const std::string& fetch_path, const qv_base::UserEnv& env);

}  // namespace qv_installer
