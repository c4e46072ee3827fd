// Bool values.
#include "llx/collection/builtin_dict_equality.h"
#include "llx/collection/builtin_list_operators.h"
#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/table/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace {

// == and != among scalars, against null and empty, and the fixed answers.
Rows equality() {
  using namespace types;
  return Join({
      Ops({"=="}, {Nil, Empty}, boolCmpNilV2),
      Ops({"!="}, {Nil, Empty}, boolNotNilV2),
      {Op("==", Bool, boolCmpBoolV2), Op("!=", Bool, boolNotBoolV2)},
      {Op("==", String, boolCmpStringV2), Op("!=", String, boolNotStringV2)},
      // A bool never equals a value of these kinds.
      Ops({"=="}, {Int, Float, Regex, Time, AnyArray, AnyMap, AnyResource, AnyFunction},
          chunkEqFalseV2),
      Ops({"!="}, {Int, Float, Regex, Time, AnyArray, AnyMap, AnyResource, AnyFunction},
          chunkNeqTrueV2),
  });
}

// == and != against typed lists: a one-element list of a kind the bool meets.
Rows listEquality() {
  using namespace types;
  return {
      Op("==", Array(Bool), boolCmpBoolarrayV2),
      Op("!=", Array(Bool), boolNotBoolarrayV2),
      Op("==", Array(String), boolCmpStringarrayV2),
      Op("!=", Array(String), boolNotStringarrayV2),
  };
}

// == and != against dicts.
Rows dictEquality() {
  return {Op("==", types::Dict, boolCmpDictV2), Op("!=", types::Dict, boolNotDictV2)};
}

// && and || with scalars, lists and maps.
Rows logical() {
  return LogicalRows<BoolTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth, TimeTruth,
                     ArrayTruth, MapTruth>();
}

// && and || with dicts.
Rows dictLogical() { return LogicalRows<BoolTruth, DictTruth>(); }

}  // namespace

Rows BoolRows() {
  return Join({equality(), listEquality(), dictEquality(), logical(), dictLogical()});
}

}  // namespace kyt::llx
