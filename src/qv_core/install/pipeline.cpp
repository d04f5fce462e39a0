#include "qv_core/install/pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_base/write_behind.h"
#include "qv_core/install/phase_plugins.h"
#include "qv_core/install/phase_prefix.h"
#include "qv_core/install/phase_records.h"
#include "qv_core/install/phase_runtime.h"
#include "qv_core/install/phase_steam.h"
#include "qv_core/install/phase_windows.h"
#include "qv_core/install/placed.h"
#include "qv_core/install/progress.h"
#include "qv_core/install/staging.h"
#include "qv_core/preflight.h"
#include "qv_core/resume.h"
#include "qv_source/verify.h"

namespace qv_core::install {

namespace fs = std::filesystem;
using qv_selfextract::header::ArchiveMap;
using qv_selfextract::header::ChunkContainer;
using qv_selfextract::header::FileMode;
using qv_source::verify::VerifyError;
using qv_source::verify::VerifyPlan;

namespace {

CorruptPackage corrupt_from(const VerifyError& e) {
  CorruptPackage c;
  c.display = e.display();
  c.chunk = e.chunk;
  if (e.kind == VerifyError::Kind::Mismatch) {
    c.expected = e.expected;
    c.actual = e.actual;
  }
  c.cause = e.io;
  return c;
}

auto logger() { return qv_base::log::get("qv_core::install"); }

using qv_base::contains;
using qv_base::join;

// A full disk names the folder as well as the file it could not write.
qv_base::IoError disk_full(const qv_base::IoError& e, const fs::path& install_dir) {
  qv_base::IoError full = e;
  full.message = "the disk of " + qv_base::utf8_lossy(install_dir.string()) + " is full: " + e.message;
  return full;
}

// A damaged package keeps the unpack's own text (with the read error as its typed cause); a
// failing disk or folder is an I/O error naming the path, so callers tell the two apart.
CoreError unpack_error(std::string_view prefix, const qv_base::IoError& e, const fs::path& install_dir) {
  if (e.kind == qv_base::IoKind::invalid_data) return CoreError::other(std::string(prefix) + e.message, e);
  if (e.is_out_of_space()) return CoreError(disk_full(e, install_dir));
  return CoreError(e);
}

// Puts the data of the files written so far on the disk before the ledger counts them. The
// unpack has started their disk writes as it went, so this mostly waits for the last few MiB.
// Settling on every path lets go of the written files, so later steps may run them. Once a
// file's close failed, no later checkpoint counts anything: the unpack ends on it.
bool sync_folder(const fs::path& dir) {
  const qv_base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool ok = fd && ::syncfs(fd.get()) == 0;
  const bool closed = qv_base::settle_writebacks().has_value();
  return ok && closed;
}

}  // namespace

bool is_prefix_archive(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.back() != "prefix.tar.gz") return false;
  return parts.size() == 1 || parts.size() == 2 || (parts.size() == 3 && parts[1] == ".prefix");
}

bool carries_prefix_archive(const ArchiveMap& map) {
  for (const auto& [path, entry] : map.files)
    if (is_prefix_archive(path)) return true;
  for (const auto& [id, meta] : map.chunks)
    for (const auto& f : meta.files)
      if (is_prefix_archive(f)) return true;
  return false;
}

// ---- building ----

InstallPipeline InstallPipeline::empty() { return InstallPipeline(); }

InstallPipeline InstallPipeline::with_plugins(std::vector<PipelinePlugin> plugins) {
  InstallPipeline p;
  p.plugins_ = std::move(plugins);
  return p;
}

