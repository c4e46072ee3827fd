// Float values.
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
      Ops({"=="}, {Nil, Empty}, floatCmpNilV2),
      Ops({"!="}, {Nil, Empty}, floatNotNilV2),
      {
          Op("==", Int, floatCmpIntV2),
          Op("!=", Int, floatNotIntV2),
          Op("==", Float, floatCmpFloatV2),
          Op("!=", Float, floatNotFloatV2),
          Op("==", String, floatCmpStringV2),
          Op("!=", String, floatNotStringV2),
          Op("==", Regex, floatCmpRegexV2),
          Op("!=", Regex, floatNotRegexV2),
          // Typed lists are compared element by element elsewhere; a plain list never equals.
          Op("==", AnyArray, chunkEqFalseV2),
          Op("!=", AnyArray, chunkNeqTrueV2),
      },
  });
}

// == and != against typed lists.
Rows listEquality() {
  using namespace types;
  return {
      Op("==", Array(Float), floatCmpFloatarrayV2),
      Op("!=", Array(Float), floatNotFloatarrayV2),
      Op("==", Array(Int), floatCmpIntarrayV2),
      Op("!=", Array(Int), floatNotIntarrayV2),
      Op("==", Array(String), floatCmpStringarrayV2),
      Op("!=", Array(String), floatNotStringarrayV2),
  };
}

// == and != against dicts.
Rows dictEquality() {
  return {Op("==", types::Dict, floatCmpDictV2), Op("!=", types::Dict, floatNotDictV2)};
}

// + - * / with ints and floats.
Rows arithmetic() {
  using namespace types;
  return {
      Typed(Op("+", Int, floatPlusIntV2), Float),
      Typed(Op("-", Int, floatMinusIntV2), Float),
      Typed(Op("*", Int, floatTimesIntV2), Float),
      Typed(Op("/", Int, floatDividedIntV2), Float),
      Typed(Op("+", Float, floatPlusFloatV2), Float),
      Typed(Op("-", Float, floatMinusFloatV2), Float),
      Typed(Op("*", Float, floatTimesFloatV2), Float),
      Typed(Op("/", Float, floatDividedFloatV2), Float),
  };
}

// + - * / with dicts, and the orderings with dicts.
Rows dictArithmetic() {
  using namespace types;
  return {
      // Float-typed, yet a null side gives a time-typed null like all dict arithmetic; on purpose.
      Typed(Op("+", Dict, floatPlusDictV2), Float),
      Typed(Op("-", Dict, floatMinusDictV2), Float),
      Typed(Op("*", Dict, floatTimesDictV2), Float),
      Typed(Op("/", Dict, floatDividedDictV2), Float),
      Op("<", Dict, floatLTDictV2),
      Op("<=", Dict, floatLTEDictV2),
      Op(">", Dict, floatGTDictV2),
      Op(">=", Dict, floatGTEDictV2),
  };
}

// * with a time.
Rows timeScaling() { return {Typed(Op("*", types::Time, floatTimesTimeV2), types::Time)}; }

// < <= > >= with ints, floats and strings.
Rows ordering() {
  using namespace types;
  return {
      Op("<", Int, floatLTIntV2),       Op("<=", Int, floatLTEIntV2),
      Op(">", Int, floatGTIntV2),       Op(">=", Int, floatGTEIntV2),
      Op("<", Float, floatLTFloatV2),   Op("<=", Float, floatLTEFloatV2),
      Op(">", Float, floatGTFloatV2),   Op(">=", Float, floatGTEFloatV2),
      Op("<", String, floatLTStringV2), Op("<=", String, floatLTEStringV2),
      Op(">", String, floatGTStringV2), Op(">=", String, floatGTEStringV2),
  };
}

// && and || with scalars, lists and maps.
Rows logical() {
  return LogicalRows<FloatTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth,
                     TimeTruth, ArrayTruth, MapTruth>();
}

// && and || with dicts.
Rows dictLogical() { return LogicalRows<FloatTruth, DictTruth>(); }

// Methods.
Rows methods() { return {Method("inRange", floatInRange)}; }

}  // namespace

Rows FloatRows() {
  return Join({equality(), listEquality(), dictEquality(), arithmetic(), dictArithmetic(),
               timeScaling(), ordering(), logical(), dictLogical(), methods()});
}

}  // namespace kyt::llx
