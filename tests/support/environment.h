#pragma once
// The caller's environment steers the programs under test: the installer's own switches, the
// logging filter, the desktop session, the display, the data folders and the download proxies.
// A test sees none of it unless it sets a variable itself, so the suite passes whatever the
// shell that runs it exports.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/process.h"

namespace qv_test {

// Whether a variable of that name changes what a program under test does.
bool steers_programs(std::string_view name);

// The steering variables this process holds, less those named in `kept`.
std::vector<std::string> steering_variables(const std::map<std::string, std::string>& kept = {});

// Takes every steering variable out of this process's environment. Each test program does it
// before its first test, so everything it starts inherits none of them.
void drop_steering_variables();

// A program a test starts with `vars` as the whole of its steering variables: this process's
// environment, less every steering variable not in `vars`, with `vars` on top.
void give_environment(qv_base::ProcessSpec& spec, std::map<std::string, std::string> vars);

// The same as "NAME=value" entries, for a program a test starts by hand.
std::vector<std::string> program_environment(const std::map<std::string, std::string>& vars);

}  // namespace qv_test
