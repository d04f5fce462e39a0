// installscript.vdf: read, and every program it names stays inside the game folder.
#include "fuzz.h"
#include "qv_base/paths.h"
#include "qv_core/redist.h"

QV_FUZZ_TARGET(installscript) {
  auto depot = qv_core::depot::from_text(data, "fuzz");
  if (!depot) return;
  const auto base = qv_fuzz::scratch() / "game";
  for (const auto& step : depot->steps) {
    auto p = step.program_path(base);
    if (p) QV_FUZZ_CHECK(qv_base::is_confined(base, *p));
  }
}
