// Arbitrary bytes as a service account's key; a key that parses signs one token.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rpc/guard.h"
#include "rpc/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto key = kyt::rpc::PrivateKeyFromBytes(bytes);
  if (!key) return 0;
  kyt::rpc::guard::ClientConfig cfg;
  cfg.Kid = "k";
  cfg.PrivateKey = *key;
  kyt::rpc::guard::CertAuthenticationClientPlugin plugin(std::move(cfg));
  (void)plugin.Sign(kyt::rpc::HashPayload(bytes));
  return 0;
}
