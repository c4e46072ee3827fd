// Case mapping of the text methods: Unicode simple mappings, one code point to one code point.
// Bytes that are not part of well-formed UTF-8 come out as U+FFFD. The character classes and
// the UTF-8 reading and writing are in utils/strings.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyt::types {

enum class Case { kLower, kUpper, kTitle };

// The code point mapped, or itself when it has no mapping.
int32_t MapRune(int32_t rune, Case c);

// Every code point mapped; a text that is all ASCII is mapped byte by byte.
std::string MapCase(std::string_view text, Case c);

}  // namespace kyt::types
