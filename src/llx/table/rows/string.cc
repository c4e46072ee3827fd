// String values. Every key here must also exist for dicts (the start-up check): rows whose dict
// counterparts are not in yet wait in StringRowsAwaitingDict.
#include "llx/collection/builtin_dict_arithmetic.h"
#include "llx/collection/builtin_dict_equality.h"
#include "llx/collection/builtin_list_operators.h"
#include "llx/scalar/builtin_arithmetic.h"
#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_ip.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/scalar/builtin_number_methods.h"
#include "llx/scalar/builtin_string.h"
#include "llx/scalar/builtin_version.h"
#include "llx/table/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace {

// == and != among scalars and against null and empty.
Rows equality() {
  using namespace types;
  // Each == row has its != twin, and the two must change together. Null and empty have separate
  // handlers here, whereas the int and float rows use one for both, so these pairs cannot be
  // folded into a single Ops row without changing which handler runs.
  return {
      Op("==", Nil, stringCmpNilV2),       Op("!=", Nil, stringNotNilV2),
      Op("==", Empty, stringCmpEmptyV2),   Op("!=", Empty, stringNotEmptyV2),
      Op("==", String, stringCmpStringV2), Op("!=", String, stringNotStringV2),
      Op("==", Regex, stringCmpRegexV2),   Op("!=", Regex, stringNotRegexV2),
      Op("==", Bool, stringCmpBoolV2),     Op("!=", Bool, stringNotBoolV2),
      Op("==", Int, stringCmpIntV2),       Op("!=", Int, stringNotIntV2),
      Op("==", Float, stringCmpFloatV2),   Op("!=", Float, stringNotFloatV2),
  };
}

// == and != against typed lists, and the fixed answers against lists.
Rows listEquality() {
  using namespace types;
  // The fixed answers still resolve the argument and apply the null rules: null == null is true,
  // null against a list is false, and only two non-null sides reach the constant false.
  // chunkNeqTrueV2 gives the opposite in each of these cases. A list of regexes has no row of its
  // own here, unlike strings, bools, ints and floats.
  return {
      Op("==", AnyArray, chunkEqFalseV2),
      Op("!=", AnyArray, chunkNeqTrueV2),
      Op("==", Array(String), stringCmpStringarrayV2),
      Op("!=", Array(String), stringNotStringarrayV2),
      Op("==", Array(Bool), stringCmpBoolarrayV2),
      Op("!=", Array(Bool), stringNotBoolarrayV2),
      Op("==", Array(Int), stringCmpIntarrayV2),
      Op("!=", Array(Int), stringNotIntarrayV2),
      Op("==", Array(Float), stringCmpFloatarrayV2),
      Op("!=", Array(Float), stringNotFloatarrayV2),
  };
}

// == and != against dicts.
Rows dictEquality() {
  // A dict gets one row per operator whatever it holds, so the handler itself has to tell the held
  // values apart; lists have a row per element type instead.
  return {Op("==", types::Dict, stringCmpDictV2), Op("!=", types::Dict, stringNotDictV2)};
}

// < <= > >= with ints, floats and strings, and + with a string.
Rows ordering() {
  using namespace types;
  // The + row takes a string on the right only: this file has no row that adds a number to a
  // string. It also goes without Typed, unlike the sums of ints and floats.
  return {
      Op("<", Int, stringLTIntV2),         Op("<=", Int, stringLTEIntV2),
      Op(">", Int, stringGTIntV2),         Op(">=", Int, stringGTEIntV2),
      Op("<", Float, stringLTFloatV2),     Op("<=", Float, stringLTEFloatV2),
      Op(">", Float, stringGTFloatV2),     Op(">=", Float, stringGTEFloatV2),
      Op("<", String, stringLTStringV2),   Op("<=", String, stringLTEStringV2),
      Op(">", String, stringGTStringV2),   Op(">=", String, stringGTEStringV2),
      Op("+", String, stringPlusStringV2),
  };
}

// < <= > >= with dicts.
Rows dictOrdering() {
  using types::Dict;
  // These mirror the four orderings above but not the +, so a string plus a dict gets no row here.
  return {
      Op("<", Dict, stringLTDictV2),
      Op("<=", Dict, stringLTEDictV2),
      Op(">", Dict, stringGTDictV2),
      Op(">=", Dict, stringGTEDictV2),
  };
}

// && and || with scalars, lists and maps.
Rows logical() {
  // The first truth is that of the left side, the others stand for one right-hand kind each, which
  // is why StringTruth appears twice. Dropping the first would make BoolTruth judge the bound
  // string.
  return LogicalRows<StringTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth,
                     TimeTruth, ArrayTruth, MapTruth>();
}

// && and || with dicts.
Rows dictLogical() { return LogicalRows<StringTruth, DictTruth>(); }

// contains and the string methods.
Rows methods() {
  using namespace types;
  // contains has a row per argument type, each kind once alone and once as a list, so a new kind
  // needs two rows; floats and bools have none. The other methods are registered by name alone.
  return {
      Contains(String, stringContainsString),
      Contains(Array(String), stringContainsArrayString),
      Contains(Dict, stringContainsDict),
      Contains(Array(Dict), stringContainsArrayDict),
      Contains(Int, stringContainsInt),
      Contains(Array(Int), stringContainsArrayInt),
      Contains(Regex, stringContainsRegex),
      Contains(Array(Regex), stringContainsArrayRegex),
      Method("in", stringInArray),
      Method("notIn", stringNotInArray),
      Method("inRange", stringInRange),
      Method("find", stringFindV2),
      Method("camelcase", stringCamelcaseV2),
      Method("downcase", stringDowncaseV2),
      Method("upcase", stringUpcaseV2),
      Method("length", stringLengthV2),
      Method("lines", stringLinesV2),
      Method("split", stringSplitV2),
      Method("trim", stringTrimV2),
  };
}

}  // namespace

// == != < <= > >= against versions.
Rows TextVersionRows() {
  using types::Version;
  // VersionRows uses the same six handlers with a version on the left and a version or string on
  // the right. They therefore have to accept a string on either side, and a change made for one
  // mix affects the other.
  return {
      Op("==", Version, versionCmpVersion), Op("!=", Version, versionNotVersion),
      Op("<", Version, versionLTversion),   Op(">", Version, versionGTversion),
      Op("<=", Version, versionLTEversion), Op(">=", Version, versionGTEversion),
  };
}

// == and != against IP addresses.
Rows TextIPRows() { return {Op("==", types::IP, ipCmpIP), Op("!=", types::IP, ipNotIP)}; }

Rows StringRows() {
  // A family counts only once it is listed here. The version and IP families sit outside the
  // unnamed namespace, so other files can link to them as well.
  return Join({equality(), TextVersionRows(), TextIPRows(), listEquality(), dictEquality(),
               ordering(), dictOrdering(), logical(), dictLogical(), methods()});
}

}  // namespace kyt::llx
