// Helpers of the record tests of every schema: hex texts and the checked writer.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <string_view>

namespace kyt::testing {

// "0A 01 05" -> bytes; blanks are ignored.
inline std::string Hex(std::string_view text) {
  std::string out;
  int nibble = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string ToHex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The record's encoding in hex; also checks that it writes and that its length is SizeVT.
template <class T>
std::string Write(const T& m) {
  auto out = m.MarshalVT();
  EXPECT_TRUE(out.has_value());
  if (!out) return {};
  EXPECT_EQ(out->size(), m.SizeVT());
  return ToHex(*out);
}

// One row of a writer table: a name, a function building and writing a record, the bytes wanted.
struct WriterCase {
  const char* name;
  std::function<std::string()> write;
  const char* want;
};

}  // namespace kyt::testing
