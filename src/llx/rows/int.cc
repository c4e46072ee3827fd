// Int values.
#include "llx/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace {

// == and != among scalars, against null and empty, and the fixed answers.
Rows equality() {
  using namespace types;
  return {
      Op("==", AnyArray, chunkEqFalseV2),
      Op("!=", AnyArray, chunkNeqTrueV2),
  };
}

// == and != against typed lists.
Rows listEquality() { return {}; }

// == and != against dicts.
Rows dictEquality() { return {}; }

// + - * / with ints and floats.
Rows arithmetic() { return {}; }

// + - * / with dicts, and the orderings with dicts.
Rows dictArithmetic() { return {}; }

// * with a time.
Rows timeScaling() { return {}; }

// < <= > >= with ints, floats and strings.
Rows ordering() { return {}; }

// && and || with scalars, lists and maps.
Rows logical() { return {}; }

// && and || with dicts.
Rows dictLogical() { return {}; }

// Methods.
Rows methods() { return {}; }

}  // namespace

Rows IntRows() {
  return Join({equality(), listEquality(), dictEquality(), arithmetic(), dictArithmetic(),
               timeScaling(), ordering(), logical(), dictLogical(), methods()});
}

}  // namespace kyt::llx
