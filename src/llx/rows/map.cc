// Maps of every key and value type.
#include "llx/builtin_logical.h"
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// Methods.
Rows methods() { return {}; }

// == and != against null and empty.
Rows equality() { return {}; }

// && and || with every kind.
Rows logical() {
  return LogicalRows<MapTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth,
                     TimeTruth>();
}

}  // namespace

Rows MapRows() { return Join({methods(), equality(), logical()}); }

}  // namespace kyt::llx
