#pragma once
// A phase context over a package that is never read, for the runtime, prefix and plugin phases.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv_core/install/phase_context.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qv_phase_test {

class NoSource final : public qv_source::UnpackSource {
 public:
  const qv_selfextract::header::ArchiveMap& archive_map() const override { return map_; }
  qv_base::IoResult<std::string> decompress_chunk(const qv_source::ChunkId&) const override { return fail(); }
  qv_base::IoResult<void> extract_chunk_to(const qv_source::ChunkId&, const std::filesystem::path&) const override {
    return fail();
  }
  qv_base::IoResult<void> extract_chunk_keep(const qv_source::ChunkId&, const std::filesystem::path&) const override {
    return fail();
  }
  std::vector<qv_source::ChunkId> chunk_ids() const override { return {}; }
  uint64_t fetch_weight(const qv_source::ChunkId&) const override { return 0; }
  qv_base::IoResult<void> read_chunk_compressed(const qv_source::ChunkId&, const qv_source::ByteSink&) const override {
    return fail();
  }
  void set_chunk_verification(bool) override {}
  qv_source::ChunkOrigin chunk_origin(const qv_source::ChunkId&) const override { return {}; }
  qv_base::IoResult<void> decompress_chunk_streaming(const qv_source::ChunkId&, const qv_source::ByteSink&) const override {
    return fail();
  }
  qv_base::IoResult<void> extract_chunk_to_progress(const qv_source::ChunkId&, const std::filesystem::path&,
                                                    const qv_source::ProgressFn&) const override {
    return fail();
  }

 private:
  static std::unexpected<qv_base::IoError> fail() { return std::unexpected(qv_base::IoError::other("no package")); }
  qv_selfextract::header::ArchiveMap map_;
};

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
  std::vector<std::string> warnings;
  bool carries_prefix_archive = false;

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
        .progress = qv_core::install::ProgressSender([this](qv_core::install::InstallProgress e) { events.push_back(e); }),
        .cancel = nullptr,
        .asker = asker,
        .plugin_host = host,
        .settings = settings,
        .plugins = {},
        .clock = clock,
        .runner = runner,
        .carries_prefix_archive = carries_prefix_archive,
        .warnings = {},
        .sidecar_shortcuts = {},
        .appids = {}};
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
