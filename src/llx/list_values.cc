/*
 * Lets the list, dict and map handlers read a value as a list, compare values and flatten nested
 * lists. ListOf is the shared entry: an absent list reads as an empty one, and null means the
 * value is no list at all. PlainEqual drains a worklist of value pairs, where stepEqual decides
 * one pair and queues the children of containers. TypedEqualityKey instead turns a single value
 * into a hashable key, so equal values meet without pairwise comparison.
 */
#include "llx/list_values.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;

// Static, because ListOf hands out its address and callers may hold on to it.
const List& emptyList() {
  static const List empty;
  return empty;
}

// Pairs still to compare; each step compares one pair and queues the children of containers.
using Pending = std::vector<std::pair<const HostValue*, const HostValue*>>;

// A null map counts as an empty one. Entries are paired by position, so equal maps must iterate
// their keys in the same order; the size check also keeps y from running past its end.
template <class M>
bool queueEntries(const M* a, const M* b, Pending& todo) {
  size_t na = a ? a->size() : 0;
  size_t nb = b ? b->size() : 0;
  if (na != nb) return false;
  if (na == 0) return true;
  for (auto x = a->begin(), y = b->begin(); x != a->end(); ++x, ++y) {
    if (x->first != y->first) return false;
    todo.emplace_back(&x->second, &y->second);
  }
  return true;
}

bool sameIP(const types::IPPtr& a, const types::IPPtr& b) {
  if (!a || !b) return a == b;
  return a->Address == b->Address && a->Version == b->Version &&
         a->HasPrefixLength == b->HasPrefixLength && a->PrefixLength == b->PrefixLength;
}

// One pair: false when it differs; containers queue their elements.
bool stepEqual(const HostValue& a, const HostValue& b, Pending& todo) {
  // The form is compared before the value, so int 1 and float 1.0 differ; it also guarantees that
  // b holds a T when it is dereferenced below.
  if (a.variant().index() != b.variant().index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = *b.If<T>();
        if constexpr (std::is_same_v<T, types::ListPtr>) {
          const List& l = x ? *x : emptyList();
          const List& r = y ? *y : emptyList();
          if (l.size() != r.size()) return false;
          for (size_t i = 0; i < l.size(); ++i) todo.emplace_back(&l[i], &r[i]);
          return true;
        } else if constexpr (std::is_same_v<T, types::StringMapPtr> ||
                             std::is_same_v<T, types::IntMapPtr>) {
          return queueEntries(x.get(), y.get(), todo);
        } else if constexpr (std::is_same_v<T, types::IPPtr>) {
          return sameIP(x, y);
        } else if constexpr (std::is_same_v<T, types::TimePtr> ||
                             std::is_same_v<T, types::ResourcePtr> ||
                             std::is_same_v<T, types::RawDataPtr>) {
          return x == y;  // the very same record
        } else {
          return x == y;  // by value; floats by IEEE equality
        }
      },
      a.variant());
}

uint64_t bitsOf(double f) {
  if (f == 0) f = 0;  // -0 equals +0
  return std::bit_cast<uint64_t>(f);
}

}  // namespace

const List* ListOf(const HostValue& v) {
  const types::ListPtr* l = v.If<types::ListPtr>();
  if (l == nullptr) return nullptr;
  return *l ? l->get() : &emptyList();
}

const List* ListOf(const types::RawData& v) { return ListOf(v.Value); }

kyt::Error ErrNotAList(const types::Type& t) {
  return kyt::Error::New("failed to typecast " + t.Label() + " into array");
}

types::Type ElementTypeOf(const types::Type& t) {
  if (t.IsArray() || t.IsMap() || t.Is(types::kDict)) return t.Child();
  return types::Unset;
}

bool PlainEqual(const HostValue& a, const HostValue& b) {
  Pending todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (!stepEqual(*x, *y, todo)) return false;
  }
  return true;
}

// Mixes in each field that operator== compares, so equal keys hash alike.
size_t EqualityKeyHash::operator()(const EqualityKey& k) const {
  size_t h = std::hash<std::string_view>()(k.text);
  h ^= std::hash<uint64_t>()(k.bits[0]) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<uint64_t>()(k.bits[1]) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

bool HasTypedEquality(const types::Type& t) { return types::typeEquality(t) != nullptr; }

// The key does not record its type: true and int 1 both give bits {1, 0}. Compare only keys made
// for the same t.
std::optional<EqualityKey> TypedEqualityKey(const types::Type& t, const HostValue& v) {
  if (t.size() != 1) return std::nullopt;
  EqualityKey k;
  switch (t.KindByte()) {
    case types::kBool:
      if (const bool* b = v.If<bool>()) {
        k.bits[0] = *b ? 1 : 0;
        return k;
      }
      break;
    case types::kInt:
      if (const int64_t* n = v.If<int64_t>()) {
        k.bits[0] = static_cast<uint64_t>(*n);
        return k;
      }
      break;
    case types::kFloat:
      if (const double* f = v.If<double>(); f && !std::isnan(*f)) {
        k.bits[0] = bitsOf(*f);
        return k;
      }
      break;
    case types::kString:
    case types::kRegex:
      if (const std::string* s = v.If<std::string>()) {
        k.text = *s;
        return k;
      }
      break;
    case types::kTime:
      if (const types::TimePtr* p = v.If<types::TimePtr>(); p && *p) {
        // Example: 5 s and 7 ns give bits {5, 7}. The cast through uint32_t keeps a negative
        // nanosecond count from filling the upper half with sign bits.
        k.bits[0] = static_cast<uint64_t>((*p)->Seconds());
        k.bits[1] = static_cast<uint64_t>(static_cast<uint32_t>((*p)->Nanoseconds()));
        return k;
      }
      break;
    case types::kScore:
      if (const types::Bytes* b = v.If<types::Bytes>()) {
        k.text = b->data;
        return k;
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// For [1, [2, []], 3] this appends 1, 2, 3. out must not be a list inside v, since appending would
// change what is being walked.
void AppendFlattened(List& out, const HostValue& v) {
  const List* top = ListOf(v);
  if (top == nullptr) {
    out.push_back(v);
    return;
  }
  // Open lists as they come, keeping the place in each enclosing list.
  std::vector<std::pair<const List*, size_t>> stack{{top, 0}};
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      stack.pop_back();
      continue;
    }
    // next advances before a push, since emplace_back may move the stack and leave the reference
    // dangling; e stays valid because it lies in the list, not in the stack.
    const HostValue& e = (*list)[next++];
    if (const List* inner = ListOf(e)) {
      stack.emplace_back(inner, 0);
    } else {
      out.push_back(e);
    }
  }
}

List Flatten(const HostValue& v) {
  List out;
  AppendFlattened(out, v);
  return out;
}

}  // namespace kyt::llx
