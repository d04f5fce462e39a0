// Text decoding: always valid UTF-8 out; a text without replacement characters encodes back to
// bytes that decode to the same text in the same encoding. A text whose own first bytes spell a
// mark cannot: after the file's mark they read as a second one, which names the encoding.
#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_core/text.h"

QV_FUZZ_TARGET(text_decode) {
  const auto t = qv_core::text::decode(data);
  QV_FUZZ_CHECK(qv_base::is_valid_utf8(t.text));
  if (t.text.find("\xEF\xBF\xBD") != std::string::npos) return;
  const std::string bytes = t.bytes(t.text);
  const std::string_view rest = std::string_view(bytes).substr(t.bom.size());
  if (!t.bom.empty() &&
      (rest.starts_with("\xEF\xBB\xBF") || rest.starts_with("\xFF\xFE") || rest.starts_with("\xFE\xFF")))
    return;
  const auto again = qv_core::text::decode(bytes);
  QV_FUZZ_CHECK(again.text == t.text);
  QV_FUZZ_CHECK(again.encoding == t.encoding);
}
