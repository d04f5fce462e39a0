// Tar extraction: whatever the archive says, nothing lands outside the destination.
#include "fuzz.h"
#include "qv_source/chunk_stream.h"
#include "qv_source/tar_extract.h"

QV_FUZZ_TARGET(tar) {
  namespace fs = std::filesystem;
  qv_fuzz::clear_scratch();
  const auto dest = qv_fuzz::scratch() / "dest";
  qv_source::MemoryReader reader(data);
  (void)qv_source::extract_tar(reader, dest, nullptr, "fuzz");
  std::error_code ec;
  // Whether or not the extraction succeeded, the only entry allowed directly in the scratch folder
  // is dest. An entry named "../x" that got written would show up beside it here and fail the
  // check.
  for (const auto& e : fs::directory_iterator(qv_fuzz::scratch(), ec)) QV_FUZZ_CHECK(e.path() == dest);
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) it.disable_recursion_pending();
  }
}
