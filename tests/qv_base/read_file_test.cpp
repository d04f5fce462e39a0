#include "qv_base/read_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(ReadFile, GivesTheBytesOrAnErrorValue) {
  qv_test::TempDir d;
  qv_test::write_file(d / "ten", "0123456789");
  qv_test::write_file(d / "empty", "");
  qv_test::write_file(d / "latin1", "caf\xe9");
  fs::create_directories(d / "folder");
  struct Case {
    const char* name;
    fs::path path;
    size_t limit;
    bool text;
    std::optional<std::string> bytes;  // nullopt: an error of `kind` with `message`
    qv_base::IoKind kind = qv_base::IoKind::other;
    std::string message = {};
  } cases[] = {
      {"whole file", d / "ten", qv_base::kNoSizeLimit, false, "0123456789"},
      {"empty file", d / "empty", qv_base::kNoSizeLimit, true, ""},
      {"exactly the limit", d / "ten", 10, true, "0123456789"},
      {"past the limit", d / "ten", 9, false, std::nullopt, qv_base::IoKind::invalid_data,
       "file is larger than 9 bytes"},
      {"missing", d / "none", qv_base::kNoSizeLimit, false, std::nullopt, qv_base::IoKind::not_found},
      {"a folder in its place", d / "folder", qv_base::kNoSizeLimit, false, std::nullopt,
       qv_base::IoKind::is_directory},
      {"a folder read as text", d / "folder", qv_base::kNoSizeLimit, true, std::nullopt, qv_base::IoKind::is_directory},
      {"bytes", d / "latin1", qv_base::kNoSizeLimit, false, "caf\xe9"},
      {"bytes that are not text", d / "latin1", qv_base::kNoSizeLimit, true, std::nullopt,
       qv_base::IoKind::invalid_data, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.text ? qv_base::read_text_file(c.path, c.limit) : qv_base::read_file(c.path, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.bytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().display();
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().display(), c.message);
    }
  }
}

TEST(ReadFile, ReadsFilesWhoseSizeTheSystemDoesNotRecord) {
  auto r = qv_base::read_text_file("/proc/self/status");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(r->find("Name:"), std::string::npos);
}

}  // namespace
