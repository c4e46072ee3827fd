/*
 * Implements the accessors and methods of a dict whose kind is known only when the call runs:
 * indexing, size, keys and values, sampling, list comparison, text search and range tests. A
 * handler looks at the bound value's kind, resolves its argument through the executor where it
 * needs one, and hands a stopped resolution on unchanged. Failures take two forms: Outcome::Fail
 * ends the call with an error, while ErrorData answers with a typed value that carries one. The
 * list comparisons share compareLists, the searches through nested lists share anyText, and text
 * methods are forwarded to the string handlers once the kind is checked.
 */
#include "llx/collection/builtin_dict_methods.h"

#include <re2/re2.h>

#include <limits>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "llx/chunk_args.h"
#include "llx/collection/builtin_list_methods.h"
#include "llx/dict_kind.h"
#include "llx/executor.h"
#include "llx/list_values.h"
#include "llx/sample.h"
#include "llx/scalar/builtin_number_methods.h"
#include "llx/scalar/builtin_string.h"
#include "types/pattern_cache.h"
#include "types/valuebytes.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;
using types::Type;

// Keeps the type of the bound value but passes on no error; compareLists and dictFlat build their
// nulls themselves because they also carry bound->Error.
Outcome typedNull(const RawDataPtr& bound) {
  return Outcome::Of(types::NewData(bound->Type, HostValue()));
}

Outcome unsupported(const char* key) {
  return Outcome::Fail(std::string("dict value does not support field `") + key + "`");
}

// The index is reported as the caller wrote it, negative included. The size is made signed before
// the subtraction, so an empty list reports max: -1 instead of a wrapped huge number.
kyt::Error outOfBound(int64_t index, size_t n) {
  return kyt::Error::New("array index out of bound (trying to access element " +
                         std::to_string(index) +
                         ", max: " + std::to_string(static_cast<int64_t>(n) - 1) + ")");
}

// What the list comparisons share: the bound list and the argument list, or the answer.
struct Lists {
  // Holds the final answer when `bound` is null. Callers must test `bound` first, since on success
  // this is just Nothing.
  Outcome answer;
  const List* bound = nullptr;
  const List* arg = nullptr;
  RawDataPtr argument = nullptr;  // holds `arg`: a literal argument has no other owner
};

// The order of the checks decides which answer wins. A null bound list answers null even with a
// wrong argument count, and the argument is resolved before the bound value's kind is judged, so a
// stop in the argument comes ahead of a complaint about the kind.
Lists compareLists(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                   const char* name) {
  if (bound->Value.IsNone()) {
    return {Outcome::Of(types::NewData(bound->Type, HostValue(), bound->Error))};
  }
  size_t n = ChunkArgs(chunk).size();
  if (n != 1) {
    // "difference" names a missing argument with a capital letter, too many without.
    const char* called = std::string(name) == "difference" && n > 1 ? "called" : "Called";
    return {Outcome::Fail(std::string(called) + " `" + name + "` with " + std::to_string(n) +
                          " arguments, only 1 supported.")};
  }
  Outcome a = e.resolveArg(chunk, 0, ref);
  // Covers both an argument that stops the call and one that resolved without a value; either way
  // there is no record to read below.
  if (a.Stops() || !a.value) return {a.HandOn()};
  if (dictKindOf(bound->Value) != DictKind::kList) {
    return {Outcome::Of(types::ErrorData(
        bound->Type,
        kyt::Error::New("cannot compute difference of lists, argument is not a list")))};
  }
  const List* arg = ListOf(a.value->Value);
  if (arg == nullptr) {
    return {Outcome::Of(types::ErrorData(
        bound->Type, kyt::Error::New("tried to call function with a non-array, please make "
                                     "sure the argument is an array")))};
  }
  // `arg` points into the record that `argument` now owns. Moving the pointer leaves the record
  // where it is, so `arg` stays valid as long as the returned Lists lives. `bound` borrows from
  // the caller's record.
  return {Outcome::Nothing(), &dictList(bound->Value), arg, std::move(a.value)};
}

// A linear scan, so dictDifferenceV2 and dictContainsNone cost the product of the two list sizes
// at worst.
bool anyEqual(const List& list, const HostValue& x) {
  for (const HostValue& y : list) {
    if (PlainEqual(x, y)) return true;
  }
  return false;
}

