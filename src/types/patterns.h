// The regular expressions of the built-in functions, compiled once; a pattern that does not
// compile stops the process at its first use.
#pragma once

#include <re2/re2.h>

namespace kyt::types {

// A number or a point, then a unit word: the duration parser's pattern.
const re2::RE2& durationTextPattern();

}  // namespace kyt::types
