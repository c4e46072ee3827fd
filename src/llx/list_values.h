// Pieces the list, dict and map handlers share: reading a value as a list, the two element
// equalities, and flattening. Nothing here recurses over data: nested lists and maps are walked
// with explicit stacks, so a deep value from outside cannot exhaust the stack.
//
// Two equalities, for two uses:
//   PlainEqual   the operators == != - of lists: same host form and equal host values; lists,
//                maps and IP addresses compare deeply; times, resources and nested values only as
//                the very same record.
//   EqualityKey  the list methods (unique, difference, fieldDuplicates, ...): a type's own
//                equality (types::typeEquality) as a hashable key, so those methods stay linear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/type.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::llx {

// The list a value holds: an absent list reads as an empty one; null when the value holds no
// value or something other than a list.
const types::List* ListOf(const types::RawData& v);
const types::List* ListOf(const types::HostValue& v);

// "failed to typecast <label> into array": a list method on a value that holds no list.
kyt::Error ErrNotAList(const types::Type& t);

// The type of the elements of a value of type t: the element type of a list, the value type of a
// map, dict for a dict; unset for any other type (never a stop).
types::Type ElementTypeOf(const types::Type& t);

bool PlainEqual(const types::HostValue& a, const types::HostValue& b);

// A value's identity under the equality of type t: two values of that type have equal keys
// exactly when typeEquality(t) holds for them. None for a value that equals nothing (a NaN, an
// absent time, a value of another form) and for types without equality. A text key views the
// value's own bytes: the value must outlive the key.
struct EqualityKey {
  uint64_t bits[2] = {0, 0};
  std::string_view text;
  bool operator==(const EqualityKey&) const = default;
};
struct EqualityKeyHash {
  size_t operator()(const EqualityKey& k) const;
};
std::optional<EqualityKey> TypedEqualityKey(const types::Type& t, const types::HostValue& v);
// Whether type t has an equality: bool, int, float, string, regex, time, score.
bool HasTypedEquality(const types::Type& t);

// The non-list leaves of a value, in order: a list is opened at every depth (an absent or empty
// list gives nothing); anything else, a null included, is one leaf.
void AppendFlattened(types::List& out, const types::HostValue& v);
types::List Flatten(const types::HostValue& v);

// What a quantifier asks of the count of elements or entries its filter left: $all and $none
// that none is left, $any some, $one exactly one.
enum class Quantity : uint8_t { kNone, kSome, kOne };
constexpr bool Holds(Quantity q, size_t n) {
  return q == Quantity::kNone ? n == 0 : (q == Quantity::kSome ? n > 0 : n == 1);
}

}  // namespace kyt::llx