// A text that passes, or a list with such an element at any depth (walked with an explicit
// stack, first hit ends the walk).
template <class Test>
bool anyText(const HostValue& v, const Test& test) {
  // Holds pointers into `v` and copies nothing, so `v` must stay unchanged during the walk. Maps
  // are neither text nor list here, so texts inside them are not searched.
  std::vector<const HostValue*> todo{&v};
  while (!todo.empty()) {
    const HostValue* x = todo.back();
    todo.pop_back();
    if (const std::string* s = x->If<std::string>()) {
      if (test(*s)) return true;
    } else if (dictKindOf(*x) == DictKind::kList) {
      const List& l = dictList(*x);
      // Pushed in reverse so that elements are popped from first to last. For ["a", ["b"], "c"]
      // the tests run on "a", "b", "c".
      for (const HostValue& e : std::ranges::reverse_view(l)) todo.push_back(&e);
    }
  }
  return false;
}

// Searches texts for a substring, with an integer argument first written in decimal: 12 is found
// in "a123". Numbers held by the dict are not turned into text, so they do not match. A null bound
// value has no text and gives false.
Outcome containsText(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                     bool number) {
  KYT_VALUE_OR_HAND_ON(RawDataPtr a, e.resolveArg(chunk, 0, ref));
  const HostValue& arg = a->Value;
  if (arg.IsNone()) return Outcome::Of(types::SharedFalse());
  std::string needle;
  // The flag and the argument's type must agree: an integer given to the string form, or a string
  // given to the integer form, falls through to the failure below.
  if (const int64_t* n = arg.If<int64_t>(); number && n != nullptr) {
    needle = std::to_string(*n);
  } else if (const std::string* s = arg.If<std::string>(); !number && s != nullptr) {
    needle = *s;
  } else {
    return Outcome::Fail("incorrect internal data type for argument, expected " +
                         std::string(number ? "int" : "string"));
  }
  // An empty needle is found at position 0 of any text, so it gives true as soon as the walk meets
  // one.
  return Outcome::Of(types::BoolData(anyText(
      bound->Value, [&](const std::string& s) { return s.find(needle) != std::string::npos; })));
}

}  // namespace

// A missing map key gives a typed null, but a list index outside the list is a failure.
Outcome dictGetIndex(BlockExecutor&, const RawDataPtr& bound, const Chunk& chunk, uint64_t) {
  size_t n = ChunkArgs(chunk).size();
  if (n != 1) {
    return Outcome::Fail("Called [] with " + std::to_string(n) + " arguments, only 1 supported.");
  }
  const Primitive* arg = ChunkArg(chunk, 0);
  // The type is read from the primitive itself and the argument is not resolved through the
  // executor, so it must already be typed as a string for a map or an integer for a list.
  Type argType = arg != nullptr ? Type(arg->Type) : Type();
  switch (dictKindOf(bound->Value)) {
    case DictKind::kNull:
      return typedNull(bound);
    case DictKind::kMap: {
      if (!argType.Is(types::kString)) {
        return Outcome::Fail("Called [] with wrong type " + argType.Label());
      }
      const types::StringMap& m = dictMap(bound->Value);
      auto it = m.find(arg->Value);
      if (it == m.end()) return typedNull(bound);
      return Outcome::Of(types::DictData(it->second));
    }
    case DictKind::kList: {
      if (!argType.Is(types::kInt)) {
        return Outcome::Fail("Called [] with wrong type " + argType.Label());
      }
      const List& l = dictList(bound->Value);
      int64_t index = types::bytes2int(arg->Value);
      int64_t at = index;
      // Negative indexes count from the end. With three elements, -1 becomes 2 and -3 becomes 0,
      // while -4 fails because 4 exceeds the size.
      if (index < 0) {
        // The smallest integer has no positive counterpart: it is out of bound for every list.
        if (index == std::numeric_limits<int64_t>::min() ||
            static_cast<uint64_t>(-index) > l.size()) {
          return Outcome::Fail(outOfBound(index, l.size()));
        }
        at = index + static_cast<int64_t>(l.size());
      }
      // `at` cannot be negative any more, so the cast to unsigned leaves just the upper bound to
      // check. Index 3 in a list of three fails with max: 2, and an empty list fails for index 0.
      if (static_cast<uint64_t>(at) >= l.size()) return Outcome::Fail(outOfBound(index, l.size()));
      return Outcome::Of(types::DictData(l[static_cast<size_t>(at)]));
    }
    default:
      return Outcome::Fail("dict value does not support accessor `[]`");
  }
}