InstallPipeline InstallPipeline::with_chunk_verification(ChunkVerification verification) const {
  InstallPipeline p = *this;
  p.verification_ = std::move(verification);
  return p;
}
InstallPipeline InstallPipeline::with_cancel(CancelFlag cancel) const {
  InstallPipeline p = *this;
  p.cancel_ = std::move(cancel);
  return p;
}
InstallPipeline InstallPipeline::with_delete_on_cancel(CancelFlag delete_on_cancel) const {
  InstallPipeline p = *this;
  p.delete_on_cancel_ = std::move(delete_on_cancel);
  return p;
}
InstallPipeline InstallPipeline::with_asker(std::shared_ptr<Asker> asker) const {
  InstallPipeline p = *this;
  p.asker_ = std::move(asker);
  return p;
}
InstallPipeline InstallPipeline::with_plugin_host(std::shared_ptr<qv_core::plugin_runner::host::PluginHost> host,
                                                  std::map<std::string, std::string> settings) const {
  InstallPipeline p = *this;
  p.plugin_host_ = std::move(host);
  p.settings_ = std::move(settings);
  return p;
}
InstallPipeline InstallPipeline::with_clock(qv_base::Clock& clock) const {
  InstallPipeline p = *this;
  p.clock_ = &clock;
  return p;
}
InstallPipeline InstallPipeline::with_command_runner(qv_base::CommandRunner& runner) const {
  InstallPipeline p = *this;
  p.runner_ = &runner;
  return p;
}
InstallPipeline InstallPipeline::with_host(host::Host host) const {
  InstallPipeline p = *this;
  p.host_ = host;
  return p;
}
InstallPipeline InstallPipeline::with_free_before(std::set<std::string> paths) const {
  InstallPipeline p = *this;
  p.free_before_ = std::move(paths);
  return p;
}
InstallPipeline InstallPipeline::with_file_writer(WriteFn write) const {
  InstallPipeline p = *this;
  p.write_ = std::move(write);
  return p;
}

Resolution InstallPipeline::ask(const std::shared_ptr<Asker>& asker, const Interruption& question) {
  return install::ask(asker, question);
}

CoreResult InstallPipeline::run_plugins(PhaseContext& ctx, InstallPhase phase) const {
  return install::run_plugins(ctx, phase);
}

// ---- running ----

namespace {

// A module counts as installed only while every file the map gives it stands at its place, of
// its recorded size; one that lacks a file is written again. An older map lists no files.
InstallTarget installed_on_disk(const InstallTarget& given, const ArchiveMap& map) {
  InstallTarget target = given;
  if (map.files.empty()) return target;
  qv_base::ConfinedJoin join(given.install_dir);
  std::erase_if(target.installed, [&](const std::string& id) {
    if (contains(target.carried_runtimes, id)) return false;  // its content lives outside the folder
    const std::string prefix = id + "/";
    std::vector<std::string> files;
    for (auto it = map.files.lower_bound(prefix); it != map.files.end() && it->first.starts_with(prefix); ++it)
      files.push_back(it->first);
    if (recorded_sizes_in_place(map, files, [&](std::string_view p) -> std::optional<uint64_t> {
          const auto rel = placed_relative(given, p);
          return rel ? regular_size_at(join, *rel) : std::nullopt;
        }))
      return false;
    logger()->warn("[unpack] {} is not whole on disk: written again", id);
    return true;
  });
  return target;
}

}  // namespace

std::expected<InstallOutcome, CoreError> InstallPipeline::run(qv_source::UnpackSource& source, const GameInfo& game,
                                                              const InstallTarget& given,
                                                              ProgressSender progress) const {
  static qv_base::SystemCommandRunner system_runner;
  const InstallTarget target = installed_on_disk(given, source.archive_map());
  PhaseContext ctx{
      .source = source,
      .game = game,
      .target = target,
      .progress = std::move(progress),
      .cancel = cancel_,
      .asker = asker_,
      .plugin_host = plugin_host_,
      .settings = settings_,
      .plugins = plugins_,
      .clock = clock_ ? *clock_ : qv_base::system_clock(),
      .runner = runner_ ? *runner_ : static_cast<qv_base::CommandRunner&>(system_runner),
      .archive_map = nullptr,
      .carries_prefix_archive = false,
      .warnings = {},
      .sidecar_shortcuts = {},
      .appids = {},
      .host = host_,
  };
  // Where nothing stands yet of what this install writes, joined with what the earlier runs of
  // the same unfinished install found so: a sweep after a stop takes what stands there then.
  const ArchiveMap& map = source.archive_map();
  RunWrites writes;
  writes.game_id = game.id;
  writes.package = resume::package_digest(source.chunk_ids());
  for (const auto& id : source.chunk_ids())
    if (std::string m = source.chunk_origin(id).module; !contains(writes.package_modules, m))
      writes.package_modules.push_back(std::move(m));
  if (auto recorded = recorded_fresh(target.install_dir, game.id, writes.package)) writes.fresh = std::move(*recorded);
  writes.fresh.insert(free_before_.begin(), free_before_.end());
  // Recorded: what this run writes. Taken by a delete: what the package may write, whichever of
  // its modules a run chose, as an earlier run of this install may have chosen others.
  FreeFinder free(target.install_dir, writes.fresh);
  const WantedFiles chosen(source, target.modules);
  each_path_to_write(target, map, &chosen, [&](std::string_view rel) { free.look(rel); });
  InstallTarget every = target;
  if (!every.modules.empty())
    for (const auto& m : writes.package_modules)
      if (!contains(every.modules, m)) every.modules.push_back(m);
  const WantedFiles in_place(source, every.modules);
  // A copy an earlier run staged of a module this one left out waits as well: what stands at its
  // place was not placed.
  if (delete_on_cancel_) writes.spared = waiting_to_be_placed(every, map, writes.fresh);
  ctx.writes = &writes;
  auto result = run_phases(ctx);
  if (!result && result.error().kind() == CoreError::Kind::Cancelled && delete_on_cancel_ &&
      delete_on_cancel_->load()) {
    for (const auto& left : sweep_cancelled(target, paths_to_write(every, map, &in_place), writes))
      ctx.send(InstallProgress::Warning{ctx.word(Word::delete_left, {{"what", left}}), true});
  }
  return result;
}

