// Bool values.
#include "llx/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace {

// == and != among scalars, against null and empty, and the fixed answers.
Rows equality() {
  using namespace types;
  // A bool never equals a value of these kinds.
  return Join({
      Ops({"=="}, {Int, Float, Regex, Time, AnyArray, AnyMap, AnyResource, AnyFunction},
          chunkEqFalseV2),
      Ops({"!="}, {Int, Float, Regex, Time, AnyArray, AnyMap, AnyResource, AnyFunction},
          chunkNeqTrueV2),
  });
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

Rows BoolRows() {
  return Join({equality(), listEquality(), dictEquality(), logical(), dictLogical()});
}

}  // namespace kyt::llx
