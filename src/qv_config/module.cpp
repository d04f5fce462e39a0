/*
 * Reads a module description into a ModuleConfig and refuses one that breaks a rule. from_file
 * passes its text to from_str, which fills the value through nested static record tables and
 * finishes with validate. That method stops at the first broken rule and calls validate_operations
 * on its way. The ID, date and path checks look at text alone and never touch the disk.
 * unknown_keys is a separate pass over the raw document that reports unexpected keys in selected
 * sections instead of failing.
 */
#include "qv_config/module.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_config/config_file.h"
#include "qv_config/record.h"

namespace qv_config::module {
namespace {

using namespace qv_config::record;
using qv_base::is_blank;
std::string q(std::string_view s) { return qv_base::quoted(s); }

// One table serves both reading and spelling(), so a new module type needs a row here to be
// accepted in a file and printed in a message.
const EnumSpec<ModuleType>& module_type_spec() {
  static const EnumSpec<ModuleType> spec{"enum ModuleType",
                                         {{"basegame", ModuleType::basegame},
                                          {"localization", ModuleType::localization},
                                          {"voiceover", ModuleType::voiceover},
                                          {"patch", ModuleType::patch},
                                          {"proton", ModuleType::proton},
                                          {"prefix", ModuleType::prefix},
                                          {"mod", ModuleType::mod},
                                          {"fix", ModuleType::fix}}};
  return spec;
}

const EnumSpec<Platform>& platform_spec() {
  static const EnumSpec<Platform> spec{
      "enum Platform", {{"any", Platform::any}, {"linux", Platform::linux}, {"windows", Platform::windows}}};
  return spec;
}

// These spellings also reach the user through Operation::name and the messages of
// validate_operations.
const EnumSpec<OperationKind>& operation_kind_spec() {
  static const EnumSpec<OperationKind> spec{"enum OperationKind",
                                            {{"copy", OperationKind::copy},
                                             {"remove", OperationKind::remove},
                                             {"replace", OperationKind::replace},
                                             {"extract", OperationKind::extract},
                                             {"rename", OperationKind::rename}}};
  return spec;
}

const EnumSpec<OperationRoot>& operation_root_spec() {
  static const EnumSpec<OperationRoot> spec{"enum OperationRoot",
                                            {{"install", OperationRoot::install}, {"prefix", OperationRoot::prefix}}};
  return spec;
}

// The type goes through the enum table and so is limited to its spellings. created is read as
// plain text here, and its shape is checked in validate.
const Record<ModuleSection>& module_section_record() {
  static const Record<ModuleSection> r("ModuleSection",
                                       {
                                           required("id", &ModuleSection::id),
                                           required("name", &ModuleSection::name),
                                           required("type", &ModuleSection::type, enum_reader(module_type_spec())),
                                           required("version", &ModuleSection::version),
                                           optional("author", &ModuleSection::author),
                                           optional("created", &ModuleSection::created),
                                           optional("order", &ModuleSection::order),
                                           optional("needs_steam_closed", &ModuleSection::needs_steam_closed),
                                       },
                                       Form::table_or_array);
  return r;
}

// requires is a keyword since C++20, hence the underscore on the member. The IDs in both lists are
// checked in validate, not while reading.
const Record<CompatSection>& compat_record() {
  static const Record<CompatSection> r("CompatSection",
                                       {
                                           optional("target_game", &CompatSection::target_game),
                                           optional("target_version", &CompatSection::target_version),
                                           optional("requires", &CompatSection::requires_),
                                           optional("conflicts_with", &CompatSection::conflicts_with),
                                           optional("platform", &CompatSection::platform, enum_reader(platform_spec())),
                                       },
                                       Form::table_or_array);
  return r;
}

const Record<ContentSection>& content_record() {
  static const Record<ContentSection> r("ContentSection",
                                        {
                                            optional("manifest", &ContentSection::manifest),
                                            optional("reg_files", &ContentSection::reg_files),
                                            optional("edits", &ContentSection::edits),
                                        },
                                        Form::table_or_array);
  return r;
}

// group looks optional here, but validate demands it for a basegame module whose shortcut merges.
const Record<DisplaySection>& display_record() {
  static const Record<DisplaySection> r("DisplaySection",
                                        {
                                            optional("description_ru", &DisplaySection::description_ru),
                                            optional("description_en", &DisplaySection::description_en),
                                            optional("name_en", &DisplaySection::name_en),
                                            optional("after_install_ru", &DisplaySection::after_install_ru),
                                            optional("after_install_en", &DisplaySection::after_install_en),
                                            optional("language", &DisplaySection::language),
                                            optional("group", &DisplaySection::group),
                                            optional("group_optional", &DisplaySection::group_optional),
                                            optional("selected_by_default", &DisplaySection::selected_by_default),
                                            optional("recommended", &DisplaySection::recommended),
                                        },
                                        Form::table_or_array);
  return r;
}

const Record<ModuleLaunchSection>& launch_record() {
  static const Record<ModuleLaunchSection> r(
      "ModuleLaunchSection",
      {
          optional("launch_options", &ModuleLaunchSection::launch_options),
          optional("launch_options_append", &ModuleLaunchSection::launch_options_append),
          optional("steam_input", &ModuleLaunchSection::steam_input),
      },
      Form::table_or_array);
  return r;
}

// "runtime" and "proton" are two spellings of one key and fill the same member, which is why
// unknown_keys has to list both. name and exe are optional to the reader because validate reports
// their absence with the module's ID in the message.
const Record<ShortcutSection>& shortcut_record() {
  static const Record<ShortcutSection> r("ShortcutSection",
                                         {
                                             optional("name", &ShortcutSection::name),
                                             optional("exe", &ShortcutSection::exe),
                                             optional_alias("runtime", "proton", &ShortcutSection::runtime),
                                             optional("shared_prefix_owner", &ShortcutSection::shared_prefix_owner),
                                             optional("prefix", &ShortcutSection::prefix),
                                             optional("icon", &ShortcutSection::icon),
                                             optional("launch_options", &ShortcutSection::launch_options),
                                             optional("merge", &ShortcutSection::merge),
                                             optional("start_dir", &ShortcutSection::start_dir),
                                         },
                                         Form::table_or_array);
  return r;
}

// source and find are optional in the record because the need for them depends on the type.
// validate_operations settles that once the whole operation has been read.
const Record<Operation>& operation_record() {
  static const Record<Operation> r("Operation",
                                   {
                                       optional("id", &Operation::id),
                                       required("type", &Operation::type, enum_reader(operation_kind_spec())),
                                       optional("where", &Operation::where, enum_reader(operation_root_spec())),
                                       required("target", &Operation::target),
                                       optional("source", &Operation::source),
                                       optional("find", &Operation::find),
                                       optional("replace", &Operation::replace),
                                       optional("regex", &Operation::regex),
                                       optional("backup", &Operation::backup),
                                       optional("required", &Operation::required),
                                   },
                                   Form::table_or_array);
  return r;
}

// maybe() keeps a missing [shortcut] apart from an empty one: without the table validate skips the
// shortcut rules, while an empty table fails for lack of a name. The other optional sections just
// keep their initial values.
const Record<ModuleConfig>& module_config_record() {
  static const Record<ModuleConfig> r(
      "ModuleConfig", {
                          required("schema_version", &ModuleConfig::schema_version),
                          required("module", &ModuleConfig::module, module_section_record().reader()),
                          optional("compat", &ModuleConfig::compat, compat_record().reader()),
                          optional("content", &ModuleConfig::content, content_record().reader()),
                          optional("display", &ModuleConfig::display, display_record().reader()),
                          optional("launch", &ModuleConfig::launch, launch_record().reader()),
                          optional("shortcut", &ModuleConfig::shortcut, maybe(shortcut_record().reader())),
                          optional("operations", &ModuleConfig::operations, list_of(operation_record().reader())),
                      });
  return r;
}

// Textual path rule of the description: no leading '/', no ".." anywhere.
bool is_inside_path(std::string_view p) { return !(p.starts_with('/') || p.find("..") != std::string_view::npos); }

// Stricter rule of the operations: also no backslash.
bool is_operation_path(std::string_view p) {
  // Empty passes because a remove or replace may have no source. Where a value is needed,
  // validate_operations tests for blank on its own.
  return p.empty() || (is_inside_path(p) && p.find('\\') == std::string_view::npos);
}

// Checks the shape and not the calendar: four, two and two digits between hyphens. A month of 99
// passes, while a month written with one digit fails on its length.
bool is_iso_date_shape(std::string_view s) {
  const auto parts = qv_base::split(s, '-');
  if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) return false;
  for (const auto& p : parts)
    if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return true;
}

ConfigResult<void> fail(std::string msg) { return std::unexpected(ConfigError::validation(std::move(msg))); }

}  // namespace

