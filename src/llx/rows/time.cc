// Time values.
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != against times, null and empty.
Rows equality() { return {}; }

// < <= > >= with times.
Rows ordering() { return {}; }

// - and + with times, * with numbers.
Rows arithmetic() { return {}; }

// * with dicts.
Rows dictArithmetic() { return {}; }

// && and || with scalars, lists and maps.
Rows logical() { return {}; }

// && and || with dicts.
Rows dictLogical() { return {}; }

// Methods.
Rows methods() { return {}; }

}  // namespace

Rows TimeRows() {
  return Join({equality(), ordering(), arithmetic(), dictArithmetic(), logical(), dictLogical(),
               methods()});
}

}  // namespace kyt::llx
