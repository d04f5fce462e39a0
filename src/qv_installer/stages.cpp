/*
 * Turns an install stage into its message-catalogue key and looks that key up in the catalogue of
 * the language asked for.
 */
#include "qv_installer/stages.h"

#include "qv_installer/i18n.h"

namespace qv_installer::stages {

std::string_view key_of(Stage s) {
  switch (s) {
    case Stage::ClosingSteam:
      return "stage.closing-steam";
    case Stage::Preparing:
      return "stage.preparing";
    case Stage::Verifying:
      return "stage.verifying";
    case Stage::Unpacking:
      return "stage.unpacking";
    case Stage::Prefix:
      return "stage.prefix";
    case Stage::Scripts:
      return "stage.scripts";
    case Stage::Done:
      return "stage.done";
  }
  // Reached only by a value outside the enum, since the switch names each stage.
  return "stage.done";
}

std::string title_in(Stage s, std::string_view lang) { return i18n::Catalog::load(lang).get(key_of(s)); }

}  // namespace qv_installer::stages
