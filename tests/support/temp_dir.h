#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qv_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / std::string(rel); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view contents);
std::string read_file(const std::filesystem::path& p);

}  // namespace qv_test
