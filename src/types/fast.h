// A 64-bit running FNV-1a checksum with a 12-character base64 text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyt::types {

class Fast {
 public:
  static constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ULL;
  static constexpr uint64_t kPrime = 0x100000001B3ULL;

  Fast() = default;
  explicit Fast(uint64_t sum) : sum_(sum) {}

  // A new checksum with each byte of `text` folded in.
  Fast Add(std::string_view text) const {
    uint64_t h = sum_;
    for (char c : text) {
      h ^= static_cast<uint8_t>(c);
      h *= kPrime;  // unsigned: wraps modulo 2^64
    }
    return Fast(h);
  }

  uint64_t Sum() const { return sum_; }
  // Standard padded base64 of the sum's 8 bytes, least significant first.
  std::string String() const;

 private:
  uint64_t sum_ = kOffsetBasis;
};

}  // namespace kyt::types
