/*
 * Plays a fixed sequence of stages, messages and byte counts into a progress channel, pausing on
 * the clock it is given. run sets the order, and Script bundles the channel, the cancel flag and
 * the clock. The two byte counters belong to run, so unpacking starts from zero after a verify
 * pass.
 */
#include "qv_installer/wizard/demo_install.h"

#include <algorithm>
#include <chrono>

namespace qv_installer::demo_install {
namespace {

using namespace std::chrono_literals;
using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;

constexpr auto kTick = 100ms;
constexpr uint64_t kMiB = 1'048'576;

struct Segment {
  const char* text;
  uint64_t rate_mib;  // per second
  std::chrono::milliseconds duration;
};

// These segments send about 5.06 of the 7.4 billion bytes; the loop after them in run covers the
// rest.
constexpr Segment kSegments[] = {
    {"Content/Paks — быстрый кусок", 220, 9000ms},
    {"мелкие файлы, скорость упала", 18, 7000ms},
    {"и тут всё встало", 0, 6000ms},
    {"снова поехало", 340, 8000ms},
};

// Holds references only, so it must not outlive the arguments of run.
class Script {
 public:
  Script(const qv_core::install::ProgressChannel::Sender& tx, const qv_core::install::CancelFlag& cancel,
         qv_base::Clock& clock)
      : tx_(tx), cancel_(cancel), clock_(clock) {}

  void stage(InstallPhase p) const { tx_.send(InstallProgress::Stage{p}); }
  void warn(const char* text) const { tx_.send(InstallProgress::Warning{text}); }
  void bytes(uint64_t done) const { tx_.send(InstallProgress::Bytes{done, kTotal}); }
  void sleep(std::chrono::milliseconds d) const { clock_.sleep(d); }
  // A null flag means the run cannot be cancelled.
  bool cancelled() const { return cancel_ && cancel_->load(); }
  // One tick: false when the run was cancelled before it.
  bool tick(uint64_t& counter, uint64_t step) const {
    if (cancelled()) return false;
    sleep(kTick);
    // A zero step uses up the time but sends no event, which is how the stall shows.
    if (step == 0) return true;
    // The cap keeps the last step from passing the total.
    counter = std::min(kTotal, counter + step);
    bytes(counter);
    return true;
  }

 private:
  const qv_core::install::ProgressChannel::Sender& tx_;
  const qv_core::install::CancelFlag& cancel_;
  qv_base::Clock& clock_;
};

}  // namespace

std::expected<void, std::string> run(const qv_core::install::ProgressChannel::Sender& progress,
                                     const qv_core::install::CancelFlag& cancel, bool fail, bool verify,
                                     qv_base::Clock& clock) {
  Script s(progress, cancel, clock);
  s.stage(InstallPhase::Preflight);
  s.warn("Проверка места и Steam — понарошку");
  s.sleep(1200ms);
  if (s.cancelled()) return {};

  if (verify) {
    s.warn("Проверка архивов — сверяем sha256 каждого куска");
    uint64_t verified = 0;
    // 100 ticks of 74,000,000 bytes make exactly kTotal in ten seconds, so these numbers must
    // change together.
    for (int i = 0; i < 100; ++i)
      if (!s.tick(verified, 74'000'000)) return {};
    s.warn("Все куски совпали с записанными цифрами");
    s.sleep(600ms);
  }

  s.stage(InstallPhase::Unpack);
  uint64_t unpacked = 0;
  for (const auto& seg : kSegments) {
    s.warn(seg.text);
    // Rounds to the nearest tick: 9000 ms gives (9000 + 50) / 100 = 90.
    const auto ticks = (seg.duration + kTick / 2) / kTick;
    // The 10 is the number of ticks in a second and must follow kTick. At 18 MiB/s a step is
    // 1,887,436 bytes, the fraction dropped.
    const uint64_t step = seg.rate_mib * kMiB / 10;
    for (int64_t i = 0; i < ticks; ++i)
      if (!s.tick(unpacked, step)) return {};
  }
  // About 2.34 billion bytes remain, which takes nine ticks, the last one cut at the total.
  while (unpacked < kTotal)
    if (!s.tick(unpacked, 260 * kMiB)) return {};

  // The failure reaches the receiver only as an event, after the full byte count; the return value
  // is still success.
  if (fail) {
    progress.send(InstallProgress::Error{"Не удалось создать префикс: Proton 11 не найден", "PROTON_UNAVAILABLE"});
    return {};
  }
  s.stage(InstallPhase::ProtonAcquire);
  s.sleep(1500ms);
  if (s.cancelled()) return {};
  s.stage(InstallPhase::PrefixSetup);
  s.warn("wineboot --init, и он молчит");
  s.sleep(4000ms);
  if (s.cancelled()) return {};
  s.stage(InstallPhase::SteamIntegration);
  s.sleep(1200ms);
  s.stage(InstallPhase::Done);
  return {};
}

}  // namespace qv_installer::demo_install
