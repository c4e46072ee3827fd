// The IP address value: address bytes (4 or 16, or none), version, optional prefix length; its
// text forms and its wire codec (the encoding of the llx IP message).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::types {

struct RawIP {
  std::string Address;  // raw bytes as held; empty = no address
  uint8_t Version = 0;  // 4, 6, or 0 for neither
  bool HasPrefixLength = false;
  int64_t PrefixLength = 0;

  // Dotted decimal for 4-byte and IPv4-mapped addresses, RFC 5952 for other 16-byte ones,
  // "<nil>" without address, "?" and hex for other lengths.
  std::string AddressText() const;
  // The address text, "/" and the prefix length only when one was given.
  std::string String() const;
  // The address text, "/" and the prefix length, always.
  std::string CIDR() const;
  // The address text without prefix; empty without address; fails for lengths other than 4, 16.
  kyt::Result<std::string> MarshalText() const;
  // The encoding of the llx IP message.
  kyt::Result<std::string> Marshal() const;

  // Masks follow the version: 4 bytes of PrefixLength ones for version 4, 16 bytes for 6.
  // The network address: the address masked with the prefix mask; none for version 0.
  std::string NetworkBytes() const;
  // Its address text; empty for version 0.
  std::string Prefix() const;
  // Version 4: the subnet mask in dotted decimal. Version 6 below /64: the bits from the prefix
  // length to bit 64, written as an address without its leading zero groups and trailing "::"
  // (2001:db8:abcd:12::1/48 gives "12"). Otherwise empty.
  std::string Subnet() const;
  // The host part (below /64 in version 6: the 64-bit interface identifier) as address text;
  // empty for version 0.
  std::string Suffix() const;
  // Both network addresses (each under its own prefix length) are the same; a 4-byte address
  // equals its IPv4-mapped form. An address without bytes is in no range.
  bool InRange(const RawIP& other) const;
  // The stored bytes compared as they are, unsigned, the shorter of two prefixes first: -1, 0, 1.
  int Cmp(const RawIP& other) const;
  // Same prefix length and the same address (a 4-byte address equals its mapped form).
  bool Equal(const RawIP& other) const;
  bool IsUnspecified() const;
  // Not loopback, private, link-local unicast, multicast nor unspecified, in either IPv4 form.
  bool IsPublic() const;
};

// "address" or "address/prefix": IPv4 dotted decimal or IPv6 text (RFC 4291, no zone), kept as 16
// bytes (IPv4 in the mapped form). An unreadable address gives none (version 0); a prefix that is
// no number gives 0, one beyond 32 bits the nearest limit; without a prefix, the default one.
RawIP ParseIP(std::string_view text);
// The IPv4 address of the integer's low 32 bits, most significant byte first, in mapped form.
RawIP ParseIntIP(int64_t value);
std::string int2ip(int64_t value);
// The default prefix length of an address: classful for version 4 (8, 16, 24 by the first byte),
// 64 for version 6, -1 for neither.
int64_t DefaultPrefixLength(std::string_view address);
// `length` bytes: `zeros` zero bits, then `ones` one bits (cut to fit), then zero bits.
std::string createMask(int64_t ones, int64_t zeros, size_t length);
// The mask's bytes in decimal joined by ".".
std::string mask2string(std::string_view mask);
// A byte-wise AND; a mapped address with a 4-byte mask gives 4 bytes; other length mismatches
// give no address.
std::string MaskAddress(std::string_view address, std::string_view mask);

// True for a 16-byte address of the form ::ffff:a.b.c.d.
bool IsIPv4Mapped(std::string_view address);
// Version from the address bytes as UnmarshalIP sets it.
uint8_t IPVersionOf(std::string_view address);

// Reads an encoded IP message; the reader's error is returned unchanged.
kyt::Result<std::shared_ptr<const RawIP>> UnmarshalIP(std::string_view bytes);

}  // namespace kyt::types
