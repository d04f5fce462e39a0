#pragma once
// Streaming SHA-256 with lower-case hex output.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv_base {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(const void* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::array<uint8_t, 32> finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

std::string to_hex(const uint8_t* data, size_t n);
std::string sha256_hex(std::string_view data);

}  // namespace qv_base
