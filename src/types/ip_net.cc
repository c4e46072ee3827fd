// Reading IP addresses, masks and the parts of an address under its prefix length.
#include <arpa/inet.h>

#include <algorithm>
#include <limits>

#include "types/ip.h"

namespace kyt::types {
namespace {

// The explicit length is needed because the literal starts with a NUL, where a view built from the
// bare pointer would end at once.
constexpr std::string_view kMappedPrefix{"\0\0\0\0\0\0\0\0\0\0\xff\xff", 12};

std::string mapped(std::string_view four) { return std::string(kMappedPrefix) + std::string(four); }

// The last four bytes of a mapped address, or the address as it is.
std::string_view unmapped(std::string_view a) { return IsIPv4Mapped(a) ? a.substr(12) : a; }

// A prefix text as a signed 32-bit number; 0 for no number, the nearest limit beyond the range.
int64_t prefixNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  int64_t n = 0;
  // One past the largest int32, so that the magnitude of the smallest one, 2147483648, still fits
  // before the sign is applied.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Capping at each digit keeps n * 10 from overflowing on long input. The loop still runs to
    // the end, so a later non-digit turns the whole text into 0.
    n = std::min(n * 10 + (c - '0'), kLimit);
  }
  if (negative) return -n;
  return std::min(n, kLimit - 1);
}

// Address bytes from text: 16 bytes, or empty when it is no address.
std::string readAddress(std::string_view text) {
  // inet_pton reads up to a NUL; a text with one inside is no address.
  if (text.find('\0') != std::string_view::npos) return {};
  std::string z(text);
  unsigned char buf[16];
  // IPv4 is tried first and widened to the mapped form, so a successful read gives 16 bytes
  // whichever notation was used.
  if (inet_pton(AF_INET, z.c_str(), buf) == 1) {
    return mapped(std::string_view(reinterpret_cast<char*>(buf), 4));
  }
  if (inet_pton(AF_INET6, z.c_str(), buf) == 1) {
    return std::string(reinterpret_cast<char*>(buf), 16);
  }
  return {};
}

std::string inverted(std::string mask) {
  for (char& c : mask) c = static_cast<char>(~static_cast<uint8_t>(c));
  return mask;
}

// Empty bytes give an empty text here, where AddressText would give "<nil>".
std::string text(const std::string& address) {
  if (address.empty()) return {};
  return RawIP{address, IPVersionOf(address), false, 0}.AddressText();
}

