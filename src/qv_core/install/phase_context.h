#pragma once
// What every phase function receives: the package, the two input records, the pipeline's
// options and the state of the run that phases share (warnings, the archive map, the Steam
// phase's results). One context lives for one InstallPipeline::run, on the engine's thread.
//
// Rules for phase functions (run_<name>(PhaseContext&) -> CoreResult):
// - the engine sends the Stage event of a phase and makes the cancel checks; phases never do;
// - optional steps turn failures into warnings themselves (warn() / add_warning());
// - every path a phase writes, renames or removes comes from confined_join under the install
//   folder (or the Steam root / the prefix), never from plain joining of outside text.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/process.h"
#include "qv_core/host.h"
#include "qv_core/install/types.h"
#include "qv_core/install/words.h"
#include "qv_selfextract/header.h"
#include "qv_source/unpack_source.h"

namespace qv_core::plugin_runner::host {
class PluginHost;
}

namespace qv_core::install {

struct RunWrites;

struct PhaseContext {
  qv_source::UnpackSource& source;
  const GameInfo& game;
  const InstallTarget& target;
  ProgressSender progress;                                                // may be empty
  CancelFlag cancel;                                                      // may be null
  std::shared_ptr<Asker> asker;                                           // may be null
  std::shared_ptr<qv_core::plugin_runner::host::PluginHost> plugin_host;  // may be null
  std::map<std::string, std::string> settings;                            // asked settings for plugins and library
  std::vector<PipelinePlugin> plugins;                                    // outcomes decided before the install
  qv_base::Clock& clock;
  qv_base::CommandRunner& runner;

  // Set at Preflight: the package's joined archive map (valid as long as `source`) and whether
  // it carries a prefix archive.
  const qv_selfextract::header::ArchiveMap* archive_map = nullptr;
  bool carries_prefix_archive = false;

  // Every warning of the install, in the order raised; becomes InstallOutcome::warnings.
  std::vector<std::string> warnings;
  // Produced by the Steam phase: the shortcuts for the sidecar manifest and their app ids in
  // the same order. Both stay empty when nothing was registered.
  std::vector<ShortcutInfo> sidecar_shortcuts;
  std::vector<uint32_t> appids;
  // The machine the game is installed on: the Windows-only steps (desktop links, registry
  // import, redistributables) run only on Windows.
  host::Host host = host::Host::native();
  // What the runs of this install wrote, for a stop with the delete; none when not kept.
  RunWrites* writes = nullptr;

  // Russian texts unless the target's language is exactly "en".
  bool russian() const { return target.russian(); }
  std::string_view word(Word key) const { return install::word(key, russian()); }
  std::string word(Word key, qv_base::Fills values) const { return install::word(key, russian(), values); }
  bool cancel_requested() const { return cancel && cancel->load(); }
  void send(InstallProgress ev) const { progress.send(std::move(ev)); }
  void note(std::string text) const { progress.send(InstallProgress::Note{std::move(text)}); }
  // Appends to the warning list only (no event).
  void add_warning(std::string text) { warnings.push_back(std::move(text)); }
  // Appends to the warning list and sends a Warning event.
  void warn(std::string text) {
    warnings.push_back(text);
    progress.send(InstallProgress::Warning{std::move(text)});
  }
  // The pipeline's question service: Abort without an asker.
  Resolution ask(const Interruption& question) const { return install::ask(asker, question); }
  const qv_selfextract::header::ArchiveMap& map() const { return archive_map ? *archive_map : source.archive_map(); }
};

}  // namespace qv_core::install