// Does not fail for any kind, unlike `[]`: null, scalars, texts and empty containers all give a
// typed null. For a map, the first entry is the one its own iteration order puts first.
Outcome dictGetFirstIndexV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const HostValue& v = bound->Value;
  if (dictKindOf(v) == DictKind::kMap && !dictMap(v).empty()) {
    return Outcome::Of(types::DictData(dictMap(v).begin()->second));
  }
  if (dictKindOf(v) == DictKind::kList && !dictList(v).empty()) {
    return Outcome::Of(types::DictData(dictList(v).front()));
  }
  return typedNull(bound);
}

Outcome dictGetLastIndexV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const HostValue& v = bound->Value;
  if (dictKindOf(v) == DictKind::kMap && !dictMap(v).empty()) {
    // The last entry in the order that dictGetFirstIndexV2 starts from, so a map with one entry
    // gives the same value for both.
    return Outcome::Of(types::DictData(dictMap(v).rbegin()->second));
  }
  if (dictKindOf(v) == DictKind::kList && !dictList(v).empty()) {
    return Outcome::Of(types::DictData(dictList(v).back()));
  }
  return typedNull(bound);
}

// Null has no length and stays null instead of becoming 0; bools and numbers fail.
Outcome dictLengthV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  switch (dictKindOf(bound->Value)) {
    case DictKind::kNull:
      return typedNull(bound);
    case DictKind::kMap:
    case DictKind::kList:
    case DictKind::kText:
      return Outcome::Of(types::IntData(dictSize(bound->Value)));
    default:
      return Outcome::Fail("dict value does not support `length`");
  }
}

// Null counts as empty here, but a bool or number fails. The `!=` comparison with empty in
// dictNotEmpty differs: it answers true for those.
Outcome dictNotEmptyV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  switch (dictKindOf(bound->Value)) {
    case DictKind::kNull:
      return Outcome::Of(types::SharedFalse());
    case DictKind::kMap:
    case DictKind::kList:
    case DictKind::kText:
      return Outcome::Of(types::BoolData(dictSize(bound->Value) > 0));
    default:
      return unsupported("notEmpty");
  }
}

Outcome dictKeysV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (bound->Value.IsNone()) {
    // Null answers with an error inside the value, whereas any other kind that is not a map fails
    // the call.
    return Outcome::Of(types::ErrorData(types::Array(types::Dict),
                                        kyt::Error::New("failed to get keys of `null`")));
  }
  if (dictKindOf(bound->Value) != DictKind::kMap) return unsupported("keys");
  List keys;
  keys.reserve(dictMap(bound->Value).size());
  for (const auto& [key, value] : dictMap(bound->Value)) keys.emplace_back(key);
  return Outcome::Of(types::ArrayData(std::move(keys), types::String));
}

Outcome dictValuesV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (bound->Value.IsNone()) {
    return Outcome::Of(types::ErrorData(types::Array(types::Dict),
                                        kyt::Error::New("failed to get values of `null`")));
  }
  if (dictKindOf(bound->Value) != DictKind::kMap) return unsupported("values");
  List values;
  values.reserve(dictMap(bound->Value).size());
  // Walks the map in the same order as dictKeysV2, so for an unchanged map the value at position i
  // belongs to the key at position i.
  for (const auto& [key, value] : dictMap(bound->Value)) values.push_back(value);
  return Outcome::Of(types::ArrayData(std::move(values), types::Dict));
}

Outcome dictSample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // Tested before the count is read, so a null dict answers null whatever the argument holds.
  if (bound->Value.IsNone()) return Outcome::Of(types::SharedNull());
  SampleCount count = ReadSampleCount(e, chunk, 0, ref);
  // Without a count, `stop` already holds what the handler must return.
  if (!count.n) return count.stop;
  switch (dictKindOf(bound->Value)) {
    case DictKind::kMap:
      return Outcome::Of(types::DictData(HostValue(mapSample(dictMap(bound->Value), *count.n))));
    case DictKind::kList:
      return Outcome::Of(types::DictData(HostValue(arraySample(dictList(bound->Value), *count.n))));
    default:
      return Outcome::Fail("failed to get sample, must be an array or map");
  }
}

