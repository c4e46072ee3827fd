// Lists of every element type.
#include "llx/builtin_logical.h"
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// Methods driven by function blocks, and the quantifiers.
Rows blockFunctions() { return {}; }

// Methods without function blocks.
Rows methods() { return {}; }

// The bare operators, == and != against null and empty, and element-typed keys.
Rows operators() { return {}; }

// && and || of a list.
Rows logical() {
  return LogicalRows<ArrayTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth,
                     ArrayTruth>();
}

}  // namespace

Rows ArrayRows() { return Join({blockFunctions(), methods(), operators(), logical()}); }

}  // namespace kyt::llx
