/*
 * Reads a secret's latest version over the Secret Manager REST API; About answers locally, while
 * Delete and Set return errors. Get maps the key to a secret name, sends one authorised request
 * through a fresh ApiClient, and hands a 200 body to Payload for decoding and checking. The only
 * state kept between calls is the project id.
 */
#include "vault/gcp/secret_manager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "crypto/crypto.h"
#include "http/url.h"
#include "logger/logger.h"
#include "utils/strings.h"
#include "vault/gcp/credentials.h"

namespace kyt::vault::gcp {

namespace {

using json = nlohmann::json;

// The payload, its checksum checked when the reply carries one.
Result<std::string> Payload(const std::string& body) {
  // With exceptions off, malformed text parses to a discarded value, which the is_object test
  // rejects.
  const json j = json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("payload") || !j["payload"].is_object()) {
    return Fail("reply holds no payload");
  }
  const json& p = j["payload"];
  // Stays empty when the reply has no data field, and the checksum test below still applies to it.
  std::string data;
  if (p.contains("data") && p["data"].is_string()) {
    auto bytes = DecodeBase64IgnoringLineBreaks(p["data"].get<std::string>());
    if (!bytes) return Fail("payload data is not base64");
    data = std::move(*bytes);
  }
  if (p.contains("dataCrc32c") && p["dataCrc32c"].is_string()) {
    const std::string text = p["dataCrc32c"].get<std::string>();
    // The checksum arrives as decimal text. A signed 64-bit integer holds the full unsigned 32-bit
    // range, so large values don't turn negative.
    int64_t want = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
    // The whole text must be a number: "12x" stops at the x, so end falls short and the reply is
    // refused.
    if (ec != std::errc() || end != text.data() + text.size() ||
        want != static_cast<int64_t>(crypto::Crc32c(data))) {
      return Fail("payload checksum does not match");
    }
  }
  return data;
}

}  // namespace

Result<std::unique_ptr<v1::VaultInfo>> SecretManager::About(const Context&, const v1::Empty&) {
  return NewVaultInfo("GCP Secret Manager: " + project_id_);
}

Result<std::unique_ptr<v1::Empty>> SecretManager::Delete(const Context&, const v1::SecretID&) {
  return Fail(ErrDeleteNotImplemented());
}

Result<std::unique_ptr<v1::Secret>> SecretManager::Get(const Context& ctx, const v1::SecretID& id) {
  if (id.Key.starts_with('/')) return Fail("leading / are not allowed");
  auto client = NewApiClient();
  if (!client)
    return Fail(Error::Wrap(client.error(), "failed to setup gcp secret manager client"));
  std::string name = id.Key;
  // The mapping is not reversible: keys a/b and a.b both read secret a-b.
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '.', '-');
  auto project = http::PathSegment(project_id_);
  if (!project) return Fail(Error::Wrap(project.error(), "invalid project id"));
  const std::string url = ApiBase("SECRETMANAGER", "https://secretmanager.googleapis.com") +
                          "/v1/projects/" + *project + "/secrets/" + http::PercentEncode(name) +
                          "/versions/latest:access";
  auto res = (*client)->Do(ctx, {.url = url});
  Result<std::string> data = !res                 ? Result<std::string>(Fail(res.error()))
                             : res->status != 200 ? Result<std::string>(Fail(ApiErrorOf(*res)))
                                                  : Payload(res->body);
  // Transport, token, status and payload failures all meet here. The caller sees only "not found";
  // the cause goes to the debug log.
  if (!data) {
    logger::Debug()
        .Err(data.error())
        .Str("secret-id", id.Key)
        .Msg("could not retrieve secret from gcp secret manager");
    return Fail(ErrSecretNotFound());
  }
  // The secret is returned under the key as asked for, not the mapped name.
  return NewSecret(id.Key, std::move(*data), v1::SecretEncoding::encoding_binary);
}

Result<std::unique_ptr<v1::SecretID>> SecretManager::Set(const Context&, const v1::Secret&) {
  return Fail("not implemented");
}

}  // namespace kyt::vault::gcp
