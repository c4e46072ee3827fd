/*
 * Builds the depth error on the first call and returns that same instance afterwards.
 */
#include "types/value_depth.h"

#include <fmt/format.h>

namespace kyt::types {

const kyt::Error& ErrValueTooDeep() {
  static const kyt::Error e =
      kyt::Error::New(fmt::format("value nested deeper than {} levels", kMaxValueDepth));
  return e;
}

}  // namespace kyt::types
