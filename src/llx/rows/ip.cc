// IP addresses.
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != against null, empty and IP addresses.
Rows equality() { return {}; }

// Methods.
Rows methods() { return {}; }

}  // namespace

Rows IPRows() { return Join({equality(), methods()}); }

}  // namespace kyt::llx
