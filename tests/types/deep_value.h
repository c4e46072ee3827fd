// Hostile values for the nesting budget of the conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace kyt::types::testing
