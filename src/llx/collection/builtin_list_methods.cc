/*
 * Implements list methods that read the bound record, check it step by step and answer with a
 * value, a failure text or whatever resolving the argument handed on. Null is tested before ListOf
 * is asked for the list, so a null list gets the method's null answer and not a not-a-list
 * failure. The set-like comparisons share one preparation, compared, and then match elements by
 * hashed keys instead of pair by pair. Methods with a list result build a new list and leave the
 * bound one unchanged.
 */
#include "llx/collection/builtin_list_methods.h"

#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "llx/chunk_args.h"
#include "llx/list_values.h"
#include "llx/sample.h"
#include "llx/wrappers.h"
#include "types/chunk_types.h"
#include "types/text.h"
#include "types/valuebytes.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;
using types::NewData;
using types::RawData;
using types::Type;

using KeySet = std::unordered_set<EqualityKey, EqualityKeyHash>;

// For a list of int this is a null int, not a null list.
Outcome typedNull(const RawData& bound) {
  return Outcome::Of(NewData(ElementTypeOf(bound.Type), HostValue()));
}

// A null bound value answered with its own type and error.
Outcome nullWithError(const RawData& bound, const Type& t) {
  return Outcome::Of(NewData(t, HostValue(), bound.Error));
}

// Unlike the Fail answers this is a value: a record of the bound list's type that carries the
// error.
Outcome noListData(const RawData& bound) {
  return Outcome::Of(
      types::ErrorData(bound.Type, kyt::Error::New("incorrect type, no array data found")));
}

// There is no bounds check here, so callers make sure first that i is below list.size().
Outcome element(const RawData& bound, const List& list, size_t i) {
  return Outcome::Of(NewData(ElementTypeOf(bound.Type), list[i]));
}

// The argument-count texts of the methods that take one list.
std::optional<Outcome> oneArgument(const Chunk& chunk, std::string_view name) {
  size_t n = ChunkArgs(chunk).size();
  // No outcome means the count is right and the caller goes on.
  if (n == 1) return std::nullopt;
  std::string count = std::to_string(n);
  std::string text = (n == 0 ? "Called `" : "called `") + std::string(name) + "` with " + count +
                     " arguments, only 1 supported.";
  return Outcome::Fail(std::move(text));
}

// The two lists of difference, containsAll and containsNone, with the element type.
struct Compared {
  // Set last by compared, once the other checks have passed, which is why ok() can read success
  // from it alone.
  const List* left = nullptr;
  // Points into the record held by argument or at a static empty list.
  const List* right = nullptr;
  RawDataPtr argument;  // holds `right`
  Type element;
  Outcome answer;
  bool ok() const { return left != nullptr; }
};

// The first check that fails decides the answer, so a null bound list answers null even when the
// argument count is wrong. The two names are separate because the count text and the type text may
// call the method differently, as they do for arrayContainsNone.
Compared compared(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                  std::string_view countName, std::string_view typeName) {
  Compared c;
  if (wrap::isNull(*bound)) {
    c.answer = nullWithError(*bound, bound->Type);
    return c;
  }
  if (auto fail = oneArgument(chunk, countName)) {
    c.answer = *fail;
    return c;
  }
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) {
    c.answer = r.handOn;
    return c;
  }
  // The types must match exactly, so one element type serves both sides from here on. A null
  // argument is held to this as well: it has to carry the bound list's type.
  if (r.value->Type != bound->Type) {
    c.answer = Outcome::Fail("called `" + std::string(typeName) + "` with wrong type (got: " +
                             r.value->Type.Label() + ", expected:" + bound->Type.Label() + ")");
    return c;
  }
  c.element = ElementTypeOf(bound->Type);
  // Settled once for the element type, so that later a missing key can only mean a single element
  // that equals nothing.
  if (!HasTypedEquality(c.element)) {
    c.answer = Outcome::Fail("cannot compare array entries");
    return c;
  }
  // Static because c.right still points at it after this function has returned.
  static const List kNone;
  // A null argument list compares as an empty one.
  c.right = wrap::isNull(*r.value) ? &kNone : ListOf(*r.value);
  if (c.right == nullptr) {
    c.answer = Outcome::Fail(ErrNotAList(r.value->Type));
    return c;
  }
  // Ownership moves into the result, which keeps the list behind c.right alive once r is gone.
  c.argument = std::move(r.value);
  c.left = ListOf(*bound);
  if (c.left == nullptr) c.answer = Outcome::Fail(ErrNotAList(bound->Type));
  return c;
}

