#pragma once
// Unpacking a chunk's tar archive into the game folder. Entry names come from outside: an
// absolute name, a drive prefix, a ".." component, or a parent folder that resolves outside
// the destination (through a link) is refused as invalid data naming the entry; so is one at or
// under the installer's records folder `.quorvex/` or a link leading there, and an entry
// that is neither a file, a folder nor a link (a device, a FIFO), and a link whose target leaves
// the destination.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"
#include "qv_source/chunk_stream.h"

namespace qv_source {

// What becomes of one entry: unpacked, passed over (it belongs to another chunk), or refused,
// which ends the unpack with an error naming the entry.
enum class EntryUse { unpack, skip, refuse };
// Decides per entry; gets the entry name with leading "./" removed and whether it makes a folder.
using EntryFilter = std::function<EntryUse(const std::string& name, bool folder)>;

// Reads a tar archive from `source` up to its end marker and unpacks the wanted entries into
// `dest` (created when missing): existing files overwritten, modification times and permission
// bits restored, ownership and extended attributes not. `what` names the archive in messages.
// Errors of `source` come back unchanged.
qv_base::IoResult<void> extract_tar(Reader& source, const std::filesystem::path& dest, const EntryFilter& want,
                                    std::string_view what);

struct TarWriting {
  // The disk write of each file is started once it is written (qv_base::start_writeback): the
  // caller settles them (qv_base::settle_writebacks) before anything runs one of the files.
  bool start_writeback = false;
  // Once set, the unpack ends between entries, or between the blocks of a large one, with an
  // error of the interrupted kind; the queued files not begun are not made.
  std::shared_ptr<const std::atomic<bool>> stop;
  // A top folder (a module's staging) whose entries stay below it through any link, and whose
  // hard links name what lies below it: one elsewhere in the destination is someone else's.
  std::string kept_below = {};
};
qv_base::IoResult<void> extract_tar(Reader& source, const std::filesystem::path& dest, const EntryFilter& want,
                                    std::string_view what, const TarWriting& writing);

// An entry name as text (invalid UTF-8 replaced), every leading "./" removed.
std::string clean_entry_name(std::string_view raw);

}  // namespace qv_source
