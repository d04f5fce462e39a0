// The packing tool refuses what the installer would refuse, before it writes anything.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace fs = std::filesystem;

TEST(E2E, PackToolChecksModuleTypesWithTheReader) {
  struct Case {
    const char* module;
    int exit_code;
    const char* text;
  };
  const Case cases[] = {
      {"sample.base=.:basegam", 2, "unknown variant `basegam`, expected one of `basegame`"},
      {"sample.base=.:Mod", 2, "unknown variant `Mod`"},
      {"sample.base=.:voiceover", 0, ""},
      {"sample.extra=.", 0, ""},  // no type: a mod
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    qv_test::TempDir d;
    qv_test::write_file(d / "tree/a.txt", "a");
    qv_base::ProcessSpec spec;
    spec.argv = {qv_e2e::pack_bin().string(),
                 "--game-id",
                 "sample",
                 "--name",
                 "sample",
                 "--out",
                 (d / "pkg").string(),
                 "--module",
                 c.module,
                 (d / "tree").string()};
    auto r = qv_base::system_runner().run(spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, c.exit_code) << r->stderr_text;
    EXPECT_NE(r->stderr_text.find(c.text), std::string::npos) << r->stderr_text;
    EXPECT_EQ(fs::exists(d / "pkg"), c.exit_code == 0);
  }
}
