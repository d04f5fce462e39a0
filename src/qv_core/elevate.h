#pragma once
// Administrator rights on Windows, through the standard tools (`reg`, `powershell`) run as argv arrays.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/process.h"

namespace qv_core::elevate {

enum class Rights { Yes, No, Unknown };

// `reg query HKU\S-1-5-19` succeeds only with administrator rights.
Rights has_rights(qv_base::CommandRunner& runner);
Rights has_rights();

// The text made safe inside a single-quoted PowerShell string: every character PowerShell takes
// for a single quote (' ‘ ’ ‚ ‛) is doubled.
std::string ps_quote(std::string_view text);

// The script `launch` hands to PowerShell.
std::string launch_script(const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs the program elevated and waits; the program's exit code, or 1223 when elevation was
// refused or Start-Process failed. An error only when PowerShell itself cannot be started.
qv_base::IoResult<int> launch(qv_base::CommandRunner& runner, const std::filesystem::path& program,
                              const std::vector<std::string>& args);
qv_base::IoResult<int> launch(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace qv_core::elevate
