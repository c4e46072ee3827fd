// String slices.
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// == against strings, dicts and lists of strings.
Rows equality() { return {}; }

}  // namespace

Rows StringSliceRows() { return Join({equality()}); }

}  // namespace kyt::llx
