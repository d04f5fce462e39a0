/*
 * Turns the plan, install result and error documents into TOML text and back. Writing goes through
 * the to_toml methods, which put out the keys in a fixed order and may return an error instead of
 * text. Reading goes through parse_doc, which takes the record declared for the document, itself
 * built from the records of its nested parts, and then checks the schema version. Both directions
 * share one table of error code texts. Key names are spelled once in the writer and once in the
 * record, so a renamed key has to change in both.
 */
#include "qv_core/output/documents.h"

#include <array>
#include <limits>

#include "qv_base/text.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"
#include "qv_config/record.h"

namespace qv_core::output {
namespace {

// Indexed by the numeric value of ErrorCode, so the order must follow the enum: MODULE_CONFLICT is
// 0 and STOPPED is 12. A code inserted in only one of the two would shift the texts after it.
constexpr std::array<std::string_view, 13> kCodeTexts = {
    "MODULE_CONFLICT", "MODULE_NOT_FOUND",   "RESOLVER_FAILURE", "DISK_SPACE_INSUFFICIENT", "PACK_CORRUPT",
    "STEAM_RUNNING",   "PROTON_UNAVAILABLE", "IO_ERROR",         "PLUGIN_FAILED",           "INVALID_FLAGS",
    "INSTALLER_BUSY",  "INTERNAL_ERROR",     "STOPPED",
};

// TOML integers are signed 64-bit, so the upper half of uint64_t cannot be relied on there:
// 9223372036854775807 is the largest value that passes check_u64, and one more is refused.
constexpr uint64_t kTomlIntMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

std::expected<void, std::string> check_u64(uint64_t v) {
  if (v > kTomlIntMax) return std::unexpected("out-of-range value for u64 type");
  return {};
}

// Reading back: one record declaration per document part, with the shared reader's messages.
namespace rec = qv_config::record;

// Built from kCodeTexts at the first call, so parsing knows the same spellings that code_text
// writes.
const rec::EnumSpec<ErrorCode>& code_spec() {
  static const rec::EnumSpec<ErrorCode> spec = [] {
    rec::EnumSpec<ErrorCode> s{"enum ErrorCode", {}};
    for (size_t i = 0; i < kCodeTexts.size(); ++i) s.variants.emplace_back(kCodeTexts[i], static_cast<ErrorCode>(i));
    return s;
  }();
  return spec;
}

// Each record is a function-local static, built once at the first call and kept until the program
// ends. An outer record calls its inner ones while it is being built, so those are complete first
// and are destroyed after it.
const rec::Record<PlanModule>& plan_module() {
  static const rec::Record<PlanModule> r(
      "PlanModule", {
                        rec::required("id", &PlanModule::id),
                        rec::required("type", &PlanModule::type),
                        rec::required("selected", &PlanModule::selected),
                        rec::required("required", &PlanModule::required),
                        rec::required("size_compressed", &PlanModule::size_compressed),
                        rec::required("size_installed", &PlanModule::size_installed),
                        rec::optional("shortcut_appid_predicted", &PlanModule::shortcut_appid_predicted),
                    });
  return r;
}
const rec::Record<PlanShortcut>& plan_shortcut() {
  static const rec::Record<PlanShortcut> r("PlanShortcut", {
                                                               rec::required("name", &PlanShortcut::name),
                                                               rec::required("exe", &PlanShortcut::exe),
                                                           });
  return r;
}
// shortcuts has to be optional, because to_toml writes no key at all for an empty list. modules is
// written as [] when empty, yet a text without it is accepted too.
const rec::Record<PlanBody>& plan_body() {
  static const rec::Record<PlanBody> r(
      "PlanBody", {
                      rec::required("installdir", &PlanBody::installdir),
                      rec::required("total_size_compressed", &PlanBody::total_size_compressed),
                      rec::required("total_size_installed", &PlanBody::total_size_installed),
                      rec::optional("modules", &PlanBody::modules, rec::list_of(plan_module().reader())),
                      rec::optional("shortcuts", &PlanBody::shortcuts, rec::list_of(plan_shortcut().reader())),
                  });
  return r;
}
const rec::Record<PlanOutput>& plan_output() {
  static const rec::Record<PlanOutput> r("PlanOutput",
                                         {
                                             rec::required("schema_version", &PlanOutput::schema_version),
                                             rec::required("plan", &PlanOutput::plan, plan_body().reader()),
                                         });
  return r;
}

const rec::Record<InstallModule>& install_module() {
  static const rec::Record<InstallModule> r(
      "InstallModule", {
                           rec::required("id", &InstallModule::id),
                           rec::required("status", &InstallModule::status),
                           rec::optional("appid", &InstallModule::appid),
                           rec::optional("shared_prefix_owner", &InstallModule::shared_prefix_owner),
                       });
  return r;
}
// warnings is left out by to_toml when there are none, so requiring it here would refuse a
// document this code wrote itself.
const rec::Record<InstallBody>& install_body() {
  static const rec::Record<InstallBody> r(
      "InstallBody", {
                         rec::required("status", &InstallBody::status),
                         rec::required("duration_seconds", &InstallBody::duration_seconds),
                         rec::optional("warnings", &InstallBody::warnings),
                         rec::optional("modules", &InstallBody::modules, rec::list_of(install_module().reader())),
                     });
  return r;
}
const rec::Record<InstallOutput>& install_output() {
  static const rec::Record<InstallOutput> r(
      "InstallOutput", {
                           rec::required("schema_version", &InstallOutput::schema_version),
                           rec::required("install", &InstallOutput::install, install_body().reader()),
                       });
  return r;
}

const rec::Record<ErrorConflict>& error_conflict() {
  static const rec::Record<ErrorConflict> r("ErrorConflict",
                                            {
                                                rec::required("module", &ErrorConflict::module),
                                                rec::required("conflicts_with", &ErrorConflict::conflicts_with),
                                            });
  return r;
}
// conflicts has to stay optional, since an error without conflicts is written with no such key.
const rec::Record<ErrorBody>& error_body() {
  static const rec::Record<ErrorBody> r(
      "ErrorBody", {
                       rec::required("code", &ErrorBody::code, rec::enum_reader(code_spec())),
                       rec::required("message", &ErrorBody::message),
                       rec::optional("conflicts", &ErrorBody::conflicts, rec::list_of(error_conflict().reader())),
                   });
  return r;
}
const rec::Record<ErrorOutput>& error_output() {
  static const rec::Record<ErrorOutput> r("ErrorOutput",
                                          {
                                              rec::required("schema_version", &ErrorOutput::schema_version),
                                              rec::required("error", &ErrorOutput::error, error_body().reader()),
                                          });
  return r;
}

// The version is looked at only after the record has read the whole text. A document with
// schema_version = 2 that otherwise fits gives a SchemaVersion error, while one whose fields do
// not fit gives a Toml error, whatever its version.
template <class Doc>
std::expected<Doc, ParseError> parse_doc(std::string_view text, const rec::Record<Doc>& record) {
  auto doc = rec::read_document(text, record);
  if (!doc) return std::unexpected(ParseError{ParseError::Kind::Toml, doc.error().message, {}});
  if (doc->schema_version != 1) {
    ParseError e;
    e.kind = ParseError::Kind::SchemaVersion;
    e.schema = SchemaVersionError{1, doc->schema_version};
    return std::unexpected(e);
  }
  return std::move(*doc);
}

}  // namespace

// A plain array index without a bounds check, so the value must be one of the enumerators.
std::string_view code_text(ErrorCode code) { return kCodeTexts[static_cast<size_t>(code)]; }

// The comparison is exact and case-sensitive: "IO_ERROR" gives ErrorCode::IoError, "io_error"
// gives nothing.
std::optional<ErrorCode> code_from_text(std::string_view text) {
  for (size_t i = 0; i < kCodeTexts.size(); ++i)
    if (kCodeTexts[i] == text) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

// Has no failing path, as its one number is 32 bits wide and fits a TOML integer. The return type
// matches the other two writers.
std::expected<std::string, std::string> ErrorOutput::to_toml() const {
  qv_base::TomlWriter w;
  w.key_uint("schema_version", schema_version);
  w.table("error");
  w.key_string("code", code_text(error.code));
  w.key_string("message", error.message);
  // Every conflict opens its own [[error.conflicts]] table, so code and message must come before
  // the loop: a key after such a header would belong to that conflict.
  for (const auto& c : error.conflicts) {
    w.array_table("error.conflicts");
    w.key_string("module", c.module);
    w.key_string("conflicts_with", c.conflicts_with);
  }
  return w.text();
}

// The plain keys of [install] come before the module tables, because TOML gives a key to the
// latest header above it. A failed range check returns the error, and the text built so far goes
// away with the writer.
std::expected<std::string, std::string> InstallOutput::to_toml() const {
  qv_base::TomlWriter w;
  w.key_uint("schema_version", schema_version);
  w.table("install");
  w.key_string("status", install.status);
  QV_TRY(check_u64(install.duration_seconds));
  w.key_uint("duration_seconds", install.duration_seconds);
  if (!install.warnings.empty()) {
    std::vector<std::string> texts;
    for (const auto& t : install.warnings) texts.push_back(qv_base::utf8_lossy(t));  // a path may not be text
    w.key_raw("warnings", qv_base::toml_string_array(texts));
  }
  // An empty list cannot be expressed with [[...]] headers, so it gets a key of its own. The key
  // must not appear beside real headers, as TOML forbids defining modules twice.
  if (install.modules.empty()) w.key_raw("modules", "[]");
  for (const auto& m : install.modules) {
    w.array_table("install.modules");
    w.key_string("id", m.id);
    w.key_string("status", m.status);
    // An absent appid leaves the key out, so a reader can tell "none" from 0.
    if (m.appid) {
      QV_TRY(check_u64(*m.appid));
      w.key_uint("appid", *m.appid);
    }
    if (m.shared_prefix_owner) w.key_string("shared_prefix_owner", *m.shared_prefix_owner);
  }
  return w.text();
}

std::expected<std::string, std::string> PlanOutput::to_toml() const {
  // Refused rather than repaired: a path with replaced characters would name another folder.
  if (!qv_base::is_valid_utf8(plan.installdir)) return std::unexpected("path contains invalid UTF-8 characters");
  for (uint64_t v : {plan.total_size_compressed, plan.total_size_installed}) QV_TRY(check_u64(v));
  qv_base::TomlWriter w;
  w.key_uint("schema_version", schema_version);
  w.table("plan");
  w.key_string("installdir", plan.installdir);
  w.key_uint("total_size_compressed", plan.total_size_compressed);
  w.key_uint("total_size_installed", plan.total_size_installed);
  if (plan.modules.empty()) w.key_raw("modules", "[]");
  for (const auto& m : plan.modules) {
    w.array_table("plan.modules");
    w.key_string("id", m.id);
    w.key_string("type", m.type);
    w.key_bool("selected", m.selected);
    w.key_bool("required", m.required);
    // The module's header is already in the writer here, which does no harm because an error
    // returns no text.
    for (uint64_t v : {m.size_compressed, m.size_installed}) QV_TRY(check_u64(v));
    w.key_uint("size_compressed", m.size_compressed);
    w.key_uint("size_installed", m.size_installed);
    if (m.shortcut_appid_predicted) w.key_uint("shortcut_appid_predicted", *m.shortcut_appid_predicted);
  }
  for (const auto& s : plan.shortcuts) {
    w.array_table("plan.shortcuts");
    w.key_string("name", s.name);
    w.key_string("exe", s.exe);
  }
  return w.text();
}

std::string SchemaVersionError::display() const {
  return "unsupported schema_version " + std::to_string(found) + "; expected " + std::to_string(expected);
}

// kind decides which member holds the reason; toml_message stays empty for a version error.
std::string ParseError::display() const {
  if (kind == Kind::SchemaVersion) return schema.display();
  return "TOML deserialization failed: " + toml_message;
}

std::expected<PlanOutput, ParseError> parse_plan(std::string_view text) { return parse_doc(text, plan_output()); }
std::expected<InstallOutput, ParseError> parse_install(std::string_view text) {
  return parse_doc(text, install_output());
}
std::expected<ErrorOutput, ParseError> parse_error(std::string_view text) { return parse_doc(text, error_output()); }

// Looks at the raw lines without parsing. Blank lines and lines starting with '#' are passed over,
// and the first other line decides: a comment followed by "schema_version = 1" gives true, a text
// that opens with "[plan]" gives false, and so does one with nothing but comments.
bool first_key_is_schema_version(std::string_view text) {
  for (const auto& raw : qv_base::split(text, '\n')) {
    std::string_view line = raw;
    // Splitting on '\n' leaves a '\r' at the end of each line of a CRLF text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = qv_base::trim(line);
    if (line.empty() || line.front() == '#') continue;
    return line.starts_with("schema_version");
  }
  return false;
}

// An empty map gives 0. The sum is unsigned, so it is taken modulo 2^64.
uint64_t sum_u64_map(const std::map<std::string, uint64_t>& m) {
  uint64_t total = 0;
  for (const auto& [k, v] : m) total += v;
  return total;
}

}  // namespace qv_core::output
