// Single-file container: its table is read and every listed chunk fetched.
#include "fuzz.h"
#include "qv_qvpack/reader.h"

QV_FUZZ_TARGET(container) {
  qv_fuzz::clear_scratch();
  const auto file = qv_fuzz::scratch() / "g.qvpack";
  qv_fuzz::write(file, data);
  auto reader = qv_qvpack::reader::QvPackReader::open(file);
  if (!reader) return;
  const auto entries = reader->entries();
  for (const auto& e : entries) (void)reader->read_chunk(e.id());
}
