// Sidecar manifest: parsed, written in its fixed layout, parsed again to the same value.
#include "qv_library/sidecar.h"

#include "fuzz.h"

QV_FUZZ_TARGET(sidecar) {
  using qv_library::sidecar::SidecarManifest;
  auto m = SidecarManifest::parse(data);
  if (!m) return;
  auto again = SidecarManifest::parse(m->to_toml());
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(*again == *m);
}
