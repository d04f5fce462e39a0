// Binary KeyValues (shortcuts.vdf): what reads, writes back and reads the same.
#include "qv_core/steam/vdf_binary.h"

#include "fuzz.h"

QV_FUZZ_TARGET(vdf_binary) {
  namespace vb = qv_core::steam::vdf_binary;
  auto root = vb::parse(data);
  if (!root) return;
  auto bytes = vb::encode(*root);
  if (!bytes) return;  // some readable values cannot be written (a NUL inside a text)
  auto again = vb::parse(*bytes);
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(*again == *root);
}
