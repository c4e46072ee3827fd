/*
 * Turns stored address bytes into text and tells the IP version from them. AddressText picks the
 * form by length and by the mapped prefix, and the other text methods build on it. MarshalText
 * returns an error for a length that AddressText would show as hex.
 */
#include "types/ip.h"

#include <fmt/format.h>

#include "utils/strings.h"

namespace kyt::types {
namespace {

std::string dotted(std::string_view four) {
  return fmt::format("{}.{}.{}.{}", uint8_t(four[0]), uint8_t(four[1]), uint8_t(four[2]),
                     uint8_t(four[3]));
}

std::string rfc5952(std::string_view a) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = uint16_t(uint8_t(a[2 * i]) << 8 | uint8_t(a[2 * i + 1]));
  // The longest run of two or more zero groups, the first one on a tie.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Starting best_len at 1 keeps a lone zero group written as "0", and the strict comparison
    // lets an earlier run win: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // Right after "::" the separator is already there, so 2001:db8::1 gets no third colon.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

bool IsIPv4Mapped(std::string_view a) {
  if (a.size() != 16) return false;
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return uint8_t(a[10]) == 0xFF && uint8_t(a[11]) == 0xFF;
}

uint8_t IPVersionOf(std::string_view a) {
  if (a.size() == 4 || IsIPv4Mapped(a)) return 4;
  if (a.size() == 16) return 6;
  return 0;
}

std::string RawIP::AddressText() const {
  if (Address.empty()) return "<nil>";
  if (Address.size() == 4) return dotted(Address);
  if (IsIPv4Mapped(Address)) return dotted(std::string_view(Address).substr(12));
  if (Address.size() == 16) return rfc5952(Address);
  // Appended: GCC 12 at -O3 takes "text" + temporary for an overlapping copy.
  std::string out = "?";
  out += EncodeHex(Address);
  return out;
}

std::string RawIP::String() const {
  if (!HasPrefixLength) return AddressText();
  return CIDR();
}

std::string RawIP::CIDR() const { return AddressText() + "/" + std::to_string(PrefixLength); }

kyt::Result<std::string> RawIP::MarshalText() const {
  if (Address.empty()) return std::string();
  if (Address.size() != 4 && Address.size() != 16) {
    return kyt::Fail("address " + EncodeHex(Address) + ": invalid IP address");
  }
  return AddressText();
}

}  // namespace kyt::types
