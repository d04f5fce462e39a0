#include "qv_core/steam/appid.h"

#include <zlib.h>

#include <string>

#include "qv_base/text.h"

namespace qv_core::steam::appid {

std::uint32_t calculate_appid(std::string_view exe, std::string_view name) {
  if (exe.size() >= 2 && exe.front() == '"' && exe.back() == '"') exe = exe.substr(1, exe.size() - 2);
  const std::string bytes = qv_base::to_lower(exe) + qv_base::to_lower(name);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return static_cast<std::uint32_t>(crc) | 0x80000000U;
}

}  // namespace qv_core::steam::appid
