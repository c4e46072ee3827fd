/*
 * Decodes error text rune by rune, keeping the bytes of valid sequences, then cuts it; cleaning
 * comes first so the cut sees whole characters.
 */
#include "plugin/sanitize.h"

#include "utils/strings.h"

namespace kyt::plugin {

std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.rune >= 0) out.append(s, i, d.size);
    i += d.size;
  }
  return out;
}

void SanitizeFieldError(std::string& text) {
  if (!IsValidUtf8(text)) text = sanitizeUtf8(text);
  CutText(text, kFieldErrorMax);
}

}  // namespace kyt::plugin
