// Google's application default credentials and the authorised HTTP calls made with them.
//
// Found in this order: the key file named by GOOGLE_APPLICATION_CREDENTIALS (a service account,
// signed into an RS256 assertion, or an authorised user's refresh token); gcloud's
// application_default_credentials.json (in CLOUDSDK_CONFIG or ~/.config/gcloud); the metadata
// server (GCE_METADATA_HOST, else 169.254.169.254 when it answers as Google's). API hosts can be
// moved with CLOUDSDK_API_ENDPOINT_OVERRIDES_<API> (a base URL such as http://127.0.0.1:9000).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client.h"
#include "utils/clock.h"
#include "utils/error.h"
#include "vault/vault.h"

namespace kyt::vault::gcp {

inline constexpr std::string_view kCloudPlatformScope =
    "https://www.googleapis.com/auth/cloud-platform";

class Credentials {
 public:
  enum class Kind { kServiceAccount, kAuthorizedUser, kMetadata };

  Kind kind() const { return kind_; }
  // An access token for the scope, fetched anew.
  Result<std::string> Token(const Context& ctx) const;

 private:
  friend Result<Credentials> FindDefaultCredentials(const Clock& clock);
  Result<std::string> Exchange(const Context& ctx, const std::string& url,
                               const std::string& form) const;

  Kind kind_ = Kind::kMetadata;
  nlohmann::json file_;        // the key file, for the first two kinds
  std::string metadata_host_;  // host[:port]
  std::shared_ptr<http::Client> http_;
  const Clock* clock_ = &RealClock();  // dates the service account's assertions
};

// `clock` outlives the credentials.
Result<Credentials> FindDefaultCredentials(const Clock& clock = RealClock());

// The service-account assertion: header.claims.signature, each base64url.
Result<std::string> SignedAssertion(const nlohmann::json& key_file, std::string_view scope,
                                    std::chrono::system_clock::time_point now);

// An API's base URL without a trailing "/": the override, else `default_base`.
std::string ApiBase(std::string_view api, std::string_view default_base);

// One authorised API: requests carry the bearer token; error replies become errors with
// Google's REST error text.
class ApiClient {
 public:
  ApiClient(Credentials creds, std::shared_ptr<http::Client> http)
      : creds_(std::move(creds)), http_(std::move(http)) {}

  // Any status comes back; only transport and token failures are errors. The token is fetched
  // once per client, which lives for one operation.
  Result<http::Response> Do(const Context& ctx, http::Request req) const;

 private:
  Credentials creds_;
  std::shared_ptr<http::Client> http_;
  mutable std::mutex mu_;
  mutable std::optional<std::string> token_;
};

// Credentials and an HTTP client for the APIs.
Result<std::unique_ptr<ApiClient>> NewApiClient();

// A REST error reply: "googleapi: Error 404: No such object: b/o, notFound".
class ApiError final : public ErrorNode {
 public:
  ApiError(long status, std::string text) : status_(status), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  long Status() const { return status_; }

 private:
  long status_;
  std::string text_;
};
Error ApiErrorOf(const http::Response& res);

}  // namespace kyt::vault::gcp