Outcome dictFlat(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (bound->Value.IsNone()) {
    // An error already attached to a null value travels on with the answer.
    return Outcome::Of(types::NewData(bound->Type, HostValue(), bound->Error));
  }
  if (dictKindOf(bound->Value) != DictKind::kList) {
    return Outcome::Of(
        types::ErrorData(bound->Type, kyt::Error::New("incorrect type, no array data found")));
  }
  return Outcome::Of(types::NewData(bound->Type.Child(), HostValue(Flatten(bound->Value))));
}

// Keeps the bound list's order and duplicates: [1, 1, 2, 3] against [2] gives [1, 1, 3].
Outcome dictDifferenceV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref) {
  Lists l = compareLists(e, bound, chunk, ref, "difference");
  if (l.bound == nullptr) return l.answer;
  List out;
  for (const HostValue& x : *l.bound) {
    if (!anyEqual(*l.arg, x)) out.push_back(x);
  }
  return Outcome::Of(types::DictData(HostValue(std::move(out))));
}

// Answers with the argument's elements that the bound list lacks, so an empty list means that all
// were found.
Outcome dictContainsAll(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref) {
  Lists l = compareLists(e, bound, chunk, ref, "containsAll");
  if (l.bound == nullptr) return l.answer;
  // A copy, because elements are struck from it while the argument's own list must stay intact.
  List missing = *l.arg;
  for (const HostValue& x : *l.bound) {
    if (missing.empty()) break;
    // One bound element strikes out at most one match, so duplicates are counted. For bound [1, 2]
    // and argument [1, 1, 3], the 1 removes the first 1, the 2 removes nothing, and [1, 3] is
    // left.
    for (auto it = missing.begin(); it != missing.end(); ++it) {
      if (PlainEqual(x, *it)) {
        missing.erase(it);
        // Must follow the erase at once: `it` is invalid from there on.
        break;
      }
    }
  }
  return Outcome::Of(types::DictData(HostValue(std::move(missing))));
}

// Answers with the bound elements that do occur in the argument, so an empty list means none did.
// Duplicates stay: [1, 1, 2] against [1] gives [1, 1].
Outcome dictContainsNone(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref) {
  Lists l = compareLists(e, bound, chunk, ref, "containsNone");
  if (l.bound == nullptr) return l.answer;
  List found;
  for (const HostValue& x : *l.bound) {
    if (anyEqual(*l.arg, x)) found.push_back(x);
  }
  return Outcome::Of(types::DictData(HostValue(std::move(found))));
}

Outcome dictContainsStringV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                             uint64_t ref) {
  return containsText(e, bound, chunk, ref, false);
}

Outcome dictContainsIntV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref) {
  return containsText(e, bound, chunk, ref, true);
}

Outcome dictContainsRegex(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref) {
  KYT_VALUE_OR_HAND_ON(RawDataPtr a, e.resolveArg(chunk, 0, ref));
  if (a->Value.IsNone()) return Outcome::Of(types::SharedFalse());
  const std::string* pattern = a->Value.If<std::string>();
  if (pattern == nullptr) {
    return Outcome::Fail("incorrect internal data type for argument, expected regex");
  }
  // Compiled once before the walk, so a malformed pattern fails the call even when the dict holds
  // no text at all.
  auto re = types::CompilePattern(*pattern);
  if (!re) return Outcome::Fail("Failed to compile regular expression: " + *pattern);
  const re2::RE2& compiled = **re;
  // A match anywhere in the text is enough: "b+" hits "abbc". Patterns that must cover the whole
  // text need their own anchors. `re` has to outlive this walk because `compiled` refers into it.
  return Outcome::Of(types::BoolData(
      anyText(bound->Value, [&](const std::string& s) { return RE2::PartialMatch(s, compiled); })));
}

