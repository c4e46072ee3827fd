// Arbitrary bytes as an SSH private key (OpenSSH or PEM format), parsed without a pass phrase.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "junos/connection/private_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kyt::junos::ParsePrivateKey(bytes);
  return 0;
}