// Compares the first `bits` bits of both sides, byte by byte. The last byte may count in part: for
// {172, 16} and 12 bits its mask is 0xF0, so second bytes 16 to 31 match. Both `a` and `net` must
// hold enough bytes to cover `bits`.
bool inNet(std::string_view a, std::initializer_list<uint8_t> net, int bits) {
  for (int i = 0; i < bits; i += 8) {
    int take = std::min(8, bits - i);
    uint8_t mask = static_cast<uint8_t>(0xFF << (8 - take));
    if ((static_cast<uint8_t>(a[i / 8]) & mask) != (net.begin()[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

int64_t DefaultPrefixLength(std::string_view address) {
  switch (IPVersionOf(address)) {
    case 4: {
      // Without unmapping, the first byte of a mapped address would be 0 and the answer would be 8
      // whatever the address.
      uint8_t first = static_cast<uint8_t>(unmapped(address)[0]);
      return first < 128 ? 8 : (first < 192 ? 16 : 24);
    }
    case 6:
      return 64;
    default:
      return -1;
  }
}

std::string createMask(int64_t ones, int64_t zeros, size_t length) {
  std::string mask(length, '\0');
  const int64_t bits = static_cast<int64_t>(length) * 8;
  // `zeros` is clamped first and `ones` then gets what is left, so the loop cannot write past the
  // mask. With ones 20, zeros 0 and length 4 the result is 255.255.240.0.
  int64_t from = std::clamp<int64_t>(zeros, 0, bits);
  int64_t to = from + std::clamp<int64_t>(ones, 0, bits - from);
  for (int64_t b = from; b < to; ++b) {
    mask[static_cast<size_t>(b / 8)] |= static_cast<char>(0x80 >> (b % 8));
  }
  return mask;
}

std::string mask2string(std::string_view mask) {
  std::string out;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(static_cast<uint8_t>(mask[i]));
  }
  return out;
}

std::string MaskAddress(std::string_view address, std::string_view mask) {
  if (mask.size() == 4 && address.size() == 16 && IsIPv4Mapped(address))
    address = address.substr(12);
  if (address.size() != mask.size()) return {};
  std::string out(address.size(), '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(address[i] & mask[i]);
  return out;
}

std::string int2ip(int64_t value) {
  // Going through unsigned types keeps the low 32 bits for negative input too: -1 becomes
  // 255.255.255.255.
  auto v = static_cast<uint32_t>(static_cast<uint64_t>(value));
  char four[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                  static_cast<char>(v)};
  return mapped(std::string_view(four, 4));
}

RawIP ParseIP(std::string_view text) {
  std::string_view address = text, prefix;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    address = text.substr(0, slash);
    prefix = text.substr(slash + 1);
  }
  RawIP ip;
  ip.Address = readAddress(address);
  ip.Version = IPVersionOf(ip.Address);
  ip.HasPrefixLength = !prefix.empty();
  ip.PrefixLength = ip.HasPrefixLength ? prefixNumber(prefix) : DefaultPrefixLength(ip.Address);
  return ip;
}

// HasPrefixLength stays false, so String leaves out the classful default stored here while CIDR
// shows it.
RawIP ParseIntIP(int64_t value) {
  RawIP ip;
  ip.Address = int2ip(value);
  ip.Version = 4;
  ip.PrefixLength = DefaultPrefixLength(ip.Address);
  return ip;
}

std::string RawIP::NetworkBytes() const {
  switch (Version) {
    case 4:
      return MaskAddress(Address, createMask(PrefixLength, 0, 4));
    case 6:
      return MaskAddress(Address, createMask(PrefixLength, 0, 16));
    default:
      return {};
  }
}

std::string RawIP::Prefix() const { return text(NetworkBytes()); }

std::string RawIP::Subnet() const {
  if (Version == 4) return mask2string(createMask(PrefixLength, 0, 4));
  if (Version != 6 || PrefixLength >= 64) return {};
  // For 2001:db8:abcd:12::1/48 the mask keeps bits 48 to 63, which leaves 0:0:0:12::. The loop
  // below drops the three leading "0:" and the last step drops "::", giving "12".
  std::string s = text(MaskAddress(Address, createMask(64 - PrefixLength, PrefixLength, 16)));
  std::string_view v = s;
  while (v.starts_with("0:")) v.remove_prefix(2);
  if (v.ends_with("::")) v.remove_suffix(2);
  return std::string(v);
}

std::string RawIP::Suffix() const {
  switch (Version) {
    case 4:
      return text(MaskAddress(Address, inverted(createMask(PrefixLength, 0, 4))));
    case 6:
      // Below a /64 the host part is the interface identifier.
      return text(
          MaskAddress(Address, inverted(createMask(std::max<int64_t>(PrefixLength, 64), 0, 16))));
    default:
      return {};
  }
}

bool RawIP::InRange(const RawIP& other) const {
  std::string a = NetworkBytes(), b = other.NetworkBytes();
  if (a.empty() || b.empty()) return false;
  return unmapped(a) == unmapped(b);
}

int RawIP::Cmp(const RawIP& other) const {
  const std::string& a = Address;
  const std::string& b = other.Address;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Version and HasPrefixLength play no part, so a default prefix length equals the same length
// given in the text.
bool RawIP::Equal(const RawIP& other) const {
  return PrefixLength == other.PrefixLength && unmapped(Address) == unmapped(other.Address);
}

bool RawIP::IsUnspecified() const {
  std::string_view a = unmapped(Address);
  // The length check has to come first, since all_of is true for an empty range and a missing
  // address would pass as unspecified.
  if (a.size() != 4 && a.size() != 16) return false;
  return std::all_of(a.begin(), a.end(), [](char c) { return c == 0; });
}

bool RawIP::IsPublic() const {
  std::string_view a = unmapped(Address);
  if (a.size() == 4) {
    return !(inNet(a, {127}, 8) || inNet(a, {10}, 8) || inNet(a, {172, 16}, 12) ||
             inNet(a, {192, 168}, 16) || inNet(a, {169, 254}, 16) || inNet(a, {224}, 4) ||
             IsUnspecified());
  }
  if (a.size() == 16) {
    static const std::string kLoopback(15, '\0');
    bool loopback = a.substr(0, 15) == kLoopback && a[15] == 1;
    // Seven bits of 0xfc cover first bytes fc and fd, the unique local range.
    return !(loopback || inNet(a, {0xfc}, 7) || inNet(a, {0xfe, 0x80}, 10) || inNet(a, {0xff}, 8) ||
             IsUnspecified());
  }
  return false;  // no address is no public address
}

}  // namespace kyt::types