namespace {

// Any other kind fails under the name in `key`, null included, so these methods do not pass a null
// through. The string handler receives the dict's record itself and must read the text from it.
template <ChunkHandlerFuncV2 F>
Outcome onText(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
               const char* key) {
  if (dictKindOf(bound->Value) != DictKind::kText) return unsupported(key);
  return F(e, bound, chunk, ref);
}

}  // namespace

Outcome dictCamelcaseV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t r) {
  return onText<stringCamelcaseV2>(e, b, c, r, "camelcase");
}
Outcome dictDowncaseV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t r) {
  return onText<stringDowncaseV2>(e, b, c, r, "downcase");
}
Outcome dictUpcaseV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t r) {
  return onText<stringUpcaseV2>(e, b, c, r, "upcase");
}
Outcome dictLinesV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t r) {
  return onText<stringLinesV2>(e, b, c, r, "lines");
}
Outcome dictSplitV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t r) {
  return onText<stringSplitV2>(e, b, c, r, "split");
}
Outcome dictTrimV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t r) {
  return onText<stringTrimV2>(e, b, c, r, "trim");
}
Outcome dictFindV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t r) {
  return onText<stringFindV2>(e, b, c, r, "find");
}

// Judges the bound text alone and rejects lists, unlike the single-argument searches, which
// descend into them.
template <ContainsTest Test>
Outcome dictContainsAny(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref) {
  if (dictKindOf(bound->Value) != DictKind::kText) return unsupported("contains");
  return stringContainsArrayOther(e, bound, chunk, ref, Test);
}
// The template is defined in this source file, so a test used elsewhere must be instantiated here
// or the program will not link.
template Outcome dictContainsAny<opStringContainsString>(BlockExecutor&, const RawDataPtr&,
                                                         const Chunk&, uint64_t);
template Outcome dictContainsAny<opStringContainsDict>(BlockExecutor&, const RawDataPtr&,
                                                       const Chunk&, uint64_t);
template Outcome dictContainsAny<opStringContainsInt>(BlockExecutor&, const RawDataPtr&,
                                                      const Chunk&, uint64_t);
template Outcome dictContainsAny<opStringContainsRegex>(BlockExecutor&, const RawDataPtr&,
                                                        const Chunk&, uint64_t);

Outcome dictContainsDict(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref) {
  KYT_VALUE_OR_HAND_ON(RawDataPtr a, e.resolveArg(chunk, 0, ref));
  const HostValue& arg = a->Value;
  if (arg.IsNone()) return Outcome::Of(types::SharedFalse());
  return Outcome::Of(types::BoolData(anyText(bound->Value, [&](const std::string& s) {
    // A comparison that fails counts as no match and the walk goes on, so its error does not reach
    // the answer.
    kyt::Result<bool> found = opStringContainsDict(s, arg);
    return found && *found;
  })));
}

// Numbers are unwrapped for their range checks, while a text goes on as the whole record. Null
// answers false before any argument is looked at.
Outcome dictInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  switch (dictKindOf(bound->Value)) {
    case DictKind::kNull:
      return Outcome::Of(types::SharedFalse());
    case DictKind::kInt:
      return int64InRange(e, *bound->Value.If<int64_t>(), chunk, ref);
    case DictKind::kFloat:
      return float64InRange(e, *bound->Value.If<double>(), chunk, ref);
    case DictKind::kText:
      return stringInRange(e, bound, chunk, ref);
    default:
      return Outcome::Fail("dict value does not support `inRange`");
  }
}

// `In` selects between two separate handlers at compile time; the negative form is not made here
// by inverting the positive one. Null fails like any other kind that is neither list nor text.
template <bool In>
Outcome dictMembership(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  switch (dictKindOf(bound->Value)) {
    case DictKind::kList:
      return (In ? anyArrayInStringArray : anyArrayNotInStringArray)(e, bound, chunk, ref);
    case DictKind::kText:
      return (In ? stringInArray : stringNotInArray)(e, bound, chunk, ref);
    default:
      return unsupported("in");
  }
}
template Outcome dictMembership<true>(BlockExecutor&, const RawDataPtr&, const Chunk&, uint64_t);
template Outcome dictMembership<false>(BlockExecutor&, const RawDataPtr&, const Chunk&, uint64_t);

}  // namespace kyt::llx
