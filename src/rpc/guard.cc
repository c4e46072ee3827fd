/*
 * Produces the Authorization header of outgoing requests, from a fixed token or from a JWT signed
 * anew on each call. On the signing path GetHeader hashes the body, Sign turns header and claims
 * into base64url texts joined by a dot, and signES384 signs exactly that text, whose signature
 * becomes the third part. The key is examined at signing, so a key of the wrong type or curve
 * shows up on the first request and not when the plug-in is built. Both plug-ins hold only const
 * members set at construction.
 */
#include "rpc/guard.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "logger/logger.h"
#include "utils/strings.h"

namespace kyt::rpc {
namespace {

constexpr size_t kP384Bytes = 48;

std::string compactJSON(const nlohmann::json& j) {
  // Texts from outside may hold invalid UTF-8; it becomes U+FFFD instead of failing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The type test comes first because only then does asking for a curve name make sense; a null key
// is refused here too.
kyt::Status checkP384(EVP_PKEY* key) {
  if (key == nullptr || !EVP_PKEY_is_a(key, "EC")) {
    return Fail("ES384 needs an ECDSA key");
  }
  std::array<char, 80> name{};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, "group", name.data(), name.size(), &len) != 1 ||
      OBJ_sn2nid(name.data()) != NID_secp384r1) {
    return Fail("ES384 needs a key on the P-384 curve");
  }
  return {};
}

// ES384 over the signing input: the DER signature turned into the fixed-size R || S of JWS.
kyt::Result<std::string> signES384(EVP_PKEY* key, std::string_view input) {
  KYT_RETURN_IF_ERROR(checkP384(key));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t derLen = 0;
  // With a null output buffer EVP_DigestSign signs nothing and only reports the largest size the
  // DER signature can take.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha384(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &derLen,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return Fail("could not sign the token: the ES384 signer could not be made");
  }
  std::string der(derLen, '\0');
  // This call sets derLen to the length really written, which can be below the first figure, so
  // the parse below goes by derLen and not by der.size().
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &derLen,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return Fail("could not sign the token");
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)), &ECDSA_SIG_free);
  std::string raw(2 * kP384Bytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // DER integers drop leading zero bytes, so R may come as 47 bytes; padding each number to 48
  // keeps R in bytes 0 to 47 and S in 48 to 95. A number that does not fit makes BN_bn2binpad
  // return -1 and the signature is refused.
  if (!sig ||
      BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, kP384Bytes) != static_cast<int>(kP384Bytes) ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + kP384Bytes, kP384Bytes) !=
          static_cast<int>(kP384Bytes)) {
    return Fail("could not sign the token: malformed signature");
  }
  return raw;
}

class statictokenClientPlugin final : public ClientPlugin {
 public:
  explicit statictokenClientPlugin(std::string token) : token_(std::move(token)) {}
  std::shared_ptr<const Header> GetHeader(std::string_view) const override {
    auto h = std::make_shared<Header>();
    h->Set("Authorization", "Bearer " + token_);
    return h;
  }
  std::string GetName() const override { return "Vantor Guard Static Token Plugin"; }

 private:
  const std::string token_;
};

}  // namespace

namespace guard {

CertAuthenticationClientPlugin::CertAuthenticationClientPlugin(ClientConfig config,
                                                               const Clock& clock)
    : config_(std::move(config)), clock_(clock) {}

kyt::Result<std::string> CertAuthenticationClientPlugin::Sign(std::string_view payload) const {
  // The payload is hex-encoded as it comes, not hashed here: the 32-byte digest from GetHeader
  // gives 64 characters. An empty text, from the switch or from an empty payload, leaves the claim
  // out below.
  std::string chash = config_.DisableContentHashing ? "" : EncodeHex(payload);
  const int64_t now =
      std::chrono::floor<std::chrono::seconds>(clock_.WallNow().time_since_epoch()).count();

  nlohmann::json header = {{"alg", "ES384"}, {"kid", config_.Kid}, {"typ", "JWT"}};
  nlohmann::json claims = nlohmann::json::object();
  if (!config_.Issuer.empty()) claims["iss"] = config_.Issuer;
  if (!config_.Subject.empty()) claims["sub"] = config_.Subject;
  // One clock reading serves all three times, so a token signed at second 1000 has iat and nbf
  // 1000 and exp 1060.
  claims["iat"] = now;
  claims["nbf"] = now;
  if (!config_.NoExpiration) claims["exp"] = now + kTokenLifetime.count();
  if (!chash.empty()) claims["chash"] = chash;

  std::string input =
      EncodeBase64Url(compactJSON(header)) + "." + EncodeBase64Url(compactJSON(claims));
  auto sig = signES384(config_.PrivateKey.get(), input);
  // Clears what OpenSSL queued for this thread on success and failure alike, so that a later
  // caller does not take it for its own error.
  ERR_clear_error();
  if (!sig) return Fail(sig.error());
  return input + "." + EncodeBase64Url(*sig);
}

std::shared_ptr<const Header> CertAuthenticationClientPlugin::GetHeader(
    std::string_view body) const {
  auto h = std::make_shared<Header>();
  auto token = Sign(HashPayload(body));
  if (!token) {
    logger::Error()
        .Err(token.error())
        .Str("component", "guard")
        .Msg("could not generate bearer token");
    return h;
  }
  h->Set("Authorization", "Bearer " + *token);
  // The header set has its own copy by now; wiping any earlier would put zeros into the header.
  OPENSSL_cleanse(token->data(), token->size());
  return h;
}

ClientPluginPtr NewVantorPlugin(ClientConfig config) {
  return std::make_shared<CertAuthenticationClientPlugin>(std::move(config));
}

}  // namespace guard

namespace statictoken {

// Takes the bare token, since GetHeader adds the "Bearer " prefix itself.
ClientPluginPtr NewVantorPlugin(std::string token) {
  return std::make_shared<statictokenClientPlugin>(std::move(token));
}

}  // namespace statictoken
}  // namespace kyt::rpc
