/*
 * Prepares an install whose package lies on a file share. It checks the flags, settles on a token,
 * locks the cache folder, downloads the package head into it and rewrites the parsed options, so
 * the code after it sees an ordinary local package and a usable token. Each step returns its own
 * error, and the options are changed only once the download has succeeded.
 */
#include "qv_installer/fetch_bootstrap.h"

#include <cstdlib>

#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_installer/events.h"
#include "qv_installer/package_helpers.h"
#include "qv_source/fetched.h"

namespace qv_installer {
namespace fs = std::filesystem;
using qv_core::output::ErrorCode;

// Slashes at both ends go first, so "/games/demo/" becomes "games/demo" and then "demo". A path
// that is empty or all slashes has no last segment and gets the cache folder itself.
fs::path default_head_cache(const std::string& fetch_path, const qv_base::UserEnv& env) {
  std::string_view p = fetch_path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p = p.substr(slash + 1);
  fs::path base = qv_base::user_data_dir(env) / "cache";
  return p.empty() ? base : base / std::string(p);
}

std::expected<std::shared_ptr<qv_source::fetched::CacheLock>, AppError> hold_cache(const fs::path& folder) {
  auto held = qv_source::fetched::CacheLock::hold(folder);
  if (held) return *held;
  // A folder in use gets its own error code, so callers can tell it from a real I/O failure.
  if (qv_source::fetched::CacheLock::busy(held.error()))
    return std::unexpected(AppError::of(held.error().display(), ErrorCode::InstallerBusy));
  return std::unexpected(AppError::of("папка загрузок: " + held.error().display(), ErrorCode::IoError));
}

std::expected<void, AppError> bootstrap_fetch_head(Cli& cli) {
  namespace fetched = qv_source::fetched;
  if (!cli.fetch_url || !cli.fetch_path)
    return std::unexpected(
        AppError::of("--fetch-head нужен вместе с --fetch-url и --fetch-path", ErrorCode::InvalidFlags));
  auto kind = fetched::SourceKind::from_cli(cli.fetch_style);
  const char* pass_env = std::getenv("QV_FETCH_PASS");
  // A password that is not valid UTF-8 counts as absent.
  std::string pass = pass_env && qv_base::is_valid_utf8(pass_env) ? pass_env : "";
  bool have_user = cli.fetch_user && !cli.fetch_user->empty();

  std::string token;
  if (cli.fetch_token && !cli.fetch_token->empty()) {
    token = *cli.fetch_token;
  } else {
    // Without a ready token a login is needed: a user, a password and a source that is not a
    // Catalog.
    if (!have_user || kind == fetched::SourceKind::Catalog || pass.empty()) {
      return std::unexpected(AppError::of(
          "--fetch-head: нужен --fetch-token или --fetch-user с паролем в QV_FETCH_PASS", ErrorCode::InvalidFlags));
    }
    auto taken = fetched::take_token(*cli.fetch_url, *cli.fetch_user, pass);
    if (!taken) return std::unexpected(AppError::of("раздача: " + taken.error().display(), ErrorCode::IoError));
    token = *taken;
  }

  // More than 8 streams are cut to 8.
  auto access = fetched::Access::fresh(*cli.fetch_url, *cli.fetch_path, token, kind)
                    .with_streams(static_cast<unsigned>(std::min<size_t>(cli.fetch_streams, 8)));
  // Renewal is possible only with a user and password, even when the token came ready-made.
  if (have_user && !pass.empty()) access = access.with_renewal({*cli.fetch_user, pass});

  fs::path cache = cli.cache ? *cli.cache : default_head_cache(*cli.fetch_path, qv_base::UserEnv::from_process());
  static std::shared_ptr<qv_source::fetched::CacheLock> held_for_the_run;
  // Taken before the download starts, so a folder that is in use ends the call before anything is
  // fetched into it.
  held_for_the_run = QV_TRY(hold_cache(cache));
  bool events = cli.events;
  if (events) print_progress_line("head", "step", "Качаю установщик");
  std::vector<qv_source::DiscoveryWarning> left;
  auto head = fetched::download_head(
      access, *cli.fetch_head, cache,
      [events](uint64_t done, uint64_t total, const std::string& name) {
        print_head_download_progress(events, done, total, name);
      },
      &left);
  if (!head) return std::unexpected(AppError::of("голова пакета: " + head.error().display(), ErrorCode::IoError));
  for (auto& l : left) cli.left_in_cache.emplace_back(std::move(l.path), std::move(l.message));
  // Read back from the access object, since a renewal may have replaced the token during the
  // download.
  cli.fetch_token = access.token();
  cli.pack = *head;
  return {};
}

}  // namespace qv_installer
