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

}  // namespace kyt::plugin
