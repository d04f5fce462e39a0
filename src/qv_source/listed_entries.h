#pragma once
// Which tar entries a chunk may hold: only what the package's map gives it. A tar chunk that
// carries more (a file the map never lists, a record of the installer's) is damaged.
#include <functional>
#include <string>

#include "qv_selfextract/header.h"
#include "qv_source/tar_extract.h"

namespace qv_source {

// The filter of chunk `id`'s entries: a file the file table gives this chunk is unpacked, one
// it gives another chunk is passed over; a file the chunk's own list names, a folder above a
// listed file, and a name `also` accepts (a long name stored shortened) are unpacked; anything
// else is refused.
EntryFilter entries_listed_for(const qv_selfextract::header::ArchiveMap& map, const std::string& id,
                               std::function<bool(const std::string&)> also = {});

// The first 100 bytes of a longer name, cut back to the start of a character, as a tar header
// without its long-name extension holds it; empty when the name is not longer or nothing is left.
std::string shortened_tar_name(const std::string& name);

}  // namespace qv_source
