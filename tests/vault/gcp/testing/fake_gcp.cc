#include "vault/gcp/testing/fake_gcp.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>

#include "crypto/crypto.h"
#include "utils/strings.h"

namespace kyt::testing {

namespace {

using json = nlohmann::json;

constexpr const char* kEmail = "sa@p.iam.gserviceaccount.com";
const std::set<std::string> kTokens = {"Bearer sa-token", "Bearer user-token", "Bearer md-token"};

void ErrorReply(httplib::Response& res, int code, const std::string& message,
                const std::string& status, const std::string& reason = "") {
  json e = {{"code", code}, {"message", message}, {"status", status}};
  if (!reason.empty()) e["errors"] = json::array({{{"reason", reason}, {"message", message}}});
  res.status = code;
  res.set_content(json{{"error", e}}.dump(), "application/json");
}

std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

bool VerifyRs256(EVP_PKEY* key, const std::string& input, const std::string& sig) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

json ObjectJson(const std::string& bucket, const std::string& name, const FakeGcp::Object& o) {
  json j = {{"kind", "storage#object"},
            {"bucket", bucket},
            {"name", name},
            {"generation", std::to_string(o.generation)},
            {"metageneration", std::to_string(o.metageneration)},
            {"size", std::to_string(o.body.size())}};
  if (!o.cache_control.empty()) j["cacheControl"] = o.cache_control;
  if (!o.metadata.empty()) j["metadata"] = o.metadata;
  return j;
}

}  // namespace

FakeGcp::FakeGcp(LoopbackServer& server) {
  sa_key_ = EVP_RSA_gen(2048);
  kms_key_ = *crypto::RandomBytes(32);
  auto& s = server.server();

  s.Post("/token",
         [this](const httplib::Request& req, httplib::Response& res) { Token(req, res); });

  s.Get("/computeMetadata/v1/instance/service-accounts/default/token",
        [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mu_);
            requests_.emplace_back("GET metadata token");
          }
          if (req.get_header_value("Metadata-Flavor") != "Google") {
            res.status = 403;
            return;
          }
          if (req.get_param_value("scopes").find("cloud-platform") == std::string::npos) {
            res.status = 400;
            return;
          }
          res.set_content(R"({"access_token":"md-token","expires_in":3599,"token_type":"Bearer"})",
                          "application/json");
        });

  s.Get(
      R"(/v1/projects/([^/]+)/secrets/([^/]+)/versions/([^/:]+):access)",
      [this](const httplib::Request& req, httplib::Response& res) {
        if (!Authorized(req, res)) return;
        std::lock_guard lock(mu_);
        auto it = secrets_.find(std::string(req.matches[1]) + "/" + std::string(req.matches[2]));
        if (it == secrets_.end() || req.matches[3] != "latest") {
          return ErrorReply(res, 404,
                            "Secret [projects/" + std::string(req.matches[1]) + "/secrets/" +
                                std::string(req.matches[2]) + "] not found or has no versions.",
                            "NOT_FOUND");
        }
        const uint32_t crc = crypto::Crc32c(it->second.first) + (it->second.second ? 1 : 0);
        res.set_content(
            json{{"name", "projects/123/secrets/" + std::string(req.matches[2]) + "/versions/1"},
                 {"payload",
                  {{"data", EncodeBase64(it->second.first)}, {"dataCrc32c", std::to_string(crc)}}}}
                .dump(),
            "application/json");
      });

  auto latest = [this](const std::string& b, const std::string& o) -> Object* {
    auto bi = objects_.find(b);
    if (bi == objects_.end()) return nullptr;
    auto oi = bi->second.find(o);
    if (oi == bi->second.end() || oi->second.empty()) return nullptr;
    return &oi->second.rbegin()->second;
  };
  auto not_found = [](httplib::Response& res, const std::string& b, const std::string& o) {
    ErrorReply(res, 404, "No such object: " + b + "/" + o, "NOT_FOUND", "notFound");
  };

  s.Get(R"(/storage/v1/b/([^/]+)/o/(.+)/iam)", [this, latest, not_found](
                                                   const httplib::Request& req,
                                                   httplib::Response& res) {
    if (!Authorized(req, res)) return;
    std::lock_guard lock(mu_);
    Object* o = latest(req.matches[1], req.matches[2]);
    if (o == nullptr) return not_found(res, req.matches[1], req.matches[2]);
    json bindings = json::array();
    if (!o->readers.empty()) {
      bindings.push_back({{"role", "roles/storage.legacyObjectReader"}, {"members", o->readers}});
    }
    bindings.push_back(
        {{"role", "roles/storage.legacyObjectOwner"}, {"members", {"projectOwner:p"}}});
    res.set_content(
        json{{"kind", "storage#policy"}, {"bindings", bindings}, {"etag", "CAE="}}.dump(),
        "application/json");
  });
  s.Put(R"(/storage/v1/b/([^/]+)/o/(.+)/iam)",
        [this, latest, not_found](const httplib::Request& req, httplib::Response& res) {
          if (!Authorized(req, res)) return;
          std::lock_guard lock(mu_);
          Object* o = latest(req.matches[1], req.matches[2]);
          if (o == nullptr) return not_found(res, req.matches[1], req.matches[2]);
          const json p = json::parse(req.body, nullptr, false);
          o->readers.clear();
          for (const auto& b : p["bindings"]) {
            if (b["role"] == "roles/storage.legacyObjectReader") {
              for (const auto& m : b["members"]) o->readers.push_back(m.get<std::string>());
            }
          }
          res.set_content(p.dump(), "application/json");
        });
  s.Get(R"(/storage/v1/b/([^/]+)/o/(.+))",
        [this, latest, not_found](const httplib::Request& req, httplib::Response& res) {
          if (!Authorized(req, res)) return;
          std::lock_guard lock(mu_);
          const std::string b = req.matches[1], name = req.matches[2];
          Object* o = latest(b, name);
          if (req.has_param("generation") && o != nullptr) {
            auto& gens = objects_[b][name];
            auto it = gens.find(std::stoll(req.get_param_value("generation")));
            o = it == gens.end() ? nullptr : &it->second;
          }
          if (o == nullptr) return not_found(res, b, name);
          if (req.get_param_value("alt") == "media") {
            res.set_content(o->body, "application/octet-stream");
          } else {
            res.set_content(ObjectJson(b, name, *o).dump(), "application/json");
          }
        });
  s.Get(R"(/storage/v1/b/([^/]+)/o)", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res)) return;
    std::lock_guard lock(mu_);
    const std::string b = req.matches[1];
    const std::string prefix = req.get_param_value("prefix");
    std::vector<json> all;
    for (const auto& [name, gens] : objects_[b]) {
      if (!name.starts_with(prefix)) continue;
      for (const auto& [g, o] : gens) all.push_back(ObjectJson(b, name, o));
    }
    // Two items a page, so that paging is exercised.
    const size_t start =
        req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
    json page = {{"kind", "storage#objects"}, {"items", json::array()}};
    for (size_t i = start; i < all.size() && i < start + 2; ++i) page["items"].push_back(all[i]);
    if (start + 2 < all.size()) page["nextPageToken"] = std::to_string(start + 2);
    res.set_content(page.dump(), "application/json");
  });
  s.Delete(R"(/storage/v1/b/([^/]+)/o/(.+))",
           [this, not_found](const httplib::Request& req, httplib::Response& res) {
             if (!Authorized(req, res)) return;
             std::lock_guard lock(mu_);
             auto& gens = objects_[req.matches[1]][req.matches[2]];
             auto it = gens.find(std::stoll(req.get_param_value("generation")));
             if (it == gens.end()) return not_found(res, req.matches[1], req.matches[2]);
             gens.erase(it);
             res.status = 204;
           });
  s.Post(R"(/upload/storage/v1/b/([^/]+)/o)", [this, latest](const httplib::Request& req,
                                                             httplib::Response& res) {
    if (!Authorized(req, res)) return;
    std::lock_guard lock(mu_);
    const std::string b = req.matches[1];
    if (!buckets_.contains(b)) {
      return ErrorReply(res, 404, "The specified bucket does not exist.", "NOT_FOUND", "notFound");
    }
    static const std::regex boundary_form(R"(multipart/related; boundary=(\S+))");
    std::smatch m;
    const std::string type = req.get_header_value("Content-Type");
    if (req.get_param_value("uploadType") != "multipart" ||
        !std::regex_match(type, m, boundary_form)) {
      return ErrorReply(res, 400, "bad upload", "INVALID_ARGUMENT");
    }
    const std::string dash = "--" + m[1].str();
    const std::string meta_head =
        dash + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    const std::string media_head =
        "\r\n" + dash + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n" + dash + "--\r\n";
    const size_t media_at = req.body.find(media_head);
    if (!req.body.starts_with(meta_head) || media_at == std::string::npos ||
        !req.body.ends_with(tail)) {
      return ErrorReply(res, 400, "bad multipart body", "INVALID_ARGUMENT");
    }
    const json meta =
        json::parse(req.body.substr(meta_head.size(), media_at - meta_head.size()), nullptr, false);
    const size_t body_at = media_at + media_head.size();
    const std::string name = meta.value("name", "");
    Object* cur = latest(b, name);
    const std::string if_gen = req.get_param_value("ifGenerationMatch");
    const std::string if_meta = req.get_param_value("ifMetagenerationMatch");
    const bool ok = if_gen == "0"
                        ? cur == nullptr
                        : cur != nullptr && if_gen == std::to_string(cur->generation) &&
                              (if_meta.empty() || if_meta == std::to_string(cur->metageneration));
    if (if_gen.empty() || !ok) {
      return ErrorReply(res, 412, "At least one of the pre-conditions you specified did not hold.",
                        "FAILED_PRECONDITION", "conditionNotMet");
    }
    Object o;
    o.body = req.body.substr(body_at, req.body.size() - tail.size() - body_at);
    o.generation = ++next_generation_;
    o.cache_control = meta.value("cacheControl", "");
    if (meta.contains("metadata"))
      o.metadata = meta["metadata"].get<std::map<std::string, std::string>>();
    objects_[b][name][o.generation] = o;
    res.set_content(ObjectJson(b, name, o).dump(), "application/json");
  });

  s.Post(R"(/v1/(.+):(encrypt|decrypt))",
         [this](const httplib::Request& req, httplib::Response& res) {
           if (!Authorized(req, res)) return;
           const std::string key = req.matches[1], verb = req.matches[2];
           {
             std::lock_guard lock(mu_);
             if (kms_reply_) return res.set_content(*kms_reply_, "application/json");
           }
           const json in = json::parse(req.body, nullptr, false);
           auto aad = DecodeBase64IgnoringLineBreaks(in.value("additionalAuthenticatedData", ""));
           if (verb == "encrypt") {
             if (key != kKey && key != std::string(kKey) + "/cryptoKeyVersions/1") {
               return ErrorReply(res, 404, "CryptoKey " + key + " not found.", "NOT_FOUND");
             }
             auto plain = DecodeBase64IgnoringLineBreaks(in.value("plaintext", ""));
             res.set_content(json{{"name", std::string(kKey) + "/cryptoKeyVersions/1"},
                                  {"ciphertext", EncodeBase64(Wrap(*plain, *aad))}}
                                 .dump(),
                             "application/json");
             return;
           }
           if (key != kKey)
             return ErrorReply(res, 404, "CryptoKey " + key + " not found.", "NOT_FOUND");
           auto ct = DecodeBase64IgnoringLineBreaks(in.value("ciphertext", ""));
           Result<std::string> plain = Fail("short");
           if (ct && ct->size() > 12)
             plain = crypto::AesGcmOpen(kms_key_, ct->substr(0, 12), ct->substr(12), *aad);
           if (!plain) {
             return ErrorReply(res, 400, "Decryption failed: the ciphertext is invalid.",
                               "INVALID_ARGUMENT");
           }
           res.set_content(json{{"plaintext", EncodeBase64(*plain)}}.dump(), "application/json");
         });
}

