#pragma once
// The engine's entry point. A front end builds a pipeline with empty() and the with_* options,
// then calls run() once on its own thread:
//
//   auto [tx, rx] = ProgressChannel::make();
//   auto pipeline = InstallPipeline::empty()
//                       .with_chunk_verification(ChunkVerification::while_reading())
//                       .with_cancel(cancel)            // shared std::atomic<bool>
//                       .with_delete_on_cancel(remove)  // shared std::atomic<bool>
//                       .with_asker(asker);             // std::shared_ptr<Asker>
//   pipeline.start_steam = from_wizard;
//   auto outcome = pipeline.run(source, game, target, ProgressSender(std::move(tx)));
//
// The engine starts no thread and never ends the process; events go to the sender, questions
// to the asker (Abort without one), and the result is an InstallOutcome or a CoreError.
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/process.h"
#include "qv_core/install/phase_context.h"
#include "qv_core/install/types.h"
#include "qv_core/install/unpack.h"
#include "qv_core/install/written.h"
#include "qv_source/unpack_source.h"

namespace qv_core::install {

class InstallPipeline {
 public:
  static InstallPipeline empty();
  // As empty(), with plugin outcomes decided before the install.
  static InstallPipeline with_plugins(std::vector<PipelinePlugin> plugins);

  InstallPipeline with_chunk_verification(ChunkVerification verification) const;
  InstallPipeline with_cancel(CancelFlag cancel) const;
  InstallPipeline with_delete_on_cancel(CancelFlag delete_on_cancel) const;
  InstallPipeline with_asker(std::shared_ptr<Asker> asker) const;
  InstallPipeline with_plugin_host(std::shared_ptr<qv_core::plugin_runner::host::PluginHost> host,
                                   std::map<std::string, std::string> settings) const;
  // Seams: the clock of the ledger checkpoints and the progress throttle, the runner of child
  // processes, and the block writer of the unpack (tests put a full disk there).
  InstallPipeline with_clock(qv_base::Clock& clock) const;
  InstallPipeline with_command_runner(qv_base::CommandRunner& runner) const;
  InstallPipeline with_file_writer(WriteFn write) const;
  // The machine the game goes to; the real one unless a test says otherwise.
  InstallPipeline with_host(host::Host host) const;
  // Paths of the game folder (relative, "." the folder itself) at which nothing stood before the
  // caller wrote there for this install (the folder it made, the recipe it planted): the
  // install's own, for a stop with the delete in this run or a later one.
  InstallPipeline with_free_before(std::set<std::string> paths) const;

  // Start the Steam client after a successful install that added Steam shortcuts.
  bool start_steam = false;

  // Runs every phase; a cancelled install is swept when delete-on-cancel is set.
  std::expected<InstallOutcome, CoreError> run(qv_source::UnpackSource& source, const GameInfo& game,
                                               const InstallTarget& target, ProgressSender progress = {}) const;

  static Resolution ask(const std::shared_ptr<Asker>& asker, const Interruption& question);
  CoreResult run_plugins(PhaseContext& ctx, InstallPhase phase) const;

  // The Unpack phase's work after the modules to unpack are known (empty: every module).
  // With `checkpoints`, the resume ledger's last checkpoint is written there, so that what
  // follows the unpack does not wait for its sync.
  CoreResult verify_then_unpack(PhaseContext& ctx, const std::vector<std::string>& modules, const SkipPlan* plan,
                                const std::shared_ptr<resume::CheckpointWriter>& checkpoints = nullptr) const;
  // Removes what the runs of a cancelled install wrote: the chosen module folders its ledger names
  // as its staging, the ledger, every path among `candidates` and what the operations wrote that
  // `writes` counts as written by a run (remove_written), and the install folder when nothing
  // stood there before and it is left empty. What it could not remove is returned, each with
  // why; then the ledger stays, so that a later run can end the delete or carry the install on.
  static std::vector<std::string> sweep_cancelled(const InstallTarget& target,
                                                  const std::set<std::filesystem::path>& candidates,
                                                  const RunWrites& writes);
  // Every path this install may write, by name, staging and placed, with their folders (the
  // map's paths of the chosen modules, and with `written_in_place` those it counts in a chosen
  // module though they begin inside it), the install folder and its ledger folder.
  static std::set<std::filesystem::path> paths_to_write(const InstallTarget& target,
                                                        const qv_selfextract::header::ArchiveMap& map,
                                                        const WantedFiles* written_in_place = nullptr);

  const ChunkVerification& verification() const { return verification_; }

 private:
  std::expected<InstallOutcome, CoreError> run_phases(PhaseContext& ctx) const;
  CoreResult unpack_phase(PhaseContext& ctx, const std::shared_ptr<resume::CheckpointWriter>& checkpoints) const;

  ChunkVerification verification_ = ChunkVerification::verify_all();
  std::vector<PipelinePlugin> plugins_;
  std::map<std::string, std::string> settings_;
  CancelFlag cancel_;
  CancelFlag delete_on_cancel_;
  std::shared_ptr<Asker> asker_;
  std::shared_ptr<qv_core::plugin_runner::host::PluginHost> plugin_host_;
  qv_base::Clock* clock_ = nullptr;
  qv_base::CommandRunner* runner_ = nullptr;
  host::Host host_ = host::Host::native();
  WriteFn write_;
  std::set<std::string> free_before_;
};

// Whether a map path names a prefix archive: "prefix.tar.gz" at the top, inside one folder, or
// inside a ".prefix" folder within one folder (leading "./" ignored).
bool is_prefix_archive(std::string_view path);
bool carries_prefix_archive(const qv_selfextract::header::ArchiveMap& map);

}  // namespace qv_core::install
