/*
 * Settles, before the unpack, whether the compatibility tool a game wants is on disk and what
 * happens when it is not. run_runtime_check compares the wanted name with the installed tools and
 * with those the package carries. With somebody to ask, it repeats question and disk check until
 * the tool is there or an answer ends the loop. Unattended, it calls fetch_from_steam only when
 * Steam lacks the tool and needs_tool_now finds a reason. Asking the client merely starts a
 * download, so fetch_from_steam then watches the disk, through a clock and an installer function
 * that callers can replace.
 */
#include "qv_core/install/phase_runtime.h"

#include <algorithm>

#include "qv_base/log.h"
#include "qv_core/proton/proton.h"
#include "qv_core/steam/app.h"
#include "qv_core/steam/cef.h"

namespace fs = std::filesystem;

namespace qv_core::install {
namespace {

using proton::Situation;
using Kind = proton::Situation::Kind;

auto logger() { return qv_base::log::get("qv_core::install"); }

constexpr auto kPoll = std::chrono::seconds(2);
constexpr auto kStatusEvery = std::chrono::seconds(30);
// Measured from the accepted request, not from the last progress, so a download that is still
// moving is given up too.
constexpr auto kGiveUp = std::chrono::seconds(900);

void runtime_note(const ProgressSender& progress, std::string text) {
  logger()->info("[runtime] {}", text);
  progress.send(InstallProgress::Note{std::move(text)});
}

CoreError steam_did_not_install(bool ru, std::string_view wanted) {
  return CoreError::proton_unavailable(word(Word::runtime_steam_did_not_install, ru, {{"runtime", wanted}}));
}

// Whether an unattended install needs the tool now rather than at the game's first start.
bool needs_tool_now(const PhaseContext& ctx) {
  const auto& game = ctx.game;
  const auto& target = ctx.target;
  // The tests below run from specific to general, and the first that holds decides. A game with
  // one shortcut, registry files only for a module that was not chosen, no prefix archive and no
  // prefix operation gives false.
  if (game.shortcuts.empty()) return false;
  for (const auto& [module, files] : game.reg_files)
    if (!files.empty() && std::find(target.modules.begin(), target.modules.end(), module) != target.modules.end())
      return true;
  if (ctx.carries_prefix_archive) return true;
  if (std::any_of(target.operations.begin(), target.operations.end(),
                  [](const auto& op) { return op.where == qv_config::module::OperationRoot::prefix; }))
    return true;
  return game.shortcuts.size() >= 2;
}

}  // namespace

InstallAppFn client_install_app() {
  return [](std::uint32_t appid) -> std::expected<void, std::string> {
    auto r = steam::cef::install_app(appid);
    if (!r) return std::unexpected(r.error().display());
    return {};
  };
}

// Success means the tool was seen on disk. An unknown tool name, a refused request and a timeout
// all give the same error text; only a cancel is told apart.
CoreResult fetch_from_steam(const CancelFlag& cancel, std::string_view wanted, const fs::path& steam_root, bool ru,
                            const ProgressSender& progress, qv_base::Clock& clock, const InstallAppFn& install_app) {
  const auto appid = proton::steam_appid(wanted);
  if (!appid) return std::unexpected(steam_did_not_install(ru, wanted));
  if (auto r = install_app(*appid); !r) {
    logger()->warn("[runtime] the debugger did not start the install: {}", r.error());
    return std::unexpected(steam_did_not_install(ru, wanted));
  }
  runtime_note(progress, word(Word::runtime_steam_installing, ru, {{"runtime", wanted}}));
  // Monotonic time keeps the limit right when the system clock is changed during a long download.
  const auto start = clock.monotonic();
  auto last_poll = start;
  while (clock.monotonic() - start < kGiveUp) {
    // The flag may be null. It is read before the disk, so a cancel wins over a tool that has just
    // appeared, and it takes effect within about one poll.
    if (cancel && cancel->load()) return std::unexpected(CoreError::cancelled());
    if (proton::find_installed(wanted, steam_root)) {
      runtime_note(progress, word(Word::runtime_steam_installed, ru, {{"runtime", wanted}}));
      return {};
    }
    const auto now = clock.monotonic();
    if (now - last_poll >= kStatusEvery) {
      // Despite its name this marks the last status look, not the last disk poll. It moves on even
      // when no percentage is sent, so the state is not read again on every 2 s pass.
      last_poll = now;
      const auto state = steam::app::state(steam_root, *appid);
      // The size can still be 0 while a download is listed; the test keeps the division below from
      // dividing by zero.
      if (const auto* d = std::get_if<steam::app::Downloading>(&state); d && d->to_download != 0) {
        // Whole percent, rounded down: 300 of 1200 gives 25, and 1199 of 1200 gives 99.
        const auto percent = d->downloaded * 100 / d->to_download;
        runtime_note(progress, word(Word::runtime_steam_downloading, ru,
                                    {{"runtime", wanted}, {"percent", std::to_string(percent)}}));
      }
    }
    clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kPoll));
  }
  return std::unexpected(steam_did_not_install(ru, wanted));
}

