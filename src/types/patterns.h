// The regular expressions of the built-in functions, compiled on their first use (thread-safe),
// so that start-up does not pay for them; one that does not compile throws the internal stop
// there, which fails that call.
#pragma once

#include <re2/re2.h>

namespace kyt::types {

// A number or a point, then a unit word: the duration parser's pattern.
const re2::RE2& durationTextPattern();

}  // namespace kyt::types
