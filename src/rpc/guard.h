// The two authentication plug-ins of requests to the platform service: a fresh ES384 token per
// request bound to its body, or a fixed bearer token.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "rpc/client_plugin.h"
#include "rpc/keys.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace kyt::rpc {

namespace guard {

struct ClientConfig {
  std::string Subject;  // "sub", left out when empty
  std::string Issuer;   // "iss", left out when empty
  std::string Kid;      // "kid" of the token header
  ::kyt::rpc::PrivateKey PrivateKey;
  bool DisableContentHashing = false;  // no "chash"
  bool NoExpiration = false;           // no "exp"
};

// How long a token is valid from its signing second.
inline constexpr std::chrono::seconds kTokenLifetime{60};

class CertAuthenticationClientPlugin final : public ClientPlugin {
 public:
  // Tokens are dated by `clock`'s wall time; the clock outlives the plug-in.
  explicit CertAuthenticationClientPlugin(ClientConfig config, const Clock& clock = RealClock());

  // "Authorization: Bearer <token>" for the SHA-256 of the body; when no token can be made the
  // failure is logged and the set is empty.
  std::shared_ptr<const Header> GetHeader(std::string_view body) const override;
  std::string GetName() const override { return "Vantor Guard Signer Plugin"; }

  // The compact token whose "chash" is the payload in lower-case hexadecimal.
  kyt::Result<std::string> Sign(std::string_view payload) const;

 private:
  const ClientConfig config_;
  const Clock& clock_;
};

ClientPluginPtr NewVantorPlugin(ClientConfig config);

}  // namespace guard

namespace statictoken {

// "Authorization: Bearer <token>" whatever the body.
ClientPluginPtr NewVantorPlugin(std::string token);

}  // namespace statictoken
}  // namespace kyt::rpc