FakeGcp::~FakeGcp() { EVP_PKEY_free(sa_key_); }

void FakeGcp::SetKmsReply(std::optional<std::string> body) {
  std::lock_guard lock(mu_);
  kms_reply_ = std::move(body);
}

std::string FakeGcp::Wrap(const std::string& dek, const std::string& aad) const {
  const std::string nonce = *crypto::RandomBytes(12);
  return nonce + *crypto::AesGcmSeal(kms_key_, nonce, dek, aad);
}

bool FakeGcp::Authorized(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req.method + " " + req.path);
  }
  if (kTokens.contains(req.get_header_value("Authorization"))) return true;
  ErrorReply(res, 401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
  return false;
}

void FakeGcp::Token(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back("POST /token " + req.get_param_value("grant_type"));
  }
  auto bad = [&](const char* why) {
    res.status = 400;
    res.set_content(json{{"error", "invalid_grant"}, {"error_description", why}}.dump(),
                    "application/json");
  };
  const std::string grant = req.get_param_value("grant_type");
  if (grant == "refresh_token") {
    if (req.get_param_value("client_id") != "cid" ||
        req.get_param_value("client_secret") != "csecret" ||
        req.get_param_value("refresh_token") != "rtoken") {
      return bad("Bad Request");
    }
    res.set_content(R"({"access_token":"user-token","expires_in":3599,"token_type":"Bearer"})",
                    "application/json");
    return;
  }
  if (grant != "urn:ietf:params:oauth:grant-type:jwt-bearer") return bad("unsupported grant");
  const std::string jwt = req.get_param_value("assertion");
  const size_t d1 = jwt.find('.'), d2 = jwt.rfind('.');
  if (d1 == std::string::npos || d2 == d1) return bad("malformed assertion");
  auto header = DecodeBase64Url(jwt.substr(0, d1));
  auto claims = DecodeBase64Url(jwt.substr(d1 + 1, d2 - d1 - 1));
  auto sig = DecodeBase64Url(jwt.substr(d2 + 1));
  if (!header || !claims || !sig || !VerifyRs256(sa_key_, jwt.substr(0, d2), *sig)) {
    return bad("Invalid JWT Signature.");
  }
  const json h = json::parse(*header, nullptr, false), c = json::parse(*claims, nullptr, false);
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const std::string host = req.get_header_value("Host");
  if (h.value("alg", "") != "RS256" || h.value("typ", "") != "JWT" ||
      h.value("kid", "") != "key-1" || c.value("iss", "") != kEmail ||
      c.value("aud", "") != "http://" + host + "/token" ||
      c.value("scope", "").find("https://www.googleapis.com/auth/cloud-platform") ==
          std::string::npos ||
      !c["iat"].is_number() || !c["exp"].is_number() || c["exp"].get<long long>() <= now ||
      c["exp"].get<long long>() - c["iat"].get<long long>() > 3600 ||
      c["iat"].get<long long>() > now + 60) {
    return bad("Invalid JWT: claims");
  }
  res.set_content(R"({"access_token":"sa-token","expires_in":3599,"token_type":"Bearer"})",
                  "application/json");
}

