// Registry files: the drive paths of a .reg text rewritten for the real install folder. Only the
// matched paths change, so the text keeps its quotes and line breaks and stays valid UTF-8; a
// rewritten path names the real folder, so rewriting once more changes nothing (for a folder on
// a drive); the result encodes back in the file's own encoding.
#include <algorithm>

#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_core/regedit/regedit.h"
#include "qv_core/text.h"

namespace {

struct Setting {
  const char* install_win;
  const char* exe;
  const char* game;
};

// A drive folder, a network folder, and a folder whose name shares no key with the game.
constexpr Setting kSettings[] = {
    {"Z:\\home\\u\\Games\\Lantern Quay", "bin\\LQ.exe", "Lantern-Quay The_Second 2"},
    {"\\\\nas\\games\\Ёлка", "Ёлка.exe", "Ёлка и Лантерн"},
    {"C:\\g", "run", "Sea"},
};

size_t count(std::string_view s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

}  // namespace

QV_FUZZ_TARGET(reg_rewrite) {
  namespace reg = qv_core::regedit;
  const auto& s = kSettings[data.empty() ? 0 : static_cast<unsigned char>(data[0]) % std::size(kSettings)];
  const std::string exe_win = std::string(s.install_win) + "\\" + s.exe;
  const auto file = qv_core::text::decode(data);
  const auto once = reg::rewrite_paths_in_text(file.text, s.install_win, exe_win, s.exe, s.game);
  if (once.count == 0) QV_FUZZ_CHECK(once.text == file.text);
  for (char c : {'"', '\n', '\r'}) QV_FUZZ_CHECK(count(once.text, c) == count(file.text, c));
  QV_FUZZ_CHECK(qv_base::is_valid_utf8(once.text));

  // A network folder has no drive, so a letter and colon just before a path rewritten to it
  // (copied as text, as all text between paths) make a new drive path the second time.
  const auto twice = reg::rewrite_paths_in_text(once.text, s.install_win, exe_win, s.exe, s.game);
  if (s.install_win[1] == ':') QV_FUZZ_CHECK(twice.text == once.text);

  if (once.text.find("\xEF\xBF\xBD") != std::string::npos) return;
  const std::string bytes = file.bytes(once.text);
  // A text whose own first bytes spell a mark reads as that mark after the file's (text_decode).
  const std::string_view rest = std::string_view(bytes).substr(file.bom.size());
  if (!file.bom.empty() &&
      (rest.starts_with("\xEF\xBB\xBF") || rest.starts_with("\xFF\xFE") || rest.starts_with("\xFE\xFF")))
    return;
  const auto back = qv_core::text::decode(bytes);
  // Windows-1251 bytes are told by not being UTF-8; a rewrite may drop the bytes that told it.
  if (back.encoding == file.encoding) QV_FUZZ_CHECK(back.text == once.text);
}
