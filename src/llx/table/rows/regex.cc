// Regular expressions.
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
  return {
      Op("==", Nil, stringCmpNilV2),
      Op("!=", Nil, stringNotNilV2),
      Op("==", Empty, stringCmpEmptyV2),
      Op("!=", Empty, stringNotEmptyV2),
      // Two patterns are equal as texts; against a value the pattern is matched.
      Op("==", Regex, stringCmpStringV2),
      Op("!=", Regex, stringNotStringV2),
      Op("==", String, regexCmpStringV2),
      Op("!=", String, regexNotStringV2),
      Op("==", Int, regexCmpIntV2),
      Op("!=", Int, regexNotIntV2),
      Op("==", Float, regexCmpFloatV2),
      Op("!=", Float, regexNotFloatV2),
      Op("==", Bool, chunkEqFalseV2),
      Op("==", AnyArray, chunkEqFalseV2),
      Op("!=", Bool, chunkNeqTrueV2),
      Op("!=", AnyArray, chunkNeqTrueV2),
  };
}

// == and != against typed lists: patterns against patterns as texts, else matched.
Rows listEquality() {
  using namespace types;
  return {
      Op("==", Array(Regex), stringCmpStringarrayV2),
      Op("!=", Array(Regex), stringNotStringarrayV2),
      Op("==", Array(Int), regexCmpIntarrayV2),
      Op("!=", Array(Int), regexNotIntarrayV2),
      Op("==", Array(Float), regexCmpFloatarrayV2),
      Op("!=", Array(Float), regexNotFloatarrayV2),
      Op("==", Array(String), regexCmpStringarrayV2),
      Op("!=", Array(String), regexNotStringarrayV2),
  };
}

// == and != against dicts: the pattern is matched in what the dict holds.
Rows dictEquality() {
  return {Op("==", types::Dict, regexCmpDictV2), Op("!=", types::Dict, regexNotDictV2)};
}

// && and || with scalars, lists and maps.
Rows logical() {
  return LogicalRows<RegexTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth,
                     TimeTruth, ArrayTruth, MapTruth>();
}

// && and || with dicts.
Rows dictLogical() { return LogicalRows<RegexTruth, DictTruth>(); }

}  // namespace

Rows RegexRows() {
  return Join({equality(), listEquality(), dictEquality(), logical(), dictLogical()});
}

}  // namespace kyt::llx
