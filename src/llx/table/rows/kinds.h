// The rows of each kind of bound value, one file per kind. Inside a kind file the rows are
// grouped by family, one function per family, so families are added without touching each other.
#pragma once

#include "llx/table/rows.h"

namespace kyt::llx {

Rows ArrayRows();
Rows MapRows();
Rows ResourceRows();

}  // namespace kyt::llx
