// How deep a value may nest: one budget for every conversion of a value, in either direction and
// through the value bytes of dicts: the same bound as the message readers, so that what is
// written can be read.
#pragma once

#include "utils/error.h"
#include "wire/wire.h"

namespace kyt::types {

inline constexpr int kMaxValueDepth = wire::kMaxDepth;
// "value nested deeper than 100 levels"
const kyt::Error& ErrValueTooDeep();

}  // namespace kyt::types
