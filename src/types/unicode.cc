/*
 * Maps letter case one code point at a time without looking at its neighbours, so title case
 * capitalises every letter and not just the first of a word.
 */
#include "types/unicode.h"

#include <utf8proc.h>

#include "utils/strings.h"

namespace kyt::types {

int32_t MapRune(int32_t rune, Case c) {
  // utf8proc gives ß the capital ẞ; Unicode's simple mappings give it none.
  if (rune == 0xDF && c != Case::kLower) return rune;
  switch (c) {
    case Case::kLower:
      return utf8proc_tolower(rune);
    case Case::kUpper:
      return utf8proc_toupper(rune);
    case Case::kTitle:
      return utf8proc_totitle(rune);
  }
  return rune;
}

std::string MapCase(std::string_view text, Case c) {
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<uint8_t>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char ch : text) {
      // Title case takes the upper-case branch, since for ASCII letters the two mappings agree.
      out += c == Case::kLower ? AsciiLower(ch) : AsciiUpper(ch);
    }
    return out;
  }
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text, i);
    // A negative rune marks malformed bytes; d.size still moves the loop past them.
    AppendRune(out, d.rune < 0 ? 0xFFFD : MapRune(d.rune, c));
    i += d.size;
  }
  return out;
}

}  // namespace kyt::types
