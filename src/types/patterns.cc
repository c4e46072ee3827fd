/*
 * Holds the pattern in a function-local static and passes it through one check on every call, so a
 * failed compile throws each time.
 */
#include "types/patterns.h"

#include <string>

#include "utils/panic.h"

namespace kyt::types {
namespace {

const re2::RE2& compiled(const re2::RE2& re) {
  if (!re.ok()) throw kyt::Panic("cannot compile pattern " + re.pattern() + ": " + re.error());
  return re;
}

}  // namespace

const re2::RE2& durationTextPattern() {
  static const re2::RE2 re(R"(^(\d+|[.])(\w*)$)", re2::RE2::Quiet);
  return compiled(re);
}

}  // namespace kyt::types