std::expected<InstallOutcome, CoreError> InstallPipeline::run_phases(PhaseContext& ctx) const {
  const InstallTarget& target = ctx.target;
  auto stage = [&](InstallPhase phase) { ctx.send(InstallProgress::Stage{phase}); };
  auto cancel_check = [&]() -> CoreResult {
    if (ctx.cancel_requested()) return std::unexpected(CoreError::cancelled());
    return {};
  };

  QV_TRY(cancel_check());
  stage(InstallPhase::Preflight);
  ctx.archive_map = &ctx.source.archive_map();
  ctx.carries_prefix_archive = carries_prefix_archive(*ctx.archive_map);
  // What stands where the modules are unpacked is looked at before anything is written.
  QV_TRY(check_map_paths(*ctx.archive_map, target.operations));
  QV_TRY(check_records_folder(target.install_dir));
  QV_TRY(clear_stale_staging(ctx.source, ctx.game.id, target));
  QV_TRY(run_runtime_check(ctx));
  stage(InstallPhase::PreInstallPlugins);
  QV_TRY(run_plugins(ctx, InstallPhase::PreInstallPlugins));
  // The unpack's last checkpoint is written while placement goes on; no plugin runs before it is.
  const auto checkpoints = std::make_shared<resume::CheckpointWriter>();
  if (ctx.writes) ctx.writes->checkpoints = checkpoints;
  QV_TRY(unpack_phase(ctx, checkpoints));
  PlacedFiles placed_before;
  QV_TRY(run_post_unpack(ctx, &placed_before));
  checkpoints->wait();
  stage(InstallPhase::PostUnpackPlugins);
  QV_TRY(run_plugins(ctx, InstallPhase::PostUnpackPlugins));
  QV_TRY(cancel_check());
  stage(InstallPhase::ProtonAcquire);
  QV_TRY(run_proton_acquire(ctx));
  QV_TRY(cancel_check());
  stage(InstallPhase::PrefixSetup);
  QV_TRY(run_prefix_setup(ctx));
  QV_TRY(cancel_check());
  stage(InstallPhase::PostPrefixSetupPlugins);
  QV_TRY(run_registry_import(ctx));
  QV_TRY(run_plugins(ctx, InstallPhase::PostPrefixSetupPlugins));
  QV_TRY(cancel_check());
  // From here on the install runs to its end or to an error.
  stage(InstallPhase::SteamIntegration);
  if (target.steam_root && target.steam_integration) {
    QV_TRY(run_steam_integration(ctx));
  } else {
    QV_TRY(run_windows_branch(ctx));
  }
  stage(InstallPhase::PostSteamIntegrationPlugins);
  QV_TRY(run_plugins(ctx, InstallPhase::PostSteamIntegrationPlugins));
  stage(InstallPhase::SidecarWrite);
  QV_TRY(run_sidecar_write(ctx));
  QV_TRY(record_placed(ctx, &placed_before));
  stage(InstallPhase::PostAllPlugins);
  QV_TRY(run_plugins(ctx, InstallPhase::PostAllPlugins));
  run_start_steam(ctx, start_steam);
  flush_to_disk(ctx.russian(), ctx.progress);
  if (ctx.writes)
    for (const auto& left :
         remove_left_out_staging(target, ctx.game.id, ctx.writes->package, ctx.writes->package_modules))
      ctx.warn(ctx.word(Word::staging_left, {{"what", left}}));
  resume::Ledger::clear(target.install_dir);
  InstallOutcome outcome{ctx.game.id, target.install_dir, target.modules, ctx.appids, ctx.warnings};
  stage(InstallPhase::Done);
  ctx.send(InstallProgress::Finished{outcome});
  return outcome;
}

