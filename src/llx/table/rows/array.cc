// Lists of every element type.
#include "llx/collection/builtin_list_blocks.h"
#include "llx/collection/builtin_list_methods.h"
#include "llx/collection/builtin_list_operators.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/table/rows/kinds.h"

namespace kyt::llx {
namespace {

using namespace types;

// Methods driven by function blocks, and the quantifiers.
Rows blockFunctions() {
  // Method is given no argument type, so one entry serves each name and its handler has to deal
  // with the arguments. {} and ${} are separate keys with separate handlers.
  return Unlabelled({
      Method("{}", arrayBlockListV2),
      Method("${}", arrayBlockV2),
      Method("where", arrayWhereV2),
      Method("$whereNot", arrayWhereNotV2),
      Method("$all", arrayAllV2),
      Method("$none", arrayNoneV2),
      Method("$any", arrayAnyV2),
      Method("$one", arrayOneV2),
      Method("map", arrayMapV2),
      Method("fieldDuplicates", arrayFieldDuplicatesV2),
  });
}

// Methods without function blocks.
Rows methods() {
  return Unlabelled({
      Method("[]", arrayGetIndexV2),
      Method("first", arrayGetFirstIndexV2),
      Method("last", arrayGetLastIndexV2),
      Method("length", arrayLengthV2),
      Method("notEmpty", arrayNotEmptyV2),
      Method("sample", arraySample),
      Method("flat", arrayFlat),
      Method("reverse", arrayReverse),
      Method("join", arrayJoin),
      Method("duplicates", arrayDuplicatesV2),
      Method("unique", arrayUniqueV2),
      Method("difference", arrayDifferenceV2),
      Method("containsAll", arrayContainsAll),
      Method("containsNone", arrayContainsNone),
      Method("in", anyArrayInStringArray),
      Method("notIn", anyArrayNotInStringArray),
  });
}

// The bare operators with the callbacks that pick a key for each pair of types; && and || exist
// only for their callbacks.
Rows bareOperators() {
  // With no handler set, f is null, so these two entries can't be called as they stand; the
  // compile callback has to supply what runs. The empty label also sets them apart from the four
  // operators below, which carry both a handler and a callback.
  Row andRow = Keyed("&&", nullptr, "");
  Row orRow = Keyed("||", nullptr, "");
  return {
      WithCompiler(Keyed("==", tarrayCmpTarrayV2, "=="), compileArrayOpArray),
      WithCompiler(Keyed("!=", tarrayNotTarrayV2, "!="), compileArrayOpArray),
      WithCompiler(Keyed("+", tarrayConcatTarrayV2, "+"), compileArrayOpArray),
      WithCompiler(Keyed("-", tarrayDeleteTarrayV2, "-"), compileArrayOpArray),
      WithCompiler(andRow, compileLogicalArrayOp),
      WithCompiler(orRow, compileLogicalArrayOp),
  };
}

// == and != against null and empty.
Rows nullTests() {
  // Here the argument type is part of the key, so == against null is a different entry from the
  // bare == above. Null and empty have a handler each, and != has a handler of its own rather than
  // a negated ==.
  return Unlabelled({
      Op("==", Nil, arrayCmpNilV2),
      Op("!=", Nil, arrayNotNilV2),
      Op("==", Empty, arrayCmpEmpty),
      Op("!=", Empty, arrayNotEmpty),
  });
}

// ⟨E⟩== and ⟨E⟩!= with the argument type: a list of E against a list or a scalar.
Rows elementPair(uint8_t e, const Type& arg, ChunkHandlerFuncV2 eq, ChunkHandlerFuncV2 ne) {
  // ElementOpKey puts the element byte in front: for kInt and Float the keys are the int byte, ==
  // or !=, then the float code. The label stays the bare operator. eq and ne share one type, so
  // swapping them compiles and inverts both answers.
  return {Keyed(ElementOpKey(e, "==", arg), eq, "=="), Keyed(ElementOpKey(e, "!=", arg), ne, "!=")};
}

Rows elementTyped() {
  // The element kind is the left side and arg the right, so int against float and float against
  // int need a pair each. Lookup matches keys exactly; a combination not listed isn't found by
  // converting one side.
  return Join({
      // Two typed lists; lists of patterns compare their texts.
      elementPair(kBool, Array(Bool), boolarrayCmpBoolarrayV2, boolarrayNotBoolarrayV2),
      elementPair(kInt, Array(Int), intarrayCmpIntarrayV2, intarrayNotIntarrayV2),
      elementPair(kFloat, Array(Float), floatarrayCmpFloatarrayV2, floatarrayNotFloatarrayV2),
      elementPair(kString, Array(String), stringarrayCmpStringarrayV2, stringarrayNotStringarrayV2),
      elementPair(kRegex, Array(Regex), stringarrayCmpStringarrayV2, stringarrayNotStringarrayV2),
      // A one-element list against a scalar.
      elementPair(kBool, Bool, boolarrayCmpBoolV2, boolarrayNotBoolV2),
      elementPair(kInt, Int, intarrayCmpIntV2, intarrayNotIntV2),
      elementPair(kFloat, Float, floatarrayCmpFloatV2, floatarrayNotFloatV2),
      elementPair(kString, String, stringarrayCmpStringV2, stringarrayNotStringV2),
      elementPair(kRegex, Regex, stringarrayCmpStringV2, stringarrayNotStringV2),
      elementPair(kInt, Float, intarrayCmpFloatV2, intarrayNotFloatV2),
      elementPair(kFloat, Int, floatarrayCmpIntV2, floatarrayNotIntV2),
      elementPair(kString, Bool, stringarrayCmpBoolV2, stringarrayNotBoolV2),
      elementPair(kString, Int, stringarrayCmpIntV2, stringarrayNotIntV2),
      elementPair(kString, Float, stringarrayCmpFloatV2, stringarrayNotFloatV2),
      elementPair(kBool, String, boolarrayCmpStringV2, boolarrayNotStringV2),
      elementPair(kInt, String, intarrayCmpStringV2, intarrayNotStringV2),
      elementPair(kFloat, String, floatarrayCmpStringV2, floatarrayNotStringV2),
      elementPair(kInt, Regex, intarrayCmpRegexV2, intarrayNotRegexV2),
      elementPair(kFloat, Regex, floatarrayCmpRegexV2, floatarrayNotRegexV2),
      elementPair(kString, Regex, stringarrayCmpRegexV2, stringarrayNotRegexV2),
  });
}

// && and || of a list.
Rows logical() {
  // The first argument stands for the list on the left, the rest for the right sides, which is why
  // ArrayTruth appears twice.
  return LogicalRows<ArrayTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth,
                     ArrayTruth, MapTruth>();
}

}  // namespace

// Join keeps the order and drops no repeats, so the groups must keep their keys apart. The
// operators manage this by form: == alone, == with an argument code, and an element byte before
// ==.
Rows ArrayRows() {
  return Join(
      {blockFunctions(), methods(), bareOperators(), nullTests(), elementTyped(), logical()});
}

}  // namespace kyt::llx
