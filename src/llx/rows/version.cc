// Version values.
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != against null and empty.
Rows equality() { return {}; }

// == != < <= > >= against versions and strings, and the methods.
Rows operators() { return {}; }

}  // namespace

Rows VersionRows() { return Join({equality(), operators()}); }

}  // namespace kyt::llx
