/*
 * Branches on the host: where desktop links can be written, it installs the requested
 * redistributables and then places the game's links; elsewhere it does neither and warns about the
 * redistributables asked for. The first path hands the context's warnings list to both steps, and
 * neither step's outcome changes the default result returned.
 */
#include "qv_core/install/phase_windows.h"

#include <algorithm>

#include "qv_base/log.h"
#include "qv_core/desktop_shortcuts.h"
#include "qv_core/host.h"
#include "qv_core/redist.h"

namespace qv_core::install {

void windows_dependencies(qv_base::CommandRunner& runner, const InstallTarget& target,
                          std::vector<std::string>& warnings, const ProgressSender& progress) {
  std::function<void(std::string)> note;
  // Holds `progress` by reference, so the callback must not outlive this call. Without a sender
  // `note` stays an empty function.
  if (progress) note = [&progress](std::string text) { progress.send(InstallProgress::Note{std::move(text)}); };
  depot::install_requested(runner, target.install_dir, target.depots, warnings, note);
}

void desktop_shortcuts(const GameInfo& game, const std::filesystem::path& install_dir,
                       std::vector<std::string>& warnings) {
  place_desktop_links(host::Host::desktop(), {game.name, game.exe, game.subpath, &game.shortcuts}, install_dir,
                      warnings);
}

namespace {

// Off Windows the redistributables asked for with --depots are listed as not installed.
void redistributables_skipped(PhaseContext& ctx) {
  const auto& asked = ctx.target.depots;
  if (asked.empty()) return;
  const bool all = std::find(asked.begin(), asked.end(), "all") != asked.end();
  // Walks what is found beside the game, not the request: asking for "a" and "b" with only "a"
  // present gives one warning, and "b" passes silently.
  for (const auto& d : depot::beside_game(ctx.target.install_dir))
    if (all || std::find(asked.begin(), asked.end(), d.name) != asked.end())
      ctx.warn(d.title +
               (ctx.russian() ? ": не установлен — это не Windows" : ": not installed: this is not a Windows host"));
}

}  // namespace

CoreResult run_windows_branch(PhaseContext& ctx) {
  if (!writes_desktop_links(ctx.host)) {
    qv_base::log::get("qv_core::install")
        ->info("[phase] not a Windows host: no redistributables and no desktop shortcuts");
    redistributables_skipped(ctx);
    return {};
  }
  windows_dependencies(ctx.runner, ctx.target, ctx.warnings, ctx.progress);
  desktop_shortcuts(ctx.game, ctx.target.install_dir, ctx.warnings);
  return {};
}

}  // namespace qv_core::install
