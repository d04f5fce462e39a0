// The package operations' tar unpacker (module extract operations, runtime and prefix archives):
// whatever the archive holds, nothing outside the destination is written, linked or replaced,
// also through a link an earlier entry made.
#include <archive.h>
#include <sys/stat.h>

#include "fuzz.h"
#include "qv_core/ops/support.h"

QV_FUZZ_TARGET(ops_tar) {
  namespace fs = std::filesystem;
  qv_fuzz::clear_scratch();
  const auto dest = qv_fuzz::scratch() / "dest";
  const auto outside = qv_fuzz::scratch() / "outside";
  const auto secret = outside / "secret";
  std::error_code ec;
  fs::create_directories(dest, ec);
  qv_fuzz::write(secret, "keep");

  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  archive_read_support_filter_gzip(a);
  std::string climbed;
  if (archive_read_open_memory(a, data.data(), data.size()) == ARCHIVE_OK)
    (void)qv_core::ops::unpack_tar(a, dest, data.size() % 2 ? &climbed : nullptr);
  archive_read_free(a);

  for (const auto& e : fs::directory_iterator(qv_fuzz::scratch(), ec))
    QV_FUZZ_CHECK(e.path() == dest || e.path() == outside);
  for (const auto& e : fs::directory_iterator(outside, ec)) QV_FUZZ_CHECK(e.path() == secret);
  struct stat st {};
  QV_FUZZ_CHECK(::lstat(secret.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  QV_FUZZ_CHECK(st.st_nlink == 1);
  QV_FUZZ_CHECK(qv_fuzz::read(secret) == "keep");
  QV_FUZZ_CHECK(fs::is_directory(fs::symlink_status(dest, ec)) && fs::is_directory(fs::symlink_status(outside, ec)));
}