std::string_view spelling(ModuleType t) { return spelling_of(module_type_spec(), t); }
std::string_view spelling(Platform p) { return spelling_of(platform_spec(), p); }
std::string_view spelling(OperationKind k) { return spelling_of(operation_kind_spec(), k); }
std::string_view spelling(OperationRoot r) { return spelling_of(operation_root_spec(), r); }

// Gives messages something to point at when no id was written: a remove of "data/old.pak" without
// an id is called "remove:data/old.pak".
std::string Operation::name() const {
  if (!is_blank(id)) return id;
  return std::string(spelling(type)) + ":" + target;
}

// Walks the segments between dots. In "game.mod-1" the first dot is at 4, "game" passes, the
// search resumes at 5, "mod-1" passes and no further dot ends the walk with true. A leading,
// doubled or trailing dot leaves an empty segment and fails. A single segment such as "game" is
// valid here; validate demands the dot separately for the module's own ID.
bool is_valid_module_id(std::string_view id) {
  if (id.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = id.find('.', start);
    const std::string_view seg = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (seg.empty()) return false;
    for (size_t i = 0; i < seg.size(); ++i) {
      const char c = seg[i];
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      // An underscore or hyphen is accepted only after the first character, so "mod-1" passes and
      // "-mod" fails. Capitals and non-ASCII bytes fail at any position.
      if (!(alnum || (i > 0 && (c == '_' || c == '-')))) return false;
    }
    if (dot == std::string_view::npos) return true;
    // After a trailing dot this equals the length of the ID. substr allows that position and
    // returns an empty view, which the next turn rejects.
    start = dot + 1;
  }
}

