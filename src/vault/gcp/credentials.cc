/*
 * Finds Google credentials on the machine and turns them into access tokens for API calls.
 * FindDefaultCredentials tries the key file named by the environment, then gcloud's default file,
 * then the metadata server, and records the kind found; Token uses that kind to choose how to ask
 * for a token. ApiClient asks at its first request and reuses the token for later ones. Replies
 * are parsed without exceptions, so a malformed body shows up as empty fields, which the code
 * checks for.
 */
#include "vault/gcp/credentials.h"

#include <filesystem>

#include "crypto/crypto.h"
#include "http/url.h"
#include "utils/files.h"
#include "utils/strings.h"
#include "vault/env.h"

namespace kyt::vault::gcp {

namespace {

using json = nlohmann::json;

constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
constexpr std::string_view kMetadataIp = "169.254.169.254";

std::string Text(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                : std::string();
}

Result<json> ReadKeyFile(const std::string& path) {
  KYT_ASSIGN_OR_RETURN(std::string text, ReadSmallFile(path));
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return Fail("google: credentials file " + path + " is not a JSON object");
  const std::string type = Text(j, "type");
  // Letting only these two types through allows FindDefaultCredentials to take whatever is not a
  // service account as an authorized user.
  if (type != "service_account" && type != "authorized_user") {
    return Fail("google: unsupported credentials type \"" + type + "\"");
  }
  return j;
}

// Whether the metadata server answers as Google's; the probe is short, off GCE it is refused or
// times out at once.
bool OnGce(http::Client& probe) {
  http::Request req{.url = "http://" + std::string(kMetadataIp) + "/", .direct = true};
  req.headers.Set("Metadata-Flavor", "Google");
  auto res = probe.Do(req);
  // Some other host might answer at that address, so the reply counts only if it carries the
  // header itself.
  return res && res->headers.Get("Metadata-Flavor") == "Google";
}

}  // namespace

std::string ApiBase(std::string_view api, std::string_view default_base) {
  // For "STORAGE" this reads CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE. Trailing slashes are dropped
  // below because callers append paths that begin with "/".
  std::string base = Getenv(("CLOUDSDK_API_ENDPOINT_OVERRIDES_" + std::string(api)).c_str());
  if (base.empty()) base = std::string(default_base);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// Builds a JWT of three base64url parts: header, claims and an RS256 signature over the first two
// with their dot. The signed text is reused in the result as it is, because the signature covers
// exactly those bytes.
Result<std::string> SignedAssertion(const json& key_file, std::string_view scope,
                                    std::chrono::system_clock::time_point now) {
  const std::string email = Text(key_file, "client_email");
  const std::string pem = Text(key_file, "private_key");
  if (email.empty() || pem.empty()) {
    return Fail("google: service account key file lacks client_email or private_key");
  }
  // The audience has to name the endpoint the assertion is posted to, so this fallback must match
  // the one in Token.
  std::string aud = Text(key_file, "token_uri");
  if (aud.empty()) aud = std::string(kDefaultTokenUri);
  // Issued a little in the past so that a peer's clock running behind still accepts it.
  const auto iat =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 10;
  json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (const std::string kid = Text(key_file, "private_key_id"); !kid.empty()) header["kid"] = kid;
  // With now at 1000000, iat is 999990 and exp 1003590: the hour counts from iat, so the assertion
  // ends 3590 seconds from now.
  const json claims = {
      {"iss", email}, {"scope", scope}, {"aud", aud}, {"iat", iat}, {"exp", iat + 3600}};
  const std::string signing_input =
      EncodeBase64Url(header.dump()) + "." + EncodeBase64Url(claims.dump());
  auto sig = crypto::SignRs256(pem, signing_input);
  if (!sig)
    return Fail(Error::Wrap(sig.error(), "google: cannot sign the service account assertion"));
  return signing_input + "." + EncodeBase64Url(*sig);
}

// The order is a rule: a key file that is named or found but cannot be used ends the search with
// its error instead of falling through to the next source. The credentials keep a pointer to the
// clock, which must outlive them.
Result<Credentials> FindDefaultCredentials(const Clock& clock) {
  Credentials c;
  c.clock_ = &clock;
  KYT_ASSIGN_OR_RETURN(c.http_, http::Client::New({.connect_timeout = std::chrono::seconds(10),
                                                   .total_timeout = std::chrono::seconds(30)}));

  auto from_file = [&](const std::string& path) -> Result<Credentials> {
    KYT_ASSIGN_OR_RETURN(json j, ReadKeyFile(path));
    c.kind_ = Text(j, "type") == "service_account" ? Credentials::Kind::kServiceAccount
                                                   : Credentials::Kind::kAuthorizedUser;
    c.file_ = std::move(j);
    return c;
  };
  if (const std::string path = Getenv("GOOGLE_APPLICATION_CREDENTIALS"); !path.empty()) {
    auto got = from_file(path);
    if (!got) {
      return Fail(Error::Wrap(got.error(),
                              "google: error getting credentials using "
                              "GOOGLE_APPLICATION_CREDENTIALS environment variable"));
    }
    return got;
  }
  std::string dir = Getenv("CLOUDSDK_CONFIG");
  if (dir.empty() && !Getenv("HOME").empty()) dir = Getenv("HOME") + "/.config/gcloud";
  if (!dir.empty()) {
    const std::string path = dir + "/application_default_credentials.json";
    std::error_code ec;
    // The error_code overload does not throw for a path it cannot check; such a path counts as
    // absent.
    if (std::filesystem::exists(path, ec)) return from_file(path);
  }
  c.kind_ = Credentials::Kind::kMetadata;
  c.metadata_host_ = Getenv("GCE_METADATA_HOST");
  if (!c.metadata_host_.empty()) return c;
  auto probe = http::Client::New(
      {.connect_timeout = std::chrono::seconds(1), .total_timeout = std::chrono::seconds(2)});
  if (probe && OnGce(**probe)) {
    c.metadata_host_ = std::string(kMetadataIp);
    return c;
  }
  return Fail("google: could not find default credentials");
}

Result<std::string> Credentials::Exchange(const Context& ctx, const std::string& url,
                                          const std::string& form) const {
  http::Request req{.method = "POST",
                    .url = url,
                    .body = form,
                    .deadline = ctx.deadline,
                    .cancelled = ctx.cancelled};
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  auto res = http_->Do(req);
  if (!res) return Fail(Error::Wrap(res.error(), "oauth2: cannot fetch token"));
  // Parsed before the status is checked, because a refusal explains itself in the body:
  // "invalid_grant" with description "expired" on a 400 ends up as "400 invalid_grant: expired".
  const json body = json::parse(res->body, nullptr, false);
  if (res->status != 200) {
    std::string why = Text(body, "error");
    if (const std::string d = Text(body, "error_description"); !d.empty()) why += ": " + d;
    return Fail("oauth2: cannot fetch token: " + std::to_string(res->status) +
                (why.empty() ? "" : " " + why));
  }
  const std::string token = Text(body, "access_token");
  if (token.empty()) return Fail("oauth2: server response missing access_token");
  return token;
}

// Requests a token on each call and keeps nothing; ApiClient does the caching. Service accounts
// trade a signed assertion, authorized users their refresh token, and the metadata server is
// simply asked.
Result<std::string> Credentials::Token(const Context& ctx) const {
  switch (kind_) {
    case Kind::kServiceAccount: {
      KYT_ASSIGN_OR_RETURN(std::string assertion,
                           SignedAssertion(file_, kCloudPlatformScope, clock_->WallNow()));
      std::string uri = Text(file_, "token_uri");
      if (uri.empty()) uri = std::string(kDefaultTokenUri);
      return Exchange(
          ctx, uri,
          http::EncodeQuery({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                             {"assertion", assertion}}));
    }
    case Kind::kAuthorizedUser: {
      std::string uri = Text(file_, "token_uri");
      if (uri.empty()) uri = std::string(kDefaultTokenUri);
      return Exchange(ctx, uri,
                      http::EncodeQuery({{"grant_type", "refresh_token"},
                                         {"client_id", Text(file_, "client_id")},
                                         {"client_secret", Text(file_, "client_secret")},
                                         {"refresh_token", Text(file_, "refresh_token")}}));
    }
    case Kind::kMetadata: {
      http::Request req{.url = "http://" + metadata_host_ +
                               "/computeMetadata/v1/instance/service-accounts/default/token?" +
                               http::EncodeQuery({{"scopes", std::string(kCloudPlatformScope)}}),
                        .deadline = ctx.deadline,
                        .cancelled = ctx.cancelled,
                        .direct = true};
      // The metadata server refuses token requests without this header.
      req.headers.Set("Metadata-Flavor", "Google");
      auto res = http_->Do(req);
      if (!res) return Fail(Error::Wrap(res.error(), "compute: cannot fetch token"));
      if (res->status != 200) {
        return Fail("compute: metadata server status " + std::to_string(res->status));
      }
      const std::string token = Text(json::parse(res->body, nullptr, false), "access_token");
      if (token.empty()) return Fail("compute: metadata reply holds no access_token");
      return token;
    }
  }
  return Fail("google: unknown credentials");
}

Result<http::Response> ApiClient::Do(const Context& ctx, http::Request req) const {
  std::string token;
  {
    // The lock is held through the fetch, so calls that start together wait for one token instead
    // of each fetching their own. It is released before the request, which then uses the copy.
    std::lock_guard lock(mu_);
    if (!token_) {
      KYT_ASSIGN_OR_RETURN(token_, creds_.Token(ctx));
    }
    token = *token_;
  }
  req.headers.Set("Authorization", "Bearer " + token);
  // The context's deadline and cancellation replace whatever the caller put in the request. A
  // reply with an error status is still returned as a reply; callers check the status and use
  // ApiErrorOf.
  req.deadline = ctx.deadline;
  req.cancelled = ctx.cancelled;
  return http_->Do(req);
}

Result<std::unique_ptr<ApiClient>> NewApiClient() {
  KYT_ASSIGN_OR_RETURN(Credentials creds, FindDefaultCredentials());
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<http::Client> http,
                       http::Client::New({.connect_timeout = std::chrono::seconds(10),
                                          .total_timeout = std::chrono::seconds(60)}));
  return std::make_unique<ApiClient>(std::move(creds), http);
}

// A 403 with message "denied" and reason "forbidden" gives "googleapi: Error 403: denied,
// forbidden". The first entry of "errors" is preferred for the reason, then "status"; a body in
// another format leaves just the number. The ApiError is given the status apart from the text.
Error ApiErrorOf(const http::Response& res) {
  const json body = json::parse(res.body, nullptr, false);
  std::string message, reason;
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const json& e = body["error"];
    message = Text(e, "message");
    if (e.contains("errors") && e["errors"].is_array() && !e["errors"].empty()) {
      reason = Text(e["errors"][0], "reason");
    }
    if (reason.empty()) reason = Text(e, "status");
  }
  std::string text = "googleapi: Error " + std::to_string(res.status) + ": " + message;
  if (!reason.empty()) text += ", " + reason;
  return Error(std::make_shared<ApiError>(res.status, std::move(text)));
}

}  // namespace kyt::vault::gcp
