// Every reader of TOML refuses text nesting too deep for the parser, with its usual error.
#include <gtest/gtest.h>

#include <functional>

#include "qv_base/toml_read.h"
#include "qv_config/edit.h"
#include "qv_config/game.h"
#include "qv_config/module.h"
#include "qv_config/plugin.h"
#include "qv_core/resume.h"
#include "qv_library/sidecar.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/modular.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Builds one table header with that many dotted parts: 3 gives [a.a.a] and a newline. Each part is
// one level of nesting, so a single short line can go as deep as wanted.
std::string header_of(size_t parts) {
  std::string s = "[a";
  for (size_t i = 1; i < parts; ++i) s += ".a";
  return s + "]\n";
}

// The reader's error text, or "read" when it took the text.
template <class R>
std::string outcome(const R& r) {
  if (r) return "read";
  return r.error().display();
}
// For readers whose error is already a plain string, with no display() to call.
template <class R>
std::string plain_outcome(const R& r) {
  if (r) return "read";
  return r.error();
}

}  // namespace

// Each reader is wrapped as a function from text to its error text, so one loop can put the same
// inputs to all of them.
TEST(TomlNesting, EveryReaderRefusesItAsItRefusesOtherFaults) {
  using Reader = std::function<std::string(const std::string&)>;
  struct Case {
    const char* name;
    Reader read;
  };
  const Case cases[] = {
      {"module.toml", [](const std::string& t) { return outcome(qv_config::module::ModuleConfig::from_str(t)); }},
      {"game.toml", [](const std::string& t) { return outcome(qv_config::game::GameConfig::from_str(t)); }},
      {"plugin.toml", [](const std::string& t) { return outcome(qv_config::plugin::PluginConfig::from_str(t)); }},
      {"manifest.toml",
       [](const std::string& t) { return plain_outcome(qv_selfextract::header::ArchiveMap::from_bytes(t)); }},
      {"head metadata",
       [](const std::string& t) { return plain_outcome(qv_selfextract::modular::ModularRunMeta::from_bytes(t)); }},
      {"sidecar", [](const std::string& t) { return outcome(qv_library::sidecar::SidecarManifest::parse(t)); }},
      {"recipe editor", [](const std::string& t) { return outcome(qv_config::edit::Recipe::from_text(t)); }},
      {"resume ledger",
       [](const std::string& t) -> std::string {
         // The ledger is read from a game folder, so the text is first put where it looks. It
         // gives no error text, hence the fixed word that the loop below checks for.
         qv_test::TempDir game;
         qv_test::write_file(game / ".quorvex" / "partial.toml", t);
         return qv_core::resume::Ledger::read(game.path()) ? "read" : "unreadable";
       }},
  };
  struct Deep {
    std::string text;
    const char* line;
  };
  // Plain, behind a comment that holds a quote, after a byte-order mark, and inline-table entries
  // without keys.
  std::string keyless = "x = ";
  // Each pair opens an inline table and goes straight on to a value with no key before it, so the
  // depth comes from braces instead of dotted names.
  for (int i = 0; i < 200000; ++i) keyless += "{=";
  // The second field is the line where the nesting starts. Quotes inside the comments must not be
  // taken for the start of a string, or the deep header after them would be missed.
  const Deep deeps[] = {{header_of(1000000), "line 1"},
                        {"[t]\n" + keyless, "line 2"},
                        {"zq = 1 # '''\n" + header_of(50000) + "# '''\n", "line 2"},
                        {"[zz] # \"\\\r\n" + header_of(50000), "line 2"},
                        {"\xEF\xBB\xBF" + header_of(50000), "line 1"}};
  const std::string broken = "[a\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A header that is never closed shows how this reader words an ordinary fault, and that it
    // reports one at all.
    const std::string usual = c.read(broken);
    ASSERT_NE(usual, "read");
    for (const auto& deep : deeps) {
      SCOPED_TRACE(deep.line);
      const std::string got = c.read(deep.text);
      ASSERT_NE(got, "read");
      if (usual != "unreadable") {
        EXPECT_NE(got.find("tables nested deeper than 64 levels"), std::string::npos) << got;
        // Worded like the parser's own faults: the same text around a different description.
        EXPECT_NE(got.find(deep.line), std::string::npos) << got << " / " << usual;
      }
    }
    // One level below the limit, the text may still be refused for other reasons, such as missing
    // fields, so the check is just that depth is not the complaint.
    EXPECT_EQ(c.read(header_of(qv_base::kTomlMaxDepth - 1)).find("nested deeper"), std::string::npos);
  }
}
