// config.vdf: the compatibility mapping edit. A file it accepts comes out as strict KeyValues
// text, and the same edit made again changes nothing.
#include "fuzz.h"
#include "qv_core/kv_text.h"
#include "qv_core/steam/vdf_text.h"

QV_FUZZ_TARGET(config_vdf) {
  namespace kv = qv_core::kv_text;
  if (auto tokens = kv::tokenize(data)) (void)kv::parse(*tokens, false);
  qv_fuzz::clear_scratch();
  const auto config = qv_fuzz::scratch() / "config.vdf";
  qv_fuzz::write(config, data);
  const std::uint32_t appid = data.empty() ? 7u : static_cast<unsigned char>(data[0]) % 4u;
  if (!qv_core::steam::vdf_text::apply_compat_tool_mapping(config, appid, "proton_9", 250)) {
    QV_FUZZ_CHECK(qv_fuzz::read(config) == data);
    return;
  }
  const std::string once = qv_fuzz::read(config);
  auto tokens = kv::tokenize(once);
  QV_FUZZ_CHECK(tokens.has_value());
  QV_FUZZ_CHECK(kv::parse(*tokens, true).has_value());
  QV_FUZZ_CHECK(qv_core::steam::vdf_text::apply_compat_tool_mapping(config, appid, "proton_9", 250).has_value());
  QV_FUZZ_CHECK(qv_fuzz::read(config) == once);
}
