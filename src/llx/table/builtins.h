// The built-in functions as the table is filled from them: builtins.def, compiled into constant
// rows (checked at compile time: each kind's rows together, no key twice in a kind) and turned
// into the rows of each kind at start.
#pragma once

#include <cstdint>
#include <span>

#include "llx/table/rows.h"

namespace kyt::llx {

// The kinds of the table in the order of builtins.def, with the rows of each.
struct KindRows {
  uint8_t kind;
  Rows (*rows)();
};
std::span<const KindRows> BuiltinKinds();

// String rows held back until dict has the same keys; a test names those that could join.
Rows StringRowsAwaitingDict();

}  // namespace kyt::llx
