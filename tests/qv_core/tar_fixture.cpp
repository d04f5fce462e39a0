/*
 * Builds a tar file on disk with libarchive, optionally compressed, from contents given in memory.
 * The format and filter are chosen before the file is opened, then entries are written in the
 * order given, and links last, so a hard link can name a file already in the archive.
 */
#include "tar_fixture.h"

#include <archive.h>
#include <archive_entry.h>

namespace qv_test {

void write_tar(const std::filesystem::path& path, const std::vector<TarEntry>& entries, TarFilter filter,
               const std::vector<TarLink>& links) {
  auto* w = archive_write_new();
  archive_write_set_format_pax_restricted(w);
  switch (filter) {
    case TarFilter::None:
      break;
    case TarFilter::Gzip:
      archive_write_add_filter_gzip(w);
      break;
    case TarFilter::Xz:
      archive_write_add_filter_xz(w);
      break;
    case TarFilter::Zstd:
      archive_write_add_filter_zstd(w);
      break;
  }
  archive_write_open_filename(w, path.c_str());
  for (const auto& entry : entries) {
    const bool dir = entry.name.ends_with('/');
    auto* e = archive_entry_new();
    archive_entry_set_pathname(e, entry.name.c_str());
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, entry.perm);
    // The size has to be known before the header is written, since tar stores it ahead of the
    // body.
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(entry.body.size()));
    archive_write_header(w, e);
    if (!dir) archive_write_data(w, entry.body.data(), entry.body.size());
    archive_entry_free(e);
  }
  for (const auto& link : links) {
    auto* e = archive_entry_new();
    archive_entry_set_pathname(e, link.name.c_str());
    archive_entry_set_perm(e, 0644);
    // A hard link is a regular file entry that names its target and has no data of its own.
    archive_entry_set_filetype(e, link.hard ? AE_IFREG : AE_IFLNK);
    if (link.hard)
      archive_entry_set_hardlink(e, link.to.c_str());
    else
      archive_entry_set_symlink(e, link.to.c_str());
    archive_entry_set_size(e, 0);
    archive_write_header(w, e);
    archive_entry_free(e);
  }
  archive_write_close(w);
  archive_write_free(w);
}

}  // namespace qv_test
