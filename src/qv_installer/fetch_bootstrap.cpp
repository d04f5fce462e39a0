#include "qv_installer/fetch_bootstrap.h"

namespace qv_installer {
namespace fs = std::filesystem;

fs::path default_head_cache(const std::string& fetch_path, const qv_base::UserEnv& env) {
  std::string_view p = fetch_path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p = p.substr(slash + 1);
  fs::path base = qv_base::user_data_dir(env) / "cache";
  return p.empty() ? base : base / std::string(p);
}

std::expected<void, AppError> bootstrap_fetch_head(Cli& cli) {
  using qv_core::output::ErrorCode;
  if (!cli.fetch_url || !cli.fetch_path)
    return std::unexpected(AppError::of("--fetch-head нужен вместе с --fetch-url и --fetch-path", ErrorCode::InvalidFlags));
  return std::unexpected(AppError::of("раздача: file share support is not part of this build yet", ErrorCode::IoError));
}

}  // namespace qv_installer
