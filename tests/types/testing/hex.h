// Byte strings written as hexadecimal in tables of cases.
#pragma once

#include <string>
#include <string_view>

namespace kyt::types::testing {

// Collects two digits per byte, so D8 becomes 13 << 4 | 8. Other characters are skipped even
// between the two digits of a byte, and an unpaired last digit is dropped.
inline std::string FromHex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;  // blanks between bytes
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

// Builds a type code byte by byte, so zero bytes are kept.
inline std::string Code(std::initializer_list<int> bytes, std::string_view tail = {}) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out + std::string(tail);
}

}  // namespace kyt::types::testing
