// Archive map: read, checked, and written back to the same value.
#include "fuzz.h"
#include "qv_selfextract/header.h"

QV_FUZZ_TARGET(archive_map) {
  using qv_selfextract::header::ArchiveMap;
  auto map = ArchiveMap::from_bytes(data);
  if (!map) return;
  (void)map->validate();
  (void)map->check_names();
  auto again = ArchiveMap::from_bytes(map->to_toml());
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(*again == *map);
}
