// Case mapping and character classes of the text methods: Unicode simple mappings, one code point
// to one code point. Bytes that are not part of well-formed UTF-8 are never read past the end and
// come out as U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyt::types {

enum class Case { kLower, kUpper, kTitle };

// The code point mapped, or itself when it has no mapping.
int32_t MapRune(int32_t rune, Case c);
// Letters: the general categories Lu, Ll, Lt, Lm and Lo.
bool IsLetter(int32_t rune);

// Every code point mapped; a text that is all ASCII is mapped byte by byte.
std::string MapCase(std::string_view text, Case c);

// Appends the UTF-8 form of a code point (U+FFFD for one that has none).
void AppendRune(std::string& out, int32_t rune);

}  // namespace kyt::types
