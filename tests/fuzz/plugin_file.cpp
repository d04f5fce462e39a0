// plugin.toml as the installer reads it: valid UTF-8 text, then the TOML reader and the rules.
#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_config/plugin.h"

QV_FUZZ_TARGET(plugin_file) {
  if (!qv_base::is_valid_utf8(data)) return;
  (void)qv_config::plugin::PluginConfig::from_str(data);
}
