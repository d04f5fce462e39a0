#pragma once
// The configuration readers: module.toml, game.toml, plugin.toml, and their shared error.
#include "qv_config/error.h"
#include "qv_config/game.h"
#include "qv_config/module.h"
#include "qv_config/plugin.h"
