// Null compared with anything: equal to null and empty, unequal to everything else.
#include "llx/table/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {

Rows NullRows() {
  using namespace types;
  return Join({
      Ops({"=="}, {Nil, Empty}, chunkEqTrueV2),
      Ops({"=="},
          {Bool, Int, Float, String, Regex, Time, Dict, AnyArray, AnyMap, AnyResource, AnyFunction},
          chunkEqFalseV2),
      Ops({"!="}, {Nil}, chunkNeqFalseV2),
      Ops({"!="},
          {Bool, Int, Float, String, Regex, Time, Dict, Empty, AnyArray, AnyMap, AnyResource,
           AnyFunction},
          chunkNeqTrueV2),
  });
}

}  // namespace kyt::llx
