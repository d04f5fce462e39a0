/*
 * Checks the TOML documents for errors, installs and plans in both directions: to_toml turns a
 * filled struct into text or an error, and the parse functions turn text back into a struct. Some
 * tests compare exact text or key positions, others read the result back to show that nothing was
 * lost. Optional parts are left out when absent, and values TOML cannot hold are refused.
 */
#include "qv_core/output/documents.h"

#include <gtest/gtest.h>

using namespace qv_core::output;

TEST(Documents, ErrorDocumentKeyOrderAndConflicts) {
  ErrorOutput doc;
  doc.error = {ErrorCode::ModuleConflict, "a conflicts with b", {{"g.a", "g.b"}}};
  auto text = doc.to_toml();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "schema_version = 1\n\n[error]\ncode = \"MODULE_CONFLICT\"\nmessage = \"a conflicts with b\"\n\n"
            "[[error.conflicts]]\nmodule = \"g.a\"\nconflicts_with = \"g.b\"\n");
  auto back = parse_error(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->error.conflicts.size(), 1u);
  EXPECT_TRUE(first_key_is_schema_version(*text));
}

TEST(Documents, InstallAndPlanOmitAbsentKeys) {
  InstallOutput inst;
  auto empty = inst.to_toml();
  ASSERT_TRUE(empty.has_value());
  EXPECT_NE(empty->find("modules = []"), std::string::npos);
  // The first appid is 2^31 + 1, which would turn negative if it passed through a signed 32-bit
  // integer. The second module has neither optional value.
  inst.install.modules = {{"g.base", "installed", 2147483649u, std::nullopt}, {"g.ru", "installed", {}, {}}};
  auto text = inst.to_toml();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("shared_prefix_owner"), std::string::npos);
  EXPECT_NE(text->find("appid = 2147483649"), std::string::npos);
  EXPECT_EQ(text->find("warnings"), std::string::npos);

  // Warnings stand before the modules' tables, each one string, whatever it holds.
  inst.install.warnings = {"library: \"x\"\nnext line", "bad \xff byte"};
  auto warned = inst.to_toml();
  ASSERT_TRUE(warned.has_value());
  // In TOML a key after a [[install.modules]] header belongs to that module, so the warnings have
  // to come first.
  EXPECT_LT(warned->find("warnings = ["), warned->find("[[install.modules]]"));
  auto read = parse_install(*warned);
  ASSERT_TRUE(read.has_value());
  // The quotes and the newline survive the round trip, while the invalid byte comes back as
  // U+FFFD. A path with such a byte is refused instead, as shown below.
  EXPECT_EQ(read->install.warnings, (std::vector<std::string>{"library: \"x\"\nnext line", "bad \xEF\xBF\xBD byte"}));
  EXPECT_EQ(read->install.modules.size(), 2u);

  PlanOutput plan;
  plan.plan.installdir = "/games/x";
  auto p = plan.to_toml();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->find("shortcuts"), std::string::npos);
  plan.plan.installdir = "/games/\xff";
  auto bad = plan.to_toml();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  // The path is made valid again so that its error cannot hide the one for the number. UINT64_MAX
  // is above 2^63 - 1, the largest signed 64-bit integer.
  plan.plan.installdir = "/g";
  plan.plan.total_size_installed = UINT64_MAX;
  ASSERT_FALSE(plan.to_toml().has_value());
  EXPECT_TRUE(plan.to_toml().error().starts_with("out-of-range value for "));
}

TEST(Documents, ReadingBack) {
  struct Case {
    std::string text;
    bool ok;
    // Looked for only when parsing fails, so it is empty for the accepted row.
    std::string fragment;
  } cases[] = {
      {"schema_version = 1\n[error]\ncode = \"IO_ERROR\"\nmessage = \"m\"\n", true, ""},
      {"schema_version = 1\n[error]\ncode = \"IO_ERROR\"\n", false, "missing field `message`"},
      {"schema_version = 1\n[error]\ncode = \"io_error\"\nmessage = \"m\"\n", false, "unknown variant `io_error`"},
      {"schema_version = 2\n[error]\ncode = \"IO_ERROR\"\nmessage = \"m\"\n", false,
       "unsupported schema_version 2; expected 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_error(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_NE(r.error().display().find(c.fragment), std::string::npos) << r.error().display();
    }
  }
  // The version may stand after the plan when reading, and a missing module list becomes an empty
  // one.
  auto plan = parse_plan(
      "plan = { installdir = \"/x\", total_size_compressed = 1, total_size_installed = 2 }\nschema_version = 1\n");
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->plan.modules.empty());
  EXPECT_FALSE(parse_plan("schema_version = 1\n[plan]\ntotal_size_compressed = 1\n").has_value());
  // Any status word is accepted here, unlike the error code above, which must be a known variant.
  auto inst = parse_install("schema_version = 1\n[install]\nstatus = \"whatever\"\nduration_seconds = 3\n");
  ASSERT_TRUE(inst.has_value());
  EXPECT_TRUE(inst->install.modules.empty());
}

TEST(Documents, FirstKeyAndSum) {
  EXPECT_TRUE(first_key_is_schema_version("\n# c\n  schema_version = 1"));
  EXPECT_FALSE(first_key_is_schema_version("[plan]\nschema_version = 1"));
  EXPECT_FALSE(first_key_is_schema_version(""));
  // The text starts with a UTF-8 byte order mark, which is not skipped as blank lines, comments
  // and indentation are.
  EXPECT_FALSE(first_key_is_schema_version("\xEF\xBB\xBFschema_version = 1"));
  EXPECT_EQ(sum_u64_map({}), 0u);
  // The sum wraps modulo 2^64: the maximum plus 2 gives 1.
  EXPECT_EQ(sum_u64_map({{"a", UINT64_MAX}, {"b", 2}}), 1u);
}