CoreResult InstallPipeline::unpack_phase(PhaseContext& ctx,
                                         const std::shared_ptr<resume::CheckpointWriter>& checkpoints) const {
  const InstallTarget& target = ctx.target;
  ctx.send(InstallProgress::Stage{InstallPhase::Unpack});
  std::error_code ec;
  fs::create_directories(target.install_dir, ec);
  if (ec) return std::unexpected(CoreError(qv_base::IoError::from_errno(ec.value(), target.install_dir.string())));

  std::vector<std::string> modules;
  for (const auto& m : target.modules)
    if (!contains(target.installed, m)) modules.push_back(m);
  const bool nothing = !target.modules.empty() && modules.empty();

  if (!target.installed.empty()) {
    logger()->info("[unpack] skipping {} already-installed module(s)", target.installed.size());
    ctx.note(ctx.word(Word::unpack_skipped_installed, {{"modules", join(target.installed, ", ")}}));
  }
  if (nothing) {
    logger()->info("[unpack] nothing to write: every chosen module is already installed");
    ctx.note(std::string(ctx.word(Word::unpack_nothing_to_do)));
    return {};
  }
  std::optional<SkipPlan> plan;
  const bool pattern = std::any_of(target.operations.begin(), target.operations.end(),
                                   [](const auto& op) { return op.target.find_first_of("*?") != std::string::npos; });
  if (!target.installed_chunks.empty() && !pattern) plan = SkipPlan::for_target(target);
  return verify_then_unpack(ctx, modules, plan ? &*plan : nullptr, checkpoints);
}

