// Regular expressions.
#include "llx/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace {

// == and != among scalars, against null and empty, and the fixed answers.
Rows equality() {
  using namespace types;
  return {
      Op("==", Bool, chunkEqFalseV2),
      Op("==", AnyArray, chunkEqFalseV2),
      Op("!=", Bool, chunkNeqTrueV2),
      Op("!=", AnyArray, chunkNeqTrueV2),
  };
}

// == and != against typed lists.
Rows listEquality() { return {}; }

// == and != against dicts.
Rows dictEquality() { return {}; }

// && and || with scalars, lists and maps.
Rows logical() { return {}; }

// && and || with dicts.
Rows dictLogical() { return {}; }

}  // namespace

Rows RegexRows() {
  return Join({equality(), listEquality(), dictEquality(), logical(), dictLogical()});
}

}  // namespace kyt::llx