// The result keeps the bound type, so the elements must come from a list of that type. The
// argument's elements qualify too, since compared insists on equal types.
Outcome listOf(const RawData& bound, List l) {
  return Outcome::Of(NewData(bound.Type, HostValue(std::move(l))));
}

// The first occurrence of every value, or one element per repeated value at its second
// occurrence; values that equal nothing are each their own first occurrence.
Outcome detectDupes(const RawDataPtr& bound, bool wantDuplicates) {
  if (wrap::isNull(*bound)) return nullWithError(*bound, bound->Type);
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  Type t = ElementTypeOf(bound->Type);
  if (!HasTypedEquality(t)) {
    return Outcome::Fail(
        "cannot extract duplicates from array, must be a basic type, try using a field argument");
  }
  // One set tells first from later occurrences, the other keeps a third occurrence from being
  // reported again. For [1, 1, 2, 1] uniques becomes [1, 2] and duplicates [1].
  KeySet seen, repeated;
  List uniques, duplicates;
  for (const HostValue& x : *list) {
    std::optional<EqualityKey> k = TypedEqualityKey(t, x);
    if (k && !seen.insert(*k).second) {
      if (repeated.insert(*k).second) duplicates.push_back(x);
    } else {
      uniques.push_back(x);
    }
  }
  return listOf(*bound, wantDuplicates ? std::move(duplicates) : std::move(uniques));
}

}  // namespace

// The index is read straight from the argument's bytes without resolving anything, so the argument
// must be an int literal. Negative indexes count from the end: with 3 elements, -1 becomes 2 and
// -3 becomes 0, while -4 fails because 3 < 4.
Outcome arrayGetIndexV2(BlockExecutor&, const RawDataPtr& bound, const Chunk& chunk, uint64_t) {
  if (wrap::isNull(*bound)) return typedNull(*bound);
  Args args = ChunkArgs(chunk);
  if (args.empty()) return Outcome::Fail("Called [] with 0 arguments, only 1 supported.");
  if (args.size() > 1) {
    return Outcome::Fail("called [] with " + std::to_string(args.size()) +
                         " arguments, only 1 supported.");
  }
  // An absent argument gets an unset type and fails the int test, so its value is not read below.
  Type t(args[0] ? args[0]->Type : std::string());
  if (!t.Is(types::kInt)) return Outcome::Fail("called [] with wrong type " + t.Label());
  int64_t index = types::bytes2int(args[0]->Value);
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  int64_t n = static_cast<int64_t>(list->size());
  // Reports index as it is at the time of the call, so for a negative index it has to run before n
  // is added, or the text would show a shifted number.
  auto outOfBound = [&] {
    return Outcome::Fail("array index out of bound (trying to access element " +
                         std::to_string(index) + ", max: " + std::to_string(n - 1) + ")");
  };
  // The smallest integer has no negation; it is out of bound for every list.
  if (index < 0) {
    if (index == std::numeric_limits<int64_t>::min() || n < -index) return outOfBound();
    index += n;
  }
  // A negative index that got this far now lies between 0 and n - 1, so this catches the
  // non-negative ones. In an empty list even 0 fails.
  if (index >= n) return outOfBound();
  return element(*bound, *list, static_cast<size_t>(index));
}

// An empty list answers a null element here, where [0] would fail.
Outcome arrayGetFirstIndexV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (wrap::isNull(*bound)) return typedNull(*bound);
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  if (list->empty()) return typedNull(*bound);
  return element(*bound, *list, 0);
}

Outcome arrayGetLastIndexV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (wrap::isNull(*bound)) return typedNull(*bound);
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  // Must come before the subtraction: size() is unsigned, and 0 - 1 would wrap round to a huge
  // index.
  if (list->empty()) return typedNull(*bound);
  return element(*bound, *list, list->size() - 1);
}

