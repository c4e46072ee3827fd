// The built-in table that the tests of operators and methods call through.
#pragma once

#include "llx/table/builtin_table.h"

namespace kyt::llx::testing {

// The built-in table as it will be: the rows of every kind, string rows that still wait for
// their dict counterparts included.
const BuiltinTable& OperatorTable();

}  // namespace kyt::llx::testing
