// Int values.
#include "llx/collection/builtin_dict_arithmetic.h"
#include "llx/collection/builtin_dict_equality.h"
#include "llx/collection/builtin_list_operators.h"
#include "llx/scalar/builtin_arithmetic.h"
#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/scalar/builtin_number_methods.h"
#include "llx/scalar/builtin_time.h"
#include "llx/table/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace {

// == and != among scalars, against null and empty, and the fixed answers.
Rows equality() {
  using namespace types;
  return Join({
      Ops({"=="}, {Nil, Empty}, intCmpNilV2),
      Ops({"!="}, {Nil, Empty}, intNotNilV2),
      {
          Op("==", Int, intCmpIntV2),
          Op("!=", Int, intNotIntV2),
          Op("==", Float, intCmpFloatV2),
          Op("!=", Float, intNotFloatV2),
          Op("==", String, intCmpStringV2),
          Op("!=", String, intNotStringV2),
          Op("==", Regex, intCmpRegexV2),
          Op("!=", Regex, intNotRegexV2),
          // Typed lists are compared element by element elsewhere; a plain list never equals.
          Op("==", AnyArray, chunkEqFalseV2),
          Op("!=", AnyArray, chunkNeqTrueV2),
      },
  });
}

// == and != against typed lists: a one-element list of a kind the int meets.
Rows listEquality() {
  using namespace types;
  return {
      Op("==", Array(Int), intCmpIntarrayV2),       Op("!=", Array(Int), intNotIntarrayV2),
      Op("==", Array(Float), intCmpFloatarrayV2),   Op("!=", Array(Float), intNotFloatarrayV2),
      Op("==", Array(String), intCmpStringarrayV2), Op("!=", Array(String), intNotStringarrayV2),
  };
}

// == and != against dicts.
Rows dictEquality() {
  return {Op("==", types::Dict, intCmpDictV2), Op("!=", types::Dict, intNotDictV2)};
}

// + - * / with ints and floats.
Rows arithmetic() {
  using namespace types;
  return {
      Typed(Op("+", Int, intPlusIntV2), Int),
      Typed(Op("-", Int, intMinusIntV2), Int),
      Typed(Op("*", Int, intTimesIntV2), Int),
      Typed(Op("/", Int, intDividedIntV2), Int),
      Typed(Op("+", Float, intPlusFloatV2), Float),
      Typed(Op("-", Float, intMinusFloatV2), Float),
      Typed(Op("*", Float, intTimesFloatV2), Float),
      Typed(Op("/", Float, intDividedFloatV2), Float),
  };
}

// + - * / with dicts, and the orderings with dicts.
Rows dictArithmetic() {
  using namespace types;
  return {
      // Float-typed, yet a null side gives a time-typed null like all dict arithmetic; on purpose.
      Typed(Op("+", Dict, intPlusDictV2), Float),
      Typed(Op("-", Dict, intMinusDictV2), Float),
      Typed(Op("*", Dict, intTimesDictV2), Float),
      Typed(Op("/", Dict, intDividedDictV2), Float),
      Op("<", Dict, intLTDictV2),
      Op("<=", Dict, intLTEDictV2),
      Op(">", Dict, intGTDictV2),
      Op(">=", Dict, intGTEDictV2),
  };
}

// * with a time.
Rows timeScaling() { return {Typed(Op("*", types::Time, intTimesTimeV2), types::Time)}; }

// < <= > >= with ints, floats and strings.
Rows ordering() {
  using namespace types;
  return {
      Op("<", Int, intLTIntV2),       Op("<=", Int, intLTEIntV2),
      Op(">", Int, intGTIntV2),       Op(">=", Int, intGTEIntV2),
      Op("<", Float, intLTFloatV2),   Op("<=", Float, intLTEFloatV2),
      Op(">", Float, intGTFloatV2),   Op(">=", Float, intGTEFloatV2),
      Op("<", String, intLTStringV2), Op("<=", String, intLTEStringV2),
      Op(">", String, intGTStringV2), Op(">=", String, intGTEStringV2),
  };
}

// && and || with scalars, lists and maps.
Rows logical() {
  return LogicalRows<IntTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth, TimeTruth,
                     ArrayTruth, MapTruth>();
}

// && and || with dicts.
Rows dictLogical() { return LogicalRows<IntTruth, DictTruth>(); }

// Methods.
Rows methods() { return {Method("inRange", intInRange)}; }

}  // namespace

Rows IntRows() {
  return Join({equality(), listEquality(), dictEquality(), arithmetic(), dictArithmetic(),
               timeScaling(), ordering(), logical(), dictLogical(), methods()});
}

}  // namespace kyt::llx