Outcome arrayLengthV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (wrap::isNull(*bound)) return nullWithError(*bound, types::Int);
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  return Outcome::Of(types::IntData(list->size()));
}

Outcome arrayNotEmptyV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // Null counts as empty and answers false, whereas arrayLengthV2 answers a null length.
  if (wrap::isNull(*bound)) return Outcome::Of(types::SharedFalse());
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  return Outcome::Of(list->empty() ? types::SharedFalse() : types::SharedTrue());
}

Outcome arraySample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (wrap::isNull(*bound)) return Outcome::Of(types::SharedNull());
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail("can't run sample on data, it's not a list");
  // Read last, so a null or non-list value is answered without looking at the count. When there is
  // no number, stop is the answer.
  SampleCount count = ReadSampleCount(e, chunk, 0, ref);
  if (!count.n) return count.stop;
  return Outcome::Of(
      NewData(types::Array(ElementTypeOf(bound->Type)), HostValue(arraySample(*list, *count.n))));
}

Outcome arrayFlat(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (wrap::isNull(*bound)) return nullWithError(*bound, bound->Type);
  const List* list = ListOf(*bound);
  if (list == nullptr) return noListData(*bound);
  List out;
  for (const HostValue& x : *list) AppendFlattened(out, x);
  Type leaf = bound->Type;
  // The result type comes from unwrapping the list type, not from the elements: a list of lists of
  // int gives a list of int. A list type without a child becomes Any, so the answer is then a list
  // of any.
  while (leaf.IsArray()) {
    leaf = leaf.Child();
    if (leaf.NotSet()) leaf = types::Any;
  }
  return Outcome::Of(NewData(types::Array(leaf), HostValue(std::move(out))));
}

Outcome arrayReverse(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (wrap::isNull(*bound)) return nullWithError(*bound, bound->Type);
  const List* list = ListOf(*bound);
  if (list == nullptr) return noListData(*bound);
  return listOf(*bound, List(list->rbegin(), list->rend()));
}

Outcome arrayJoin(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (wrap::isNull(*bound)) return nullWithError(*bound, types::String);
  const List* list = ListOf(*bound);
  if (list == nullptr) return noListData(*bound);
  // Answered before the separator is looked at, so for an empty list a wrong separator goes
  // unnoticed.
  if (list->empty()) return Outcome::Of(types::StringData(""));
  std::string separator;
  // With any other number of arguments the separator stays empty and the texts are joined
  // directly.
  if (ChunkArgs(chunk).size() == 1) {
    wrap::Right r = wrap::resolveRight(e, chunk, ref);
    if (!r.ok()) return r.handOn;
    const std::string* s = r.value->Value.If<std::string>();
    if (s == nullptr) return Outcome::Fail("separator provided to join() must be a string");
    separator = *s;
  }
  // The type used for rendering is the child of what ChunkType gives for the chunk, not of
  // bound->Type, and Any when that is no list.
  Type own = types::ChunkType(chunk);
  Type render = own.IsArray() ? own.Child() : types::Any;
  std::string text;
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) text += separator;
    text += types::StringifyValue((*list)[i], render);
  }
  return Outcome::Of(types::StringData(std::move(text)));
}

Outcome arrayDuplicatesV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return detectDupes(bound, true);
}

Outcome arrayUniqueV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return detectDupes(bound, false);
}

// Collecting the argument's keys first makes each bound element cost one lookup instead of a scan.
// Order and repeats of the bound list survive: [1, 2, 2, 3] without [3] is [1, 2, 2].
Outcome arrayDifferenceV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref) {
  Compared c = compared(e, bound, chunk, ref, "difference", "difference");
  if (!c.ok()) return c.answer;
  KeySet remove;
  for (const HostValue& y : *c.right) {
    if (auto k = TypedEqualityKey(c.element, y)) remove.insert(*k);
  }
  List kept;
  for (const HostValue& x : *c.left) {
    auto k = TypedEqualityKey(c.element, x);
    // An element without a key equals nothing, so nothing can remove it.
    if (!k || !remove.contains(*k)) kept.push_back(x);
  }
  return listOf(*bound, std::move(kept));
}