// Cuts at the first dot, as local_id does, so "game.sub.mod" splits into "game" and "sub.mod".
// Without a dot this is empty and local_id is the whole ID, a case that validate refuses. Both
// views point into module.id and must not outlive it.
std::string_view ModuleConfig::game_id() const {
  const std::string_view id = module.id;
  const auto dot = id.find('.');
  return dot == std::string_view::npos ? std::string_view{} : id.substr(0, dot);
}

std::string_view ModuleConfig::local_id() const {
  const std::string_view id = module.id;
  const auto dot = id.find('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

ConfigResult<ModuleConfig> ModuleConfig::from_file(const std::filesystem::path& path) {
  return from_str(QV_TRY(read_config_text(path)));
}

ConfigResult<ModuleConfig> ModuleConfig::from_str(std::string_view text) {
  // The closing step takes the config as const: unlike the game recipe, a module needs no
  // conversion before it is validated.
  return read_config(text, module_config_record(), [](const ModuleConfig& cfg) { return cfg.validate(); });
}

// Checks each operation in turn: its paths, then what its type needs, then the target. The first
// failure ends the method, so later operations go unreported until it is mended.
ConfigResult<void> ModuleConfig::validate_operations() const {
  for (const auto& op : operations) {
    const std::string name = op.name();
    const std::pair<std::string_view, const std::string*> paths[] = {{"target", &op.target}, {"source", &op.source}};
    // Both paths are checked for every type, so a bad source is refused even on a remove, which
    // does not need one.
    for (const auto& [key, value] : paths) {
      if (!is_operation_path(*value))
        return fail("operation " + name + ": " + std::string(key) + " " + q(std::string_view(*value)) +
                    " must be a relative path inside the module or the target root, with forward slashes and "
                    "no '..'");
    }
    switch (op.type) {
      case OperationKind::copy:
      case OperationKind::extract:
      case OperationKind::rename:
        // These three types take their data from somewhere, so a source of white space alone is
        // refused like a missing one.
        if (is_blank(op.source))
          return fail("operation " + name + ": " + std::string(spelling(op.type)) + " needs a source");
        break;
      case OperationKind::replace:
        // Tested for empty and not for blank, so that a run of spaces can be searched for.
        if (op.find.empty()) return fail("operation " + name + ": replace needs something to find");
        if (op.regex) {
          RE2::Options options;
          // Keeps RE2 from logging the failure itself; the reason reaches the caller through
          // re.error() in the message.
          options.set_log_errors(false);
          // Compiled only to learn whether the pattern is valid, then discarded. RE2 has no
          // backreferences or lookaround, so patterns that use them are refused here.
          const RE2 re(op.find, options);
          if (!re.ok())
            return fail("operation " + name + ": " + q(std::string_view(op.find)) +
                        " is not a valid regex: " + re.error());
        }
        break;
      case OperationKind::remove:
        break;
    }
    // The path rule lets an empty target through, so this catches it. It runs after the type's own
    // checks: a copy that lacks both source and target reports the source.
    if (is_blank(op.target)) return fail("operation " + name + ": target must not be empty");
  }
  return {};
}

// Rules run from the schema version through the ID and sections to the shortcut, and the first
// broken one supplies the message. The quoted ID is made up front because many messages name the
// module.
ConfigResult<void> ModuleConfig::validate() const {
  const std::string id = q(module.id);
  if (schema_version != 1)
    return fail("module.toml schema_version " + std::to_string(schema_version) +
                " not supported (this installer accepts 1)");
  if (!is_valid_module_id(module.id))
    return fail("module.id " + id +
                " is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments separated by '.')");
  // Kept apart from the ID grammar because entries of requires and conflicts_with may be a single
  // segment, while the module's own ID must name its game.
  if (module.id.find('.') == std::string::npos)
    return fail("module.id " + id + " must be in <game_id>.<module_id> form (missing '.')");
  if (is_blank(module.name)) return fail("module.name must not be empty");
  if (is_blank(module.version)) return fail("module.version must not be empty");
  // An empty date means that none was given and is accepted.
  if (!module.created.empty() && !is_iso_date_shape(module.created))
    return fail("module.created " + q(module.created) + " is not an ISO 8601 date (YYYY-MM-DD)");
  for (const auto& e : compat.requires_)
    if (!is_valid_module_id(e)) return fail("compat.requires entry " + q(e) + " is not a valid module ID");
  for (const auto& e : compat.conflicts_with)
    if (!is_valid_module_id(e)) return fail("compat.conflicts_with entry " + q(e) + " is not a valid module ID");
  // Exact comparison suffices, as the ID grammar has already ruled out capitals and blanks on both
  // sides.
  if (std::find(compat.requires_.begin(), compat.requires_.end(), module.id) != compat.requires_.end())
    return fail("module " + id + " cannot require itself");
  if (std::find(compat.conflicts_with.begin(), compat.conflicts_with.end(), module.id) != compat.conflicts_with.end())
    return fail("module " + id + " cannot conflict with itself");
  // As the message explains, merge puts files into the game root, so two such builds outside a
  // choice group would overwrite each other. The test for shortcut has to stay before the access
  // to merge, since the section may be absent.
  if (module.type == ModuleType::basegame && shortcut && shortcut->merge && is_blank(display.group))
    return fail("module " + id +
                ": shortcut.merge кладёт файлы в корень игры, поэтому модуль обязан стоять в группе выбора — "
                "добавь [display].group, иначе две сборки перепишут друг друга");
  QV_TRY(validate_operations());
  // Uses the looser path rule: a backslash is accepted here but not in an operation's paths.
  for (const auto& e : content.reg_files)
    if (!is_inside_path(e))
      return fail("content.reg_files entry " + q(e) +
                  " must be a relative path inside the module folder (no '..' or leading '/')");
  if (!is_inside_path(content.manifest))
    return fail("content.manifest " + q(content.manifest) + " must be relative inside the module folder");
  // Everything below reads the shortcut, so a rule that concerns all modules has to stand above
  // this return.
  if (!shortcut) return {};
  const ShortcutSection& s = *shortcut;
  if (is_blank(s.name)) return fail("module " + id + " shortcut.name must not be empty when [shortcut] is present");
  if (is_blank(s.exe)) return fail("module " + id + " shortcut.exe must not be empty when [shortcut] is present");
  if (!is_inside_path(s.exe))
    return fail("module " + id + " shortcut.exe " + q(s.exe) +
                " must be a relative path inside the module folder (no '..' or leading '/')");
  // Checks the form of the ID and that it names a different module. Whether that module exists is
  // not looked at here.
  if (s.shared_prefix_owner) {
    if (!is_valid_module_id(*s.shared_prefix_owner))
      return fail("module " + id + " shortcut.shared_prefix_owner " + q(*s.shared_prefix_owner) +
                  " is not a valid module ID");
    if (*s.shared_prefix_owner == module.id)
      return fail("module " + id + " shortcut.shared_prefix_owner cannot reference itself");
  }
  // Absent and blank differ: leaving the key out means sharing the game's prefix, while a blank
  // value is refused.
  if (s.prefix && is_blank(*s.prefix))
    return fail("module " + id + " shortcut.prefix must not be empty when given" + std::string(26, ' ') +
                "(leave it out to share the game's prefix)");
  if (s.icon && !is_inside_path(*s.icon))
    return fail("module " + id + " shortcut.icon " + q(*s.icon) +
                " must be a relative path inside the module folder (no '..' or leading '/')");
  return {};
}

// Returns entries such as "[module].colour", grouped by section in the order of the list below.
// Text that cannot be parsed gives an empty result, so an empty list does not prove that the text
// is valid.
std::vector<std::string> ModuleConfig::unknown_keys(std::string_view text) {
  std::vector<std::string> out;
  try {
    auto doc = parse_document(text);
    if (!doc) return out;
    // Repeats by hand the keys of the matching records. A key added to one of those records must
    // be added here too, or a correct file is reported as having an unknown key. The static sets
    // of views are sound because the literals live as long as the program.
    static const std::pair<std::string_view, std::set<std::string_view>> sections[] = {
        {"module", {"id", "name", "type", "version", "author", "created", "order", "needs_steam_closed"}},
        {"compat", {"target_game", "target_version", "requires", "conflicts_with", "platform"}},
        {"content", {"manifest", "reg_files", "edits"}},
        {"display",
         {"description_ru", "description_en", "name_en", "after_install_ru", "after_install_en", "language", "group",
          "group_optional", "selected_by_default", "recommended"}},
        {"shortcut",
         {"name", "exe", "runtime", "proton", "shared_prefix_owner", "prefix", "icon", "launch_options", "merge",
          "start_dir"}},
    };
    for (const auto& [section, known] : sections) {
      // Null both when the section is absent and when it is not a table, and either way the
      // section is skipped without a report.
      const auto* t = doc->get_as<toml::table>(section);
      if (!t) continue;
      std::vector<std::string> keys;
      for (const auto& [key, value] : *t)
        if (!known.contains(key.str())) keys.push_back(std::string(key.str()));
      // Sorts within the section, so the output does not depend on the order in which the table
      // yields its keys.
      std::sort(keys.begin(), keys.end());
      for (const auto& k : keys) out.push_back("[" + std::string(section) + "]." + k);
    }
  } catch (const std::exception&) {
    // Drops what was collected before the exception, so the caller gets the complete list or none.
    out.clear();
  }
  return out;
}

}  // namespace qv_config::module
