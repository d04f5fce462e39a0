#pragma once
// A phase context over a package that is never read, for the runtime, prefix and plugin phases.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "no_source.h"
#include "qv_core/install/phase_context.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qv_phase_test {

using qv_core_test::NoSource;

// One install's inputs and what the phases sent.
struct Phase {
  qv_test::TempDir dir;
  NoSource source;
  qv_test::FakeClock clock;
  qv_test::RecordingRunner runner;
  qv_core::install::GameInfo game;
  qv_core::install::InstallTarget target;
  std::shared_ptr<qv_core::install::Asker> asker;
  std::shared_ptr<qv_core::plugin_runner::host::PluginHost> host;
  std::map<std::string, std::string> settings;
  std::vector<qv_core::install::InstallProgress> events;
  // The run's stop flag, and what sees each event as it is sent (on the engine's thread).
  qv_core::install::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::function<void(const qv_core::install::InstallProgress&)> watch;
  std::vector<std::string> warnings;
  bool carries_prefix_archive = false;
  // The registry road is Windows-only; these tests exercise it on a stand-in Windows machine.
  qv_core::host::Host machine{qv_core::host::Host::Windows};

  Phase() {
    target.install_dir = dir / "game";
    target.language = "en";
    std::filesystem::create_directories(target.install_dir);
  }

  template <class F>
  qv_core::install::CoreResult run(F&& phase_fn) {
    qv_core::install::PhaseContext ctx{
        .source = source,
        .game = game,
        .target = target,
        .progress = qv_core::install::ProgressSender([this](qv_core::install::InstallProgress e) {
          if (watch) watch(e);
          events.push_back(e);
        }),
        .cancel = cancel,
        .asker = asker,
        .plugin_host = host,
        .settings = settings,
        .plugins = {},
        .clock = clock,
        .runner = runner,
        .carries_prefix_archive = carries_prefix_archive,
        .warnings = {},
        .sidecar_shortcuts = {},
        .appids = {},
        .host = machine};
    auto r = phase_fn(ctx);
    warnings = ctx.warnings;
    return r;
  }

  template <class T>
  std::vector<T> sent() const {
    std::vector<T> out;
    for (const auto& e : events)
      if (const auto* v = e.get_if<T>()) out.push_back(*v);
    return out;
  }
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const auto& n : sent<qv_core::install::InstallProgress::Note>()) out.push_back(n.text);
    return out;
  }
};

}  // namespace qv_phase_test
