// Arbitrary bytes as a known_hosts file, checked for a few host names and keys. The first byte
// picks the name, the second the key's length; the key's bytes follow, then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "junos/connection/known_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() < 2) return 0;
  static const std::string kNames[] = {
      kyt::junos::KnownHostsName("edge-fw-01.example.net", 22),
      kyt::junos::KnownHostsName("192.0.2.1", 830),
      kyt::junos::KnownHostsName("2001:db8::1", 22),
      kyt::junos::KnownHostsName("EDGE-FW-01", 2222),
  };
  const std::string& name = kNames[static_cast<uint8_t>(bytes[0]) % std::size(kNames)];
  std::size_t key_len = static_cast<uint8_t>(bytes[1]);
  bytes.remove_prefix(2);
  key_len = std::min(key_len, bytes.size());
  std::string_view key = bytes.substr(0, key_len);
  std::string_view file = bytes.substr(key_len);
  (void)kyt::junos::CheckHostKeyIn({file}, name, key);
  (void)kyt::junos::CheckHostKeyIn({file, file}, name, key);
  return 0;
}
