// Runs saved inputs through a target once each: `qv-fuzz-replay TARGET PATH...` (files or folders).
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "fuzz.h"
#include "qv_base/read_file.h"

namespace qv_fuzz {
namespace {
// Being local, the map is built on the first call, so a Register constructed during static
// initialisation in another source file finds it ready, whatever order the files initialise in.
std::map<std::string, Body>& targets() {
  static std::map<std::string, Body> t;
  return t;
}
}  // namespace

Register::Register(const char* name, Body body) { targets()[name] = body; }

}  // namespace qv_fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  auto& all = qv_fuzz::targets();
  // The name is looked up with contains first, so the all[argv[1]] further down finds a body and
  // never inserts an empty one for an unknown target.
  if (argc < 2 || !all.contains(argv[1])) {
    std::fprintf(stderr, "usage: qv-fuzz-replay TARGET PATH...\ntargets:");
    for (const auto& [name, _] : all) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  // Directory iteration has no fixed order; sorting makes each run replay the same inputs in the
  // same sequence.
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs for %s\n", argv[1]);
    return 1;
  }
  for (const auto& p : inputs) {
    const std::string data = qv_base::read_file(p).value_or("");
    all[argv[1]](data);
  }
  std::printf("%s: %zu input(s) replayed\n", argv[1], inputs.size());
  return 0;
}
