// game.toml as the installer reads it: valid UTF-8 text, then the TOML reader and the rules.
#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_config/game.h"

QV_FUZZ_TARGET(game_file) {
  if (!qv_base::is_valid_utf8(data)) return;
  (void)qv_config::game::GameConfig::from_str(data);
}
