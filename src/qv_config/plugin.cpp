#include "qv_config/plugin.h"

#include "qv_config/config_file.h"
#include "qv_config/phase_spellings.h"
#include "qv_config/record.h"

namespace qv_config::plugin {
namespace {

using namespace qv_config::record;

const EnumSpec<Interpreter>& interpreter_spec() {
  static const EnumSpec<Interpreter> spec{"enum Interpreter",
                                          {{"auto", Interpreter::auto_},
                                           {"bash", Interpreter::bash},
                                           {"python3", Interpreter::python3},
                                           {"sh", Interpreter::sh},
                                           {"direct", Interpreter::direct}}};
  return spec;
}

const Record<PluginMeta>& meta_record() {
  static const Record<PluginMeta> r(
      "PluginMeta", {
                        required("id", &PluginMeta::id),
                        required("name", &PluginMeta::name),
                        required("description", &PluginMeta::description),
                        required("version", &PluginMeta::version),
                        required("phase", &PluginMeta::phase, enum_reader(plugin_phase_spec<PluginPhase>())),
                        required("entrypoint", &PluginMeta::entrypoint),
                        optional("interpreter", &PluginMeta::interpreter, enum_reader(interpreter_spec())),
                        optional("required", &PluginMeta::required),
                        optional("require_sudo", &PluginMeta::require_sudo),
                        optional("confirm_user", &PluginMeta::confirm_user),
                        optional("after", &PluginMeta::after),
                        optional("before", &PluginMeta::before),
                        optional("env_required", &PluginMeta::env_required),
                        optional("tags", &PluginMeta::tags),
                        optional("page", &PluginMeta::page),
                        optional("config_schema", &PluginMeta::config_schema),
                    });
  return r;
}

const Record<PluginConfig>& config_record() {
  static const Record<PluginConfig> r("PluginConfig",
                                      {
                                          optional("schema_version", &PluginConfig::schema_version),
                                          required("plugin", &PluginConfig::plugin, meta_record().reader()),
                                      });
  return r;
}

}  // namespace

std::string_view spelling(Interpreter i) { return spelling_of(interpreter_spec(), i); }
std::string_view spelling(PluginPhase p) { return spelling_of(plugin_phase_spec<PluginPhase>(), p); }

ConfigResult<PluginConfig> PluginConfig::from_file(const std::filesystem::path& path) {
  return from_str(QV_TRY(read_config_text(path)));
}

ConfigResult<PluginConfig> PluginConfig::from_str(std::string_view text) { return read_config(text, config_record()); }

}  // namespace qv_config::plugin
