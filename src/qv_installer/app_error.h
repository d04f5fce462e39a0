#pragma once
// The failure of a headless run: the message, conflicting module pairs and the machine code.
#include <string>
#include <vector>

#include "qv_core/output/documents.h"

namespace qv_installer {

struct AppError {
  std::string message;
  std::vector<qv_core::output::ErrorConflict> conflicts;
  qv_core::output::ErrorCode code = qv_core::output::ErrorCode::InternalError;
  bool no_document = false;  // the document's path is refused: nothing may be written there

  static AppError of(std::string message, qv_core::output::ErrorCode code) { return {std::move(message), {}, code}; }
};

}  // namespace qv_installer