namespace {

// What the unpack writes: by the file map or (older maps) chunk by chunk, how many bytes, and
// which chunks' downloads weigh in the progress.
struct UnpackRoad {
  bool file_map = false;
  std::vector<std::string> all_ids;
  uint64_t write_total = 0;
  std::vector<std::string> weight_ids;
};

UnpackRoad plan_road(const qv_source::UnpackSource& source, const std::vector<std::string>& modules) {
  const ArchiveMap& map = source.archive_map();
  UnpackRoad road;
  road.file_map = map.version > 2 && !map.files.empty();
  road.all_ids = source.chunk_ids();
  if (!road.file_map) {
    for (const auto& id : road.all_ids)
      if (auto it = map.chunks.find(id); it != map.chunks.end()) road.write_total += it->second.size_decompressed;
    road.weight_ids = road.all_ids;
    return road;
  }
  std::set<std::string> seen_tar;
  const WantedFiles is_wanted(source, modules);
  for (const auto& [path, entry] : map.files) {
    if (!is_wanted(path, entry)) continue;
    for (const auto& c : entry.chunks) road.weight_ids.push_back(c);
    if (entry.mode == FileMode::Batch) {
      for (const auto& c : entry.chunks)
        if (auto it = map.chunks.find(c); it != map.chunks.end()) road.write_total += it->second.size_decompressed;
      continue;
    }
    if (entry.chunks.empty()) continue;
    auto it = map.chunks.find(entry.chunks.front());
    if (it == map.chunks.end()) continue;
    if (it->second.container == ChunkContainer::Raw || seen_tar.insert(it->first).second)
      road.write_total += it->second.size_decompressed;
  }
  return road;
}

// Sets the per-chunk check on the source and returns the chunks to verify before the unpack.
VerifyPlan plan_verification(qv_source::UnpackSource& source, const ChunkVerification& verification,
                             const std::vector<std::string>& modules) {
  source.set_chunk_verification(verification.kind != ChunkVerification::Kind::SkipVerify);
  VerifyPlan vplan;
  if (verification.kind == ChunkVerification::Kind::VerifyAll) vplan = VerifyPlan::of_modules(source, modules);
  if (verification.kind == ChunkVerification::Kind::VerifyAllExcept)
    vplan = VerifyPlan::skipping(source, verification.except);
  return vplan;
}

// The tally over the verify pass, the writes and the downloads of the road's chunks.
std::shared_ptr<Tally> make_tally(const PhaseContext& ctx, const UnpackRoad& road, uint64_t verify_bytes) {
  std::map<std::string, uint64_t> weights;
  uint64_t weight_sum = 0;
  for (const auto& id : road.weight_ids) {
    if (weights.count(id)) continue;
    const uint64_t w = ctx.source.fetch_weight(id);
    if (w == 0) continue;
    weights.emplace(id, w);
    weight_sum += w;
  }
  return std::make_shared<Tally>(ctx.progress, std::move(weights), verify_bytes + road.write_total + weight_sum);
}

// The resume ledger: the one in the folder when it describes this package, a new one otherwise.
std::expected<resume::Ledger, CoreError> open_ledger(const PhaseContext& ctx, const UnpackRoad& road) {
  const fs::path& install_dir = ctx.target.install_dir;
  const std::string digest = resume::package_digest(road.all_ids);
  std::optional<resume::Ledger> read = resume::Ledger::read(install_dir);
  const bool resumed = read && read->matches(ctx.game.id, digest);
  if (resumed) {
    const std::string size = preflight::format_bytes(read->bytes());
    logger()->info("[resume] continuing: {} entr(ies), {} already written", read->done().size(), size);
    ctx.note(ctx.word(Word::unpack_resumed, {{"size", size}}));
  } else if (read && !read->package().empty()) {
    // The front end plants a ledger without a package before the engine runs: that one is the
    // start of this install, not another package's.
    logger()->info("[resume] a ledger is here but describes another package");
  }
  resume::Ledger ledger =
      resumed ? std::move(*read) : resume::Ledger::new_ledger(install_dir, ctx.game.id, digest, road.write_total);
  ledger.set_clock(&ctx.clock);
  ledger.set_before_checkpoint([install_dir] { return sync_folder(install_dir); });
  // The ledger names the module folders before the unpack makes them, so a later install of
  // the game knows them for this one's wherever this one is cut short.
  std::set<std::string> staging = ledger.staging();
  staging.merge(staging_folders(ctx.map(), ctx.target));
  // What this install found free where it writes, recorded before it writes there.
  const bool fresh_grew = ctx.writes && ledger.fresh() != ctx.writes->fresh;
  if (fresh_grew) ledger.set_fresh(ctx.writes->fresh);
  if (staging != ledger.staging() || !resumed || fresh_grew) {
    ledger.set_staging(std::move(staging));
    // On the disk before anything is written: it is what tells a later run that this one
    // touched the folder, however this one ends.
    if (auto saved = ledger.save(); !saved) return std::unexpected(CoreError(saved.error()));
  }
  // The folders made now, and known again later by what the ledger records of them: a folder of
  // a module's name that the ledger names is only this run's when it is the one this run made.
  auto made = make_staging(ledger, install_dir, staging_folders(ctx.map(), ctx.target));
  if (!made) return std::unexpected(CoreError(made.error()));
  if (*made)
    if (auto saved = ledger.save(); !saved) return std::unexpected(CoreError(saved.error()));
  return ledger;
}

// Verification of every chunk before anything is written; a corrupt chunk is asked about and
// the whole pass runs again on Retry.
CoreResult verify_first(const PhaseContext& ctx, const VerifyPlan& vplan, ByteMeter& meter, Tally& tally) {
  const size_t n = vplan.entries.size();
  while (true) {
    logger()->info("[phase] unpack — verifying {} chunk(s), {} byte(s)", n, vplan.total_bytes);
    ctx.send(InstallProgress::Stage{InstallPhase::Verify});
    const std::string psize = preflight::format_bytes(vplan.total_bytes);
    ctx.note(ctx.word(Word::verify_start, {{"n", std::to_string(n)}, {"size", psize}}));
    size_t checked = 0;
    auto result = qv_source::verify::verify_plan_watching(
        ctx.source, vplan, [&](uint64_t b) { meter.add(b); },
        [&](const std::string& id) {
          ++checked;
          tally.credit(id, kWholeChunk);
          const std::string pos = std::to_string(checked) + "/" + std::to_string(n);
          ctx.note(ctx.word(Word::verify_chunk, {{"chunk", id8(id)}, {"pos", pos}}));
        },
        ctx.cancel);
    if (result) {
      const auto [verified, hashed] = *result;
      logger()->info("[phase] unpack — {} chunk(s) verified, {} byte(s) hashed", verified, hashed);
      if (vplan.total_bytes > hashed) meter.add(vplan.total_bytes - hashed);
      const std::string k = std::to_string(verified);
      ctx.note(ctx.word(Word::verify_done, {{"n", k}}));
      return {};
    }
    const VerifyError& f = result.error();
    if (f.kind == VerifyError::Kind::Cancelled) return std::unexpected(CoreError::cancelled());
    ctx.send(InstallProgress::Error{f.display(), "PACK_CORRUPT"});
    Interruption::ChunkCorrupt question{f.chunk, {}, {}};
    if (f.kind == VerifyError::Kind::Mismatch) {
      question.expected = f.expected;
      question.actual = f.actual;
    }
    const Resolution answer = ctx.ask(Interruption(question));
    if (answer.kind != Resolution::Kind::Retry) return std::unexpected(CoreError::pack_corrupt(corrupt_from(f)));
    meter.reset();
  }
}

// The unpack by the file map; a full disk is asked about and the unpack runs again on Retry.
CoreResult unpack_by_file_map(const PhaseContext& ctx, const FileUnpack& job, uint64_t write_total) {
  const fs::path& install_dir = ctx.target.install_dir;
  while (true) {
    auto r = unpack_files(job);
    if (r) return {};
    const qv_base::IoError& e = r.error();
    if (e.kind == qv_base::IoKind::interrupted) return std::unexpected(CoreError::cancelled());
    if (!e.is_out_of_space()) return std::unexpected(unpack_error("unpack failed: ", e, install_dir));
    // The disk writes started for the files so far hold copies of their descriptors: let go of
    // them, so the figure is that of a settled disk and a file the retry removes frees its space.
    // A close among them that failed ends the unpack once it is done.
    (void)qv_base::settle_writebacks();
    uint64_t free = 0;
    if (auto space = preflight::check_disk_space_with_margin(install_dir, 0, 1.1)) free = space->available;
    const uint64_t needed = write_total > job.meter.counted() ? write_total - job.meter.counted() : 0;
    const Resolution answer = ctx.ask(Interruption(Interruption::OutOfSpace{install_dir, free, needed}));
    switch (answer.kind) {
      case Resolution::Kind::Retry:
        job.meter.reset();
        continue;
      case Resolution::Kind::Alternative:
        return std::unexpected(CoreError::pick_another_medium());
      case Resolution::Kind::Use:
      case Resolution::Kind::Abort:
        // Nobody to ask, or the user gave up on the disk: the full disk is the install's failure.
        return std::unexpected(CoreError(disk_full(e, install_dir)));
    }
  }
}

// Older maps without files: every chunk unpacked whole, in order.
CoreResult extract_every_chunk(const PhaseContext& ctx, const std::vector<std::string>& ids, ByteMeter& meter,
                               Tally& tally) {
  const ArchiveMap& map = ctx.source.archive_map();
  for (const auto& id : ids) {
    if (ctx.cancel_requested()) return std::unexpected(CoreError::cancelled());
    if (auto r = ctx.source.extract_chunk_to(id, ctx.target.install_dir); !r) {
      return std::unexpected(unpack_error("chunk extract failed: ", r.error(), ctx.target.install_dir));
    }
    tally.credit(id, kWholeChunk);
    auto it = map.chunks.find(id);
    meter.add(it == map.chunks.end() ? 0 : it->second.size_decompressed);
  }
  return {};
}

}  // namespace

