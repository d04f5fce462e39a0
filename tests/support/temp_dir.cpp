/*
 * Gives a test a private scratch folder that lives as long as its TempDir, and helpers that write
 * and read whole files.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "qv_base/read_file.h"

namespace qv_test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in this buffer, so path_ is taken from it only afterwards.
  std::string tmpl = (fs::temp_directory_path() / "qv-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so they can go.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the symlink test a link's target outside the folder
    // would be changed. Access is added before the iterator steps on and descends.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, std::string_view contents) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A failed read gives the same result as an empty file.
std::string read_file(const fs::path& p) { return qv_base::read_file(p).value_or(""); }

}  // namespace qv_test