// Answers the shared elements and not a verdict; an empty result means that the lists have none in
// common.
Outcome arrayContainsNone(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref) {
  Compared c = compared(e, bound, chunk, ref, "arrayContainsNone", "arrayNone");
  if (!c.ok()) return c.answer;
  // A bound element appears once for every argument element it equals.
  std::unordered_map<EqualityKey, size_t, EqualityKeyHash> times;
  for (const HostValue& y : *c.right) {
    if (auto k = TypedEqualityKey(c.element, y)) ++times[*k];
  }
  List found;
  for (const HostValue& x : *c.left) {
    auto k = TypedEqualityKey(c.element, x);
    auto it = k ? times.find(*k) : times.end();
    // Inserts x as often as the argument holds it: bound [1, 2] against [2, 2] gives [2, 2].
    if (it != times.end()) found.insert(found.end(), it->second, x);
  }
  return listOf(*bound, std::move(found));
}

// Answers the argument elements left uncovered, in argument order, so an empty result means that
// all are contained, repeats counted. For bound [1] against [1, 1, 2], key 1 holds positions 0 and
// 1 and key 2 holds position 2; the single 1 covers position 0, and [1, 2] remains.
Outcome arrayContainsAll(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref) {
  Compared c = compared(e, bound, chunk, ref, "arrayContainsAll", "arrayContainsAll");
  if (!c.ok()) return c.answer;
  // Each bound element covers the first argument element it equals that is not covered yet.
  struct Uncovered {
    // Positions in the argument list, in rising order; next is the number of them already covered.
    std::vector<size_t> at;
    size_t next = 0;
  };
  std::unordered_map<EqualityKey, Uncovered, EqualityKeyHash> uncovered;
  // Counts the argument elements that can still be covered, so the walk below can stop early.
  // Those without a key are not counted and always end up in remaining.
  size_t left = 0;
  for (size_t i = 0; i < c.right->size(); ++i) {
    if (auto k = TypedEqualityKey(c.element, (*c.right)[i])) {
      uncovered[*k].at.push_back(i);
      ++left;
    }
  }
  std::vector<bool> covered(c.right->size(), false);
  for (const HostValue& x : *c.left) {
    if (left == 0) break;
    auto k = TypedEqualityKey(c.element, x);
    auto it = k ? uncovered.find(*k) : uncovered.end();
    if (it == uncovered.end() || it->second.next == it->second.at.size()) continue;
    covered[it->second.at[it->second.next++]] = true;
    --left;
  }
  List remaining;
  for (size_t i = 0; i < c.right->size(); ++i) {
    if (!covered[i]) remaining.push_back((*c.right)[i]);
  }
  return listOf(*bound, std::move(remaining));
}

// An empty bound list answers true for any non-null argument, since no element is there to be
// rejected, but false for a null argument.
Outcome anyArrayInStringArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                              uint64_t ref) {
  if (wrap::isNull(*bound)) return nullWithError(*bound, bound->Type);
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*r.value)) return Outcome::Of(types::SharedFalse());
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  // These views point into the strings of r.value, which has to stay alive until the last lookup.
  std::unordered_set<std::string_view> texts;
  if (const List* of = ListOf(*r.value)) {
    for (const HostValue& y : *of) {
      if (const std::string* s = y.If<std::string>()) texts.insert(*s);
    }
  }
  for (const HostValue& x : *list) {
    const std::string* s = x.If<std::string>();
    if (s == nullptr || !texts.contains(*s)) return Outcome::Of(types::SharedFalse());
  }
  return Outcome::Of(types::SharedTrue());
}

// Recognises the verdict by the shared records, so anyArrayInStringArray must keep answering with
// exactly those. A mixed list counts as not in: ["a", "x"] against ["a"] answers true.
Outcome anyArrayNotInStringArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                                 uint64_t ref) {
  Outcome in = anyArrayInStringArray(e, bound, chunk, ref);
  if (in.value == types::SharedTrue()) return Outcome::Of(types::SharedFalse());
  if (in.value == types::SharedFalse()) return Outcome::Of(types::SharedTrue());
  return in;
}

}  // namespace kyt::llx
