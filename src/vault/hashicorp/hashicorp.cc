/*
 * Reads secrets over Vault's HTTP API and returns their pairs as one JSON text. Each Get builds a
 * client from the store's settings and the environment, encodes the key into a path, lets Read
 * make the request, then unwraps the record. Read separates three outcomes: a record, no record,
 * and an error. The store holds only its address and token, so nothing is cached between reads;
 * Delete and Set return errors.
 */
#include "vault/hashicorp/hashicorp.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "http/client.h"
#include "http/url.h"
#include "logger/logger.h"
#include "vault/env.h"

namespace kyt::vault::hashicorp {

namespace {

using json = nlohmann::json;

// A JSON value in the default text form of the Vault client's decoded values.
std::string ValueText(const json& v) {
  // Nested values recurse: [1,"a",null] becomes "[1 a <nil>]" and {"b":true,"a":[2]} becomes
  // "map[a:[2] b:true]", because the JSON library keeps object keys sorted. Numbers and booleans
  // take the default branch.
  switch (v.type()) {
    case json::value_t::null:
      return "<nil>";
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + ValueText(v[i]);
      return out + "]";
    }
    case json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        out += (first ? "" : " ") + k + ":" + ValueText(e);
        first = false;
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

struct Client {
  std::string base;  // address without a trailing "/"
  std::string token;
  std::string ns;
  std::shared_ptr<http::Client> http;
};

Result<Client> MakeClient(const std::string& address, const std::string& token) {
  std::string addr = address.empty() ? Getenv("VAULT_ADDR") : address;
  if (addr.empty()) addr = "https://127.0.0.1:8200";
  addr = addr.substr(0, addr.find_first_of("?#"));
  while (addr.ends_with('/')) addr.pop_back();
  if (auto u = http::ParseUrl(addr); !u) {
    return Fail(Error::Wrap(u.error(), "invalid vault address"));
  }
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<http::Client> http,
                       http::Client::New({.connect_timeout = std::chrono::seconds(10),
                                          .total_timeout = std::chrono::seconds(60),
                                          .ca_file = Getenv("VAULT_CACERT")}));
  // An explicit token wins over the environment, as with the address. An unset namespace or token
  // must end up empty for Read to leave its header out.
  return Client{addr, token.empty() ? Getenv("VAULT_TOKEN") : token, Getenv("VAULT_NAMESPACE"),
                http};
}

// What a logical read gives: a record, or none.
Result<std::optional<json>> Read(const Client& c, const std::string& path, const Context& ctx) {
  // The context's deadline and cancellation travel with the request, beside the client's own
  // timeouts.
  http::Request req{
      .url = c.base + "/v1/" + path, .deadline = ctx.deadline, .cancelled = ctx.cancelled};
  req.headers.Set("X-Vault-Request", "true");
  if (!c.token.empty()) req.headers.Set("X-Vault-Token", c.token);
  if (!c.ns.empty()) req.headers.Set("X-Vault-Namespace", c.ns);
  KYT_ASSIGN_OR_RETURN(http::Response res, c.http->Do(req));
  // Parsed before the status is looked at, since 404 and error replies may carry useful bodies. A
  // body that isn't JSON doesn't throw; it becomes a value for which is_object is false.
  json body = json::parse(res.body, nullptr, false);
  if (res.status == 404) {
    // Nothing stored reads as no record; a deleted version still carries its metadata.
    if (body.is_object() && ((body.contains("data") && !body["data"].is_null()) ||
                             (body.contains("warnings") && !body["warnings"].is_null()))) {
      return std::optional<json>(std::move(body));
    }
    return std::optional<json>();
  }
  if (res.status >= 400) {
    std::string errors;
    // The is_object test must come first, as indexing by key is valid only on an object here. A
    // missing "errors" key reads as null, which leaves the list empty.
    if (body.is_object() && body["errors"].is_array()) {
      for (const auto& e : body["errors"])
        errors += "\n* " + (e.is_string() ? e.get<std::string>() : e.dump());
    }
    return Fail("Error making API request.\n\nURL: GET " + http::Redact(req.url) +
                "\nCode: " + std::to_string(res.status) + ". Errors:\n" + errors);
  }
  if (!body.is_object()) return Fail("vault reply is not a JSON object");
  return std::optional<json>(std::move(body));
}

}  // namespace

Vault::Vault(std::string url, std::string token)
    : address_(std::move(url)), token_(std::move(token)) {
  // Logs whether a token was configured, not its value. The address is the configured one: the
  // environment fallback is resolved later, in MakeClient.
  logger::Debug()
      .Bool("token-sec", !token_.empty())
      .Msgf("Using HashiCorp Vault at {}", http::WithoutUserInfo(address_));
}

Result<std::unique_ptr<v1::VaultInfo>> Vault::About(const Context&, const v1::Empty&) {
  return NewVaultInfo("Hashicorp Vault");
}

Result<std::unique_ptr<v1::Empty>> Vault::Delete(const Context&, const v1::SecretID&) {
  return Fail(ErrDeleteNotImplemented());
}

Result<std::unique_ptr<v1::Secret>> Vault::Get(const Context& ctx, const v1::SecretID& id) {
  logger::Debug().Str("secret", id.Key).Msg("gather secret from hashicorp-vault");
  // Built per call, so a changed environment variable takes effect on the next read. Setup and key
  // errors reach the caller as they are, unlike read failures.
  KYT_ASSIGN_OR_RETURN(const Client client, MakeClient(address_, token_));
  if (id.Key.starts_with('/')) return Fail("leading / are not allowed");
  auto path = http::EncodePath(id.Key);
  if (!path) return Fail(Error::Wrap(path.error(), "invalid secret key"));

  auto record = Read(client, "secret/data/" + *path, ctx);
  if (!record) {
    logger::Debug().Err(record.error()).Str("secret", id.Key).Msg("could not read secret");
    return Fail(ErrSecretNotFound());
  }
  std::string data;
  // No record, or a record whose inner data is null, is not an error: the secret comes back with
  // empty text. An existing but empty set of pairs gives "{}" instead.
  if (*record) {
    const json& r = **record;
    const json* inner = nullptr;
    // The reply nests twice: the outer "data" holds the version's record, and the "data" inside it
    // holds the stored pairs.
    if (auto d = r.find("data"); d != r.end() && d->is_object()) {
      if (auto dd = d->find("data"); dd != d->end() && !dd->is_null()) inner = &*dd;
    }
    if (inner != nullptr) {
      if (!inner->is_object()) return Fail("unable to convert data field to expected format");
      // Rebuilt pair by pair, so one value that isn't a string fails the whole read rather than
      // being dropped.
      json out = json::object();
      for (const auto& [k, v] : inner->items()) {
        if (!v.is_string())
          return Fail("unable to convert data value " + ValueText(v) + " to string");
        out[k] = v;
      }
      data = out.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return NewSecret(id.Key, std::move(data), v1::SecretEncoding::encoding_json);
}

Result<std::unique_ptr<v1::SecretID>> Vault::Set(const Context&, const v1::Secret&) {
  return Fail("not implemented");
}

std::unique_ptr<vault::Vault> New(std::string url, std::string token) {
  return std::make_unique<Vault>(std::move(url), std::move(token));
}

}  // namespace kyt::vault::hashicorp