CoreResult run_runtime_check(PhaseContext& ctx) {
  const auto& target = ctx.target;
  if (!target.steam_root) return {};
  // An override wins over the game's own runtime. Text that does not parse is treated like a
  // native runtime: nothing to check.
  const std::string text = target.runtime_override ? *target.runtime_override : ctx.game.runtime;
  const auto parsed = qv_config::game::Runtime::parse(text);
  if (!parsed || parsed->is_native()) return {};
  const std::string wanted = proton::normalize_name(parsed->name).value_or(parsed->name);
  const fs::path& root = *target.steam_root;
  const bool carried = !target.carried_runtimes.empty();

  auto installed = proton::list_installed(root);
  Situation s = proton::situation(wanted, carried, installed);
  logger()->info("[runtime] {}: {}", wanted, s.debug_text());
  if (s.kind() == Kind::Ready) return {};
  if (s.kind() == Kind::WillInstall) {
    runtime_note(ctx.progress, wanted + " будет установлен из пакета");
    return {};
  }

  // Unattended, a missing tool does not stop the install unless the fetch is tried and fails;
  // otherwise the warning in the log is all that happens.
  if (!ctx.asker) {
    logger()->warn("[runtime] {}: {}, nobody to ask", wanted, s.debug_text());
    if (s.kind() == Kind::SteamMissing && needs_tool_now(ctx))
      return fetch_from_steam(ctx.cancel, wanted, root, ctx.russian(), ctx.progress, ctx.clock);
    return {};
  }

  for (;;) {
    // Read again on every pass, so that a tool installed while the question was open is found
    // after Retry.
    installed = proton::list_installed(root);
    s = proton::situation(wanted, carried, installed);
    if (s.kind() == Kind::Ready || s.kind() == Kind::WillInstall) {
      logger()->info("[runtime] {}: {}", wanted, s.debug_text());
      return {};
    }
    const Resolution answer = ctx.ask(Interruption::RuntimeMissing{wanted, installed, s});
    switch (answer.kind) {
      case Resolution::Kind::Retry:
        continue;
      case Resolution::Kind::Alternative:
        ctx.warn("рантайм " + wanted + " не найден — установка продолжится без него");
        return {};
      case Resolution::Kind::Use: {
        std::string note = "рантайм заменён на " + answer.value + " (сборка просила " + wanted + ")";
        logger()->info("[runtime] {}", note);
        ctx.add_warning(note);
        ctx.note(std::move(note));
        return {};
      }
      // The one answer that ends the install.
      case Resolution::Kind::Abort:
        return std::unexpected(CoreError::proton_unavailable(ctx.word(Word::runtime_nowhere, {{"runtime", wanted}})));
    }
  }
}

// Does no work of its own and cannot fail; it only logs why a game laid over a Steam app skips the
// step.
CoreResult run_proton_acquire(PhaseContext& ctx) {
  if (ctx.target.over_steam_app) {
    logger()->info(
        "[phase] proton_acquire, prefix_setup — skipped: Steam game {} has its own runtime and prefix (ADR 0031)",
        *ctx.target.over_steam_app);
  }
  return {};
}

}  // namespace qv_core::install