std::string FakeGcp::ServiceAccountKeyFile(const std::string& url) const {
  return json{{"type", "service_account"},   {"project_id", "p"},      {"private_key_id", "key-1"},
              {"private_key", Pem(sa_key_)}, {"client_email", kEmail}, {"client_id", "1"},
              {"token_uri", url + "/token"}}
      .dump();
}

std::string FakeGcp::AuthorizedUserFile(const std::string& url) const {
  return json{{"type", "authorized_user"},
              {"client_id", "cid"},
              {"client_secret", "csecret"},
              {"refresh_token", "rtoken"},
              {"token_uri", url + "/token"}}
      .dump();
}

void FakeGcp::PutSecret(const std::string& project, const std::string& name,
                        const std::string& data, bool bad_checksum) {
  std::lock_guard lock(mu_);
  secrets_[project + "/" + name] = {data, bad_checksum};
}

std::optional<FakeGcp::Object> FakeGcp::object(const std::string& bucket,
                                               const std::string& name) const {
  std::lock_guard lock(mu_);
  auto bi = objects_.find(bucket);
  if (bi == objects_.end()) return std::nullopt;
  auto oi = bi->second.find(name);
  if (oi == bi->second.end() || oi->second.empty()) return std::nullopt;
  return oi->second.rbegin()->second;
}

std::vector<long long> FakeGcp::generations(const std::string& bucket,
                                            const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<long long> out;
  auto bi = objects_.find(bucket);
  if (bi == objects_.end()) return out;
  auto oi = bi->second.find(name);
  if (oi == bi->second.end()) return out;
  for (const auto& [g, o] : oi->second) out.push_back(g);
  return out;
}

void FakeGcp::PutObject(const std::string& bucket, const std::string& name, Object o) {
  std::lock_guard lock(mu_);
  buckets_.insert(bucket);
  if (o.generation == 0) o.generation = ++next_generation_;
  objects_[bucket][name][o.generation] = std::move(o);
}

void FakeGcp::AddBucket(const std::string& bucket) {
  std::lock_guard lock(mu_);
  buckets_.insert(bucket);
}

std::vector<std::string> FakeGcp::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace kyt::testing
