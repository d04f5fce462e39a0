#pragma once
// Which machine code a failure gets: from its type first, the words of its text only as a fallback.
#include "qv_base/io_error.h"
#include "qv_core/install/types.h"
#include "qv_core/output/documents.h"

namespace qv_installer {

// A package that cannot be opened: damaged data is PACK_CORRUPT, anything else IO_ERROR.
qv_core::output::ErrorCode classify_io(const qv_base::IoError& e);
// An engine failure.
qv_core::output::ErrorCode classify_core(const qv_core::CoreError& e);
// The text rules alone (for failures that carry nothing but a text).
qv_core::output::ErrorCode classify_text(std::string_view text);

}  // namespace qv_installer
