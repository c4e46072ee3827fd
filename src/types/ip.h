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
};

// True for a 16-byte address of the form ::ffff:a.b.c.d.
bool IsIPv4Mapped(std::string_view address);
// Version from the address bytes as UnmarshalIP sets it.
uint8_t IPVersionOf(std::string_view address);

// Reads an encoded IP message; the reader's error is returned unchanged.
kyt::Result<std::shared_ptr<const RawIP>> UnmarshalIP(std::string_view bytes);

}  // namespace kyt::types
