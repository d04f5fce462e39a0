// Progress lines: whatever the message, one "@qv " line with no line break inside. Stages are the
// program's own words, so line breaks are left out of them here.
#include "qv_selfextract/progress.h"

#include <string>

#include "fuzz.h"

QV_FUZZ_TARGET(progress) {
  const size_t cut = data.find('\0');
  std::string stage(data.substr(0, cut == std::string_view::npos ? 0 : cut));
  std::erase_if(stage, [](char c) { return c == '\n' || c == '\r'; });
  auto e = qv_selfextract::progress::Event::step(stage,
                                                 std::string(data.substr(cut == std::string_view::npos ? 0 : cut + 1)));
  if (data.size() > 1) e.total = static_cast<unsigned char>(data[0]);
  if (data.size() > 2) e.of = static_cast<unsigned char>(data[1]);
  const std::string line = e.line();
  QV_FUZZ_CHECK(line.starts_with("@qv stage="));
  QV_FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
}