CoreResult InstallPipeline::verify_then_unpack(PhaseContext& ctx, const std::vector<std::string>& modules,
                                               const SkipPlan* plan,
                                               const std::shared_ptr<resume::CheckpointWriter>& checkpoints) const {
  // What failed before is an earlier run's: its requests are settled first.
  (void)qv_base::settle_writebacks();
  qv_base::forget_writeback_failures();
  const VerifyPlan vplan = plan_verification(ctx.source, verification_, modules);
  const UnpackRoad road = plan_road(ctx.source, modules);
  auto tally = make_tally(ctx, road, vplan.total_bytes);
  ByteMeter meter(tally, ctx.progress, ctx.clock);
  resume::Ledger ledger = QV_TRY(open_ledger(ctx, road));
  if (!vplan.entries.empty()) QV_TRY(verify_first(ctx, vplan, meter, *tally));
  if (road.file_map) {
    QV_TRY(unpack_by_file_map(ctx,
                              {.source = ctx.source,
                               .install_dir = ctx.target.install_dir,
                               .meter = meter,
                               .ledger = ledger,
                               .cancel = ctx.cancel,
                               .modules = modules,
                               .russian = ctx.russian(),
                               .plan = plan,
                               .write = write_},
                              road.write_total));
  } else {
    QV_TRY(extract_every_chunk(ctx, road.all_ids, meter, *tally));
  }
  // The copies of the written files' descriptors are closed as the kernel answers their disk
  // writes: a failed one is a file whose data may not be whole.
  if (auto settled = qv_base::settle_writebacks(); !settled)
    return std::unexpected(unpack_error("unpack failed: ", settled.error(), ctx.target.install_dir));
  meter.close();
  // The last checkpoint is written while the install goes on (a run killed meanwhile carries on
  // from the one before); its sync lets go of the written files too, but later steps may run
  // them before it is done.
  if (checkpoints && ledger.unsaved() != 0) {
    ledger.set_writer(checkpoints);
    ledger.checkpoint();
    (void)qv_base::settle_writebacks();  // every close was checked just above
  }
  return {};
}

