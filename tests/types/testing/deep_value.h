// Hostile values: for the nesting budget of the conversions, and for the walks that must not
// recurse. Deep values must be freed with Unchain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "types/value.h"

namespace kyt::types::testing {

// The encoding of a dict primitive whose nested primitive is a list holding a dict primitive, and
// so on, `levels` dicts deep around an int. Each dict's value bytes are a whole message of their
// own, so no single reading of a message is deep. 10,000 levels are about 150 KB.
inline std::string DeepDictPrimitiveBytes(int levels) {
  // Built back to front, so that each length is known when its prefix is written.
  std::string rev;
  auto put = [&rev](std::string_view bytes) { rev.append(bytes.rbegin(), bytes.rend()); };
  auto length = [&put](uint64_t v) {
    std::string s;
    for (; v >= 0x80; v >>= 7) s += static_cast<char>((v & 0x7F) | 0x80);
    s += static_cast<char>(v);
    put(s);
  };
  put(std::string_view("\x0a\x01\x05", 3));  // {type: int}
  for (int i = 0; i < levels; ++i) {
    length(rev.size());                                // the list's element
    put(std::string_view("\x0a\x02\x19\x0a\x1a", 5));  // {type: [] dict, array: ...}
    length(rev.size());                                // the dict's value bytes
    put(std::string_view("\x0a\x01\x0a\x12", 4));      // {type: dict, value: ...}
  }
  return std::string(rev.rbegin(), rev.rend());
}

// A list holding a list, and so on, `levels` deep around `leaf`.
inline HostValue DeepList(int levels, HostValue leaf) {
  for (int i = 0; i < levels; ++i) leaf = HostValue(List{std::move(leaf)});
  return leaf;
}

// The type code of such a list with elements of kind `leaf`, made in one piece (a code built
// level by level with Array copies it each time).
inline Type DeepListType(int levels, uint8_t leaf) {
  return Type(std::string(static_cast<size_t>(levels), static_cast<char>(kArrayLike)) +
              static_cast<char>(leaf));
}

// Frees a chain of one-member lists, maps and nested values from the outside in: each step
// drops one level while the next is still held, so no destructor recurses.
inline void Unchain(HostValue& v) {
  for (;;) {
    HostValue inner;
    if (const ListPtr* l = v.If<ListPtr>(); l && *l && (*l)->size() == 1) {
      inner = (**l)[0];
    } else if (const StringMapPtr* m = v.If<StringMapPtr>(); m && *m && (*m)->size() == 1) {
      inner = (*m)->begin()->second;
    } else if (const RawDataPtr* d = v.If<RawDataPtr>(); d && *d) {
      inner = (*d)->Value;
    } else {
      return;
    }
    v = std::move(inner);
  }
}

}  // namespace kyt::types::testing
