// Package head: the metadata TOML, and a whole head file with its footer.
#include "fuzz.h"
#include "qv_selfextract/modular.h"

QV_FUZZ_TARGET(head) {
  (void)qv_selfextract::modular::ModularRunMeta::from_bytes(data);
  qv_fuzz::clear_scratch();
  const auto file = qv_fuzz::scratch() / "g.run";
  qv_fuzz::write(file, data);
  (void)qv_selfextract::modular::ModularRunFile::open(file);
}
