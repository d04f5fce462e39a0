#pragma once
// The plugin phase spellings. The recipe's entry and the plugin's description each have a phase type
// of their own, with the same six values in the same order; both read and write them through this table.
#include "qv_config/record.h"

namespace qv_config::record {

template <class Phase>
const EnumSpec<Phase>& plugin_phase_spec() {
  static const EnumSpec<Phase> spec{"enum PluginPhase",
                                    {{"pre_install", Phase::pre_install},
                                     {"post_unpack", Phase::post_unpack},
                                     {"post_prefix_setup", Phase::post_prefix_setup},
                                     {"post_reg_import", Phase::post_reg_import},
                                     {"post_steam_integration", Phase::post_steam_integration},
                                     {"post_all", Phase::post_all}}};
  return spec;
}

}  // namespace qv_config::record
