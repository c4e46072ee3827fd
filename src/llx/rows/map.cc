// Maps of every key and value type.
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// Methods.
Rows methods() { return {}; }

// == and != against null and empty.
Rows equality() { return {}; }

// && and || with every kind.
Rows logical() { return {}; }

}  // namespace

Rows MapRows() { return Join({methods(), equality(), logical()}); }

}  // namespace kyt::llx
