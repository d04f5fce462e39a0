/*
 * Tells whether a file ends in a footer by reading only its last kFooterSize bytes and comparing
 * the eight after the offset field; every failed step answers false.
 */
#include "qv_selfextract/container.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "qv_selfextract/modular.h"

namespace qv_selfextract::container {

bool carries_payload(const std::filesystem::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
  long size = std::ftell(f.get());
  // Must come before the seek: a shorter file would give a negative position.
  if (size < static_cast<long>(modular::kFooterSize)) return false;
  if (std::fseek(f.get(), size - static_cast<long>(modular::kFooterSize), SEEK_SET) != 0) return false;
  char footer[modular::kFooterSize];
  if (std::fread(footer, 1, sizeof footer, f.get()) != sizeof footer) return false;
  return std::memcmp(footer + 8, modular::kFooterMagic.data(), 8) == 0;
}

}  // namespace qv_selfextract::container