std::set<fs::path> InstallPipeline::paths_to_write(const InstallTarget& target, const ArchiveMap& map,
                                                   const WantedFiles* written_in_place) {
  std::set<fs::path> out;
  const fs::path root = target.install_dir.lexically_normal();
  // The folder itself and the ledger's folder go too when this install made them and left them empty.
  out.insert(root);
  each_path_to_write(target, map, written_in_place, [&](std::string_view rel) {
    for (fs::path p = (root / rel).lexically_normal(); p != root && p.has_relative_path(); p = p.parent_path())
      if (!out.insert(p).second) break;
  });
  return out;
}

std::vector<std::string> InstallPipeline::sweep_cancelled(const InstallTarget& target,
                                                          const std::set<fs::path>& candidates,
                                                          const RunWrites& writes) {
  const fs::path& root = target.install_dir;
  bool removed = false;
  std::vector<std::string> failures;
  // What the operations may have written, looked at while their sources still stand.
  std::set<fs::path> written = candidates;
  written.insert(writes.outputs.begin(), writes.outputs.end());
  written.merge(operation_outputs(root, target.operations));
  // Only the staging the ledger names is this install's: a folder of a module's name that no run
  // of it unpacked into (an installed module's) is the user's. A module an earlier run chose and
  // this one did not counts too.
  const auto ledger = resume::Ledger::read(root);
  std::vector<std::string> modules = target.modules;
  modules.insert(modules.end(), writes.package_modules.begin(), writes.package_modules.end());
  const std::vector<fs::path> staging = ledger ? own_staging(root, *ledger, modules) : std::vector<fs::path>{};
  begin_delete(root, writes);
  for (const auto& at : staging) {
    auto folder = qv_base::confined_join(root, at.filename().string());
    if (!folder) continue;
    // The install looked at this folder before it began: it was free, or its own staging.
    if (auto r = qv_base::owned::remove_tree(*folder, root)) {
      logger()->info("[cancel] removed {}", folder->string());
      removed = true;
    } else {
      logger()->warn("[cancel] could not remove {}: {}", folder->string(), r.error().display());
      failures.push_back(r.error().display());  // the folder module's errors name their path
    }
  }
  // Placement has moved the modules' files out of their folders, and the operations wrote
  // theirs: they go wherever they lie, when a run of this install put them there.
  std::set<std::string> spared = writes.spared;
  spared.merge(moved_from_users(root, target.operations, writes.fresh));
  if (const auto gone = remove_written(root, written, writes.fresh, spared, &failures); !gone.empty()) {
    logger()->info("[cancel] removed {} placed file(s)", gone.size());
    removed = true;
  }
  forget_placed(root, writes.fresh);
  // Last: a sweep cut short, or one that could not take everything, leaves the ledger, and with
  // it what a later run needs to end it.
  if (!failures.empty()) {
    logger()->warn("[cancel] {} path(s) could not be removed: the ledger stays for a later run", failures.size());
    return failures;
  }
  resume::Ledger::clear(root);
  if (removed) {
    (void)qv_base::owned::remove_empty_folder(root / ".quorvex");  // the ledger was all it held
    if (covered(writes.fresh, ".")) (void)qv_base::owned::remove_empty_folder(root);
  } else {
    logger()->info("[cancel] nothing of ours left to remove");
  }
  return failures;
}

}  // namespace qv_core::install
