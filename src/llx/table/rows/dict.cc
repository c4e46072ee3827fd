// Dict values, told apart by their host value at each call.
#include "llx/collection/builtin_dict_arithmetic.h"
#include "llx/collection/builtin_dict_blocks.h"
#include "llx/collection/builtin_dict_equality.h"
#include "llx/collection/builtin_dict_methods.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/table/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != with null, empty, scalars, lists and dicts.
Rows equality() {
  using namespace types;
  // A list has a general entry, AnyArray, whose key ends in the list kind byte, and five typed
  // ones, whose keys add the element byte. They are different keys, and Lookup doesn't fall back
  // from one to the other, so a caller with a list of strings must ask for the exact form it
  // wants.
  return {
      Op("==", Nil, dictCmpNilV2),
      Op("!=", Nil, dictNotNilV2),
      Op("==", Empty, dictCmpEmpty),
      Op("!=", Empty, dictNotEmpty),
      Op("==", Bool, dictCmpBoolV2),
      Op("!=", Bool, dictNotBoolV2),
      Op("==", Int, dictCmpIntV2),
      Op("!=", Int, dictNotIntV2),
      Op("==", Float, dictCmpFloatV2),
      Op("!=", Float, dictNotFloatV2),
      Op("==", Dict, dictCmpDictV2),
      Op("!=", Dict, dictNotDictV2),
      Op("==", String, dictCmpStringV2),
      Op("!=", String, dictNotStringV2),
      Op("==", Regex, dictCmpRegexV2),
      Op("!=", Regex, dictNotRegexV2),
      Op("==", AnyArray, dictCmpArrayV2),
      Op("!=", AnyArray, dictNotArrayV2),
      Op("==", Array(String), dictCmpStringarrayV2),
      Op("!=", Array(String), dictNotStringarrayV2),
      Op("==", Array(Regex), dictCmpRegexarrayV2),
      Op("!=", Array(Regex), dictNotRegexarrayV2),
      Op("==", Array(Bool), dictCmpBoolarrayV2),
      Op("!=", Array(Bool), dictNotBoolarrayV2),
      Op("==", Array(Int), dictCmpIntarrayV2),
      Op("!=", Array(Int), dictNotIntarrayV2),
      Op("==", Array(Float), dictCmpFloatarrayV2),
      Op("!=", Array(Float), dictNotFloatarrayV2),
  };
}

// < <= > >= with ints, floats, strings and dicts.
Rows ordering() {
  using namespace types;
  // Each of the four argument types needs all four operators: nothing here derives >= from <, and
  // a pair left out is simply an unknown function to Lookup.
  return {
      Op("<", Int, dictLTIntV2),       Op("<=", Int, dictLTEIntV2),
      Op(">", Int, dictGTIntV2),       Op(">=", Int, dictGTEIntV2),
      Op("<", Float, dictLTFloatV2),   Op("<=", Float, dictLTEFloatV2),
      Op(">", Float, dictGTFloatV2),   Op(">=", Float, dictGTEFloatV2),
      Op("<", String, dictLTStringV2), Op("<=", String, dictLTEStringV2),
      Op(">", String, dictGTStringV2), Op(">=", String, dictGTEStringV2),
      Op("<", Dict, dictLTDictV2),     Op("<=", Dict, dictLTEDictV2),
      Op(">", Dict, dictGTDictV2),     Op(">=", Dict, dictGTEDictV2),
  };
}

// && and || with every kind.
Rows logical() {
  // DictTruth comes twice: first for the dict on the left, then among the right sides for a dict
  // against a dict.
  return LogicalRows<DictTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth, TimeTruth,
                     DictTruth, ArrayTruth, MapTruth>();
}

// + with a string, + - * / with numbers, * with a time; no result type fixed, while a null side
// gives a time-typed null whatever the other operand (on purpose, as on the number side).
Rows arithmetic() {
  using namespace types;
  // The key carries the right side's type, and the dict is the left. A string has just + and a
  // time just *, so dict - string has no entry here, while ints and floats have all four
  // operators.
  return {
      Op("+", String, dictPlusStringV2),  Op("+", Int, dictPlusIntV2),
      Op("-", Int, dictMinusIntV2),       Op("*", Int, dictTimesIntV2),
      Op("/", Int, dictDividedIntV2),     Op("+", Float, dictPlusFloatV2),
      Op("-", Float, dictMinusFloatV2),   Op("*", Float, dictTimesFloatV2),
      Op("/", Float, dictDividedFloatV2), Op("*", Time, dictTimesTimeV2),
  };
}

// Methods, contains, in, notIn, find and notEmpty.
Rows methods() {
  using namespace types;
  // Three groups, with the middle one passed through Unlabelled, so moving a method between them
  // changes more than the order. [] and []? share dictGetIndex, and a change to it affects both.
  // Contains takes an argument type, giving one entry for a value and another for a list of that
  // kind, while the Method entries go by name alone.
  return Join({
      {Method("where", dictWhere), Method("recurse", dictRecurse), Method("keys", dictKeysV2),
       Method("values", dictValuesV2), Method("sample", dictSample)},
      Unlabelled({
          Method("[]", dictGetIndex),
          Method("[]?", dictGetIndex),
          Method("first", dictGetFirstIndexV2),
          Method("last", dictGetLastIndexV2),
          Method("{}", dictBlockCallV2),
          Method("length", dictLengthV2),
          Method("$whereNot", dictWhereNot),
          Method("$all", dictAllV2),
          Method("$none", dictNoneV2),
          Method("$any", dictAnyV2),
          Method("$one", dictOneV2),
          Method("map", dictMapV2),
          Method("flat", dictFlat),
          Method("difference", dictDifferenceV2),
          Method("containsAll", dictContainsAll),
          Method("containsNone", dictContainsNone),
          Method("notEmpty", dictNotEmptyV2),
          Method("inRange", dictInRange),
      }),
      {
          Contains(String, dictContainsStringV2),
          Contains(Array(String), dictContainsArrayStringV2),
          Contains(Dict, dictContainsDict),
          Contains(Array(Dict), dictContainsArrayDict),
          Contains(Int, dictContainsIntV2),
          Contains(Array(Int), dictContainsArrayIntV2),
          Contains(Regex, dictContainsRegex),
          Contains(Array(Regex), dictContainsArrayRegex),
          Method("camelcase", dictCamelcaseV2),
          Method("downcase", dictDowncaseV2),
          Method("upcase", dictUpcaseV2),
          Method("lines", dictLinesV2),
          Method("split", dictSplitV2),
          Method("trim", dictTrimV2),
          Method("in", dictIn),
          Method("notIn", dictNotIn),
          Method("find", dictFindV2),
      },
  });
}

}  // namespace

// validateBuiltinFunctionsV2 wants each string key among the dict keys too, so a key added for
// strings needs a row of the same spelling for dicts. Keys found for dicts alone are accepted.
Rows DictRows() {
  // Join copies the groups in this order without looking for repeats; AddKind is what throws on a
  // repeated key.
  return Join({equality(), TextVersionRows(), TextIPRows(), ordering(), logical(), arithmetic(),
               methods()});
}

}  // namespace kyt::llx
