/*
 * Stores secrets as envelope-encrypted Cloud Storage objects over the JSON APIs of Storage and
 * KMS. Set draws a fresh data key, seals the secret with it locally, has KMS wrap the key and
 * uploads both in one object whose metadata names the KMS key; Get follows the same path
 * backwards. Get, Set and Delete each make their own client and an Apis object that lives only as
 * long as the call. The object name ties the two directions together: it is KMS's additional
 * authenticated data, so it must be the same when wrapping and unwrapping.
 */
#include "vault/gcp/berglas.h"

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "http/url.h"
#include "logger/logger.h"
#include "utils/strings.h"
#include "vault/gcp/credentials.h"
#include "vault/gcp/envelope.h"

namespace kyt::vault::gcp {

namespace {

using json = nlohmann::json;

constexpr std::string_view kCacheControl = "private, no-cache, no-store, no-transform, max-age=0";
constexpr std::string_view kReaderRole = "roles/storage.legacyObjectReader";
// Listing is paged; a bound keeps a misbehaving server from keeping us forever.
constexpr int kMaxListPages = 1000;

// Empty stands for a field that is missing or not a string, or for a body that did not parse, so
// callers test for empty where the field matters. The contains check must come first, because
// operator[] on a const json has undefined behaviour for an absent key.
std::string Text(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                : std::string();
}

// The storage type, bucket and object of an id; the object keeps any further "/".
struct Location {
  std::string bucket;
  std::string object;
};

// For "storage/b/db/pw" the slashes are found at 7 and 9, which gives bucket "b" and object
// "db/pw".
Result<Location> ParseId(std::string_view key) {
  const size_t a = key.find('/');
  // With no first slash, npos is passed on as it is; npos + 1 would wrap to 0 and search from the
  // start again.
  const size_t b = a == std::string_view::npos ? a : key.find('/', a + 1);
  if (b == std::string_view::npos) return Fail("invalid berglas key provided");
  Location loc{std::string(key.substr(a + 1, b - a - 1)), std::string(key.substr(b + 1))};
  if (loc.bucket.empty() || loc.object.empty()) return Fail("invalid berglas key provided");
  return loc;
}

struct ObjectAttrs {
  std::string generation;
  std::string metageneration;
  std::string kms_key;
};

// Storage and KMS calls of one operation, over one authorised client.
class Apis {
 public:
  Apis(const Context& ctx, const ApiClient& client)
      : ctx_(ctx),
        client_(client),
        storage_(ApiBase("STORAGE", "https://storage.googleapis.com")),
        kms_(ApiBase("CLOUDKMS", "https://cloudkms.googleapis.com")) {}

  // The object name is encoded as a single segment, so that a "/" within it does not become a path
  // separator of the URL.
  static Result<std::string> ObjectPath(const Location& loc) {
    auto bucket = http::PathSegment(loc.bucket);
    auto object = http::PathSegment(loc.object);
    if (!bucket || !object) return Fail("invalid berglas key provided");
    return "/b/" + *bucket + "/o/" + *object;
  }

  // Attributes, or none when the object does not exist.
  Result<std::optional<ObjectAttrs>> Attrs(const Location& loc) {
    KYT_ASSIGN_OR_RETURN(std::string path, ObjectPath(loc));
    KYT_ASSIGN_OR_RETURN(http::Response res,
                         client_.Do(ctx_, {.url = storage_ + "/storage/v1" + path}));
    // Absence is a normal answer, not an error: Set creates the object in that case, and Get makes
    // its own error of it.
    if (res.status == 404) return std::optional<ObjectAttrs>();
    if (res.status != 200) return Fail(ApiErrorOf(res));
    const json j = json::parse(res.body, nullptr, false);
    ObjectAttrs a{Text(j, "generation"), Text(j, "metageneration"), ""};
    if (j.is_object() && j.contains("metadata")) a.kms_key = Text(j["metadata"], "berglas-kms-key");
    return std::optional<ObjectAttrs>(std::move(a));
  }

  Result<std::string> Media(const Location& loc, const std::string& generation) {
    KYT_ASSIGN_OR_RETURN(std::string path, ObjectPath(loc));
    std::vector<std::pair<std::string, std::string>> q = {{"alt", "media"}};
    // Naming the generation pins the body to the attributes read just before, so an overwrite in
    // between cannot pair a new body with the old KMS key.
    if (!generation.empty()) q.emplace_back("generation", generation);
    KYT_ASSIGN_OR_RETURN(
        http::Response res,
        client_.Do(ctx_, {.url = storage_ + "/storage/v1" + path + "?" + http::EncodeQuery(q)}));
    if (res.status != 200) return Fail(ApiErrorOf(res));
    return std::move(res.body);
  }

  // Multipart upload with the object's metadata and the precondition query.
  Result<long> Upload(const Location& loc, const std::string& body, const std::string& kms_key,
                      std::vector<std::pair<std::string, std::string>> preconditions) {
    KYT_ASSIGN_OR_RETURN(std::string bucket, http::PathSegment(loc.bucket));
    KYT_ASSIGN_OR_RETURN(std::string boundary, crypto::RandomBytes(16));
    const std::string b = EncodeHex(boundary);
    const json meta = {{"name", loc.object},
                       {"cacheControl", kCacheControl},
                       {"metadata", {{"berglas-secret", "1"}, {"berglas-kms-key", kms_key}}}};
    // The JSON metadata part has to come before the content part, and each delimiter needs its
    // leading "--" on a line of its own; the closing one also ends in "--".
    std::string multipart = "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                            meta.dump() + "\r\n--" + b +
                            "\r\nContent-Type: application/octet-stream\r\n\r\n" + body + "\r\n--" +
                            b + "--\r\n";
    preconditions.insert(preconditions.begin(), {"uploadType", "multipart"});
    http::Request req{.method = "POST",
                      .url = storage_ + "/upload/storage/v1/b/" + bucket + "/o?" +
                             http::EncodeQuery(preconditions),
                      .body = std::move(multipart)};
    req.headers.Set("Content-Type", "multipart/related; boundary=" + b);
    KYT_ASSIGN_OR_RETURN(http::Response res, client_.Do(ctx_, std::move(req)));
    if (res.status == 200) return res.status;
    if (res.status == 404) return Fail("bucket does not exist");
    // A failed precondition is handed back as a status, because only Set knows whether it was
    // creating or replacing the object.
    if (res.status == 412) return res.status;
    return Fail(ApiErrorOf(res));
  }

  // Members of the reader role in the object's own policy; none where objects carry no policy.
  Result<std::vector<std::string>> Readers(const Location& loc) {
    KYT_ASSIGN_OR_RETURN(json policy, Policy(loc));
    std::vector<std::string> out;
    // On this non-const json, operator[] adds a null for a missing "bindings", so the array test
    // fails and the result stays empty.
    if (policy.is_object() && policy["bindings"].is_array()) {
      for (const auto& binding : policy["bindings"]) {
        if (Text(binding, "role") != kReaderRole || !binding["members"].is_array()) continue;
        for (const auto& m : binding["members"]) {
          if (m.is_string()) out.push_back(m.get<std::string>());
        }
      }
    }
    return out;
  }

  // Merges members into the reader role's binding, adding the binding if there is none and
  // skipping members already present. The policy is read afresh and sent back whole, since the PUT
  // replaces it and bindings left out would be lost.
  Status AddReaders(const Location& loc, const std::vector<std::string>& members) {
    // Nothing to restore means no policy calls, which also keeps buckets with uniform access away
    // from the PUT, as Readers returns no members for them.
    if (members.empty()) return {};
    KYT_ASSIGN_OR_RETURN(json policy, Policy(loc));
    json p = policy.is_object() ? policy : json::object();
    if (!p["bindings"].is_array()) p["bindings"] = json::array();
    json* binding = nullptr;
    for (auto& bnd : p["bindings"]) {
      if (Text(bnd, "role") == kReaderRole) binding = &bnd;
    }
    if (binding == nullptr) {
      p["bindings"].push_back({{"role", kReaderRole}, {"members", json::array()}});
      binding = &p["bindings"].back();
    }
    for (const auto& m : members) {
      if (std::find((*binding)["members"].begin(), (*binding)["members"].end(), m) ==
          (*binding)["members"].end()) {
        (*binding)["members"].push_back(m);
      }
    }
    KYT_ASSIGN_OR_RETURN(std::string path, ObjectPath(loc));
    http::Request req{
        .method = "PUT", .url = storage_ + "/storage/v1" + path + "/iam", .body = p.dump()};
    req.headers.Set("Content-Type", "application/json");
    KYT_ASSIGN_OR_RETURN(http::Response res, client_.Do(ctx_, std::move(req)));
    if (res.status != 200) return Fail(Error::Wrap(ApiErrorOf(res), "failed to update IAM policy"));
    return {};
  }

  // Generations of exactly this object name.
  Result<std::vector<std::string>> Generations(const Location& loc) {
    // Follows nextPageToken until a page has none. The list is complete before Delete removes
    // anything, and hitting the page bound is an error rather than a partial list.
    KYT_ASSIGN_OR_RETURN(std::string bucket, http::PathSegment(loc.bucket));
    std::vector<std::string> out;
    std::string page;
    for (int i = 0; i < kMaxListPages; ++i) {
      std::vector<std::pair<std::string, std::string>> q = {{"prefix", loc.object},
                                                            {"versions", "true"}};
      if (!page.empty()) q.emplace_back("pageToken", page);
      KYT_ASSIGN_OR_RETURN(http::Response res,
                           client_.Do(ctx_, {.url = storage_ + "/storage/v1/b/" + bucket + "/o?" +
                                                    http::EncodeQuery(q)}));
      if (res.status != 200) return Fail(ApiErrorOf(res));
      const json j = json::parse(res.body, nullptr, false);
      if (j.is_object() && j["items"].is_array()) {
        for (const auto& item : j["items"]) {
          // The prefix also lists other objects ("db" lists "db-old"): only this name goes.
          if (Text(item, "name") == loc.object) out.push_back(Text(item, "generation"));
        }
      }
      page = Text(j, "nextPageToken");
      if (page.empty()) return out;
    }
    return Fail("object listing did not end");
  }

  // The generation in the query matters: without it, a versioned bucket would only make the live
  // object noncurrent.
  Status DeleteGeneration(const Location& loc, const std::string& generation) {
    KYT_ASSIGN_OR_RETURN(std::string path, ObjectPath(loc));
    KYT_ASSIGN_OR_RETURN(
        http::Response res,
        client_.Do(ctx_, {.method = "DELETE",
                          .url = storage_ + "/storage/v1" + path + "?" +
                                 http::EncodeQuery({{"generation", generation}})}));
    // 404 counts as done, so a Delete that stopped halfway can be run again.
    if (res.status == 204 || res.status == 200 || res.status == 404) return {};
    return Fail(ApiErrorOf(res));
  }

  // Runs one KMS call with base64 on both sides: "encrypt" sends "plaintext" and reads
  // "ciphertext", "decrypt" the reverse. key_path goes into the URL as it stands, so it must come
  // from KmsKeyPath, which checks and encodes it.
  Result<std::string> Kms(const std::string& key_path, const char* verb, const char* in_field,
                          std::string_view in, std::string_view aad, const char* out_field) {
    http::Request req{.method = "POST",
                      .url = kms_ + "/v1/" + key_path + ":" + verb,
                      .body = json{{in_field, EncodeBase64(in)},
                                   {"additionalAuthenticatedData", EncodeBase64(aad)}}
                                  .dump()};
    req.headers.Set("Content-Type", "application/json");
    KYT_ASSIGN_OR_RETURN(http::Response res, client_.Do(ctx_, std::move(req)));
    if (res.status != 200) return Fail(ApiErrorOf(res));
    auto out =
        DecodeBase64IgnoringLineBreaks(Text(json::parse(res.body, nullptr, false), out_field));
    // A missing or empty field is no key: stored, it would lose the secret.
    if (!out || out->empty()) return Fail(std::string("kms reply holds no ") + out_field);
    return out;
  }

 private:
  Result<json> Policy(const Location& loc) {
    KYT_ASSIGN_OR_RETURN(std::string path, ObjectPath(loc));
    KYT_ASSIGN_OR_RETURN(http::Response res,
                         client_.Do(ctx_, {.url = storage_ + "/storage/v1" + path + "/iam"}));
    // Buckets with uniform access have no object policies.
    if (res.status == 400) return json::object();
    if (res.status != 200) return Fail(Error::Wrap(ApiErrorOf(res), "failed to get IAM policy"));
    return json::parse(res.body, nullptr, false);
  }

  // Both references belong to the calling method, so an Apis must not outlive it.
  const Context& ctx_;
  const ApiClient& client_;
  const std::string storage_;
  const std::string kms_;
};

// The key without a /cryptoKeyVersions/N part: the first eight segments.
std::string KeyOfVersion(std::string_view name) {
  size_t pos = 0;
  // Passing eight slashes leaves pos just behind the one after the key name, hence pos - 1 below.
  // A name without a version has only seven, so the eighth search fails and the name is returned
  // whole.
  for (int i = 0; i < 8; ++i) {
    pos = name.find('/', pos);
    if (pos == std::string_view::npos) return std::string(name);
    ++pos;
  }
  return std::string(name.substr(0, pos - 1));
}

Result<std::unique_ptr<ApiClient>> MakeClient() {
  auto client = NewApiClient();
  if (!client) return Fail(Error::Wrap(client.error(), "failed to setup gcp berglas client"));
  return client;
}

}  // namespace

// Splits at each "/" and accepts 8 parts, or 10 with a version. Even positions must be the fixed
// words and odd ones non-empty values; with ten parts i / 2 reaches 4, the last literal. A
// trailing slash after a full name makes 9 or 11 parts and is refused.
Result<std::string> KmsKeyPath(std::string_view name, bool allow_version) {
  static constexpr std::string_view kLiterals[] = {"projects", "locations", "keyRings",
                                                   "cryptoKeys", "cryptoKeyVersions"};
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == name.npos ? name.npos : slash - start));
    if (slash == name.npos) break;
    start = slash + 1;
  }
  if (parts.size() != 8 && !(allow_version && parts.size() == 10)) {
    return Fail("invalid KMS key name \"" + std::string(name) + "\"");
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i % 2 == 0 && parts[i] != kLiterals[i / 2]) {
      return Fail("invalid KMS key name \"" + std::string(name) + "\"");
    }
    auto seg = http::PathSegment(parts[i]);
    if (!seg || parts[i].empty()) return Fail("invalid KMS key name \"" + std::string(name) + "\"");
    out += (i ? "/" : "") + *seg;
  }
  return out;
}

Result<std::unique_ptr<v1::VaultInfo>> Berglas::About(const Context&, const v1::Empty&) {
  return NewVaultInfo("GCP Berglas: " + project_id_);
}

Result<std::unique_ptr<v1::Secret>> Berglas::Get(const Context& ctx, const v1::SecretID& id) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<ApiClient> client, MakeClient());
  KYT_ASSIGN_OR_RETURN(const Location loc, ParseId(id.Key));

  Apis apis(ctx, *client);
  // The lambda gives the early returns one place to land: a failure in it is logged at debug level
  // and reported to the caller as not found. Failures to make the client or parse the id come
  // earlier and are returned as they are.
  auto read = [&]() -> Result<std::string> {
    KYT_ASSIGN_OR_RETURN(std::optional<ObjectAttrs> attrs, apis.Attrs(loc));
    if (!attrs) return Fail("secret object not found");
    if (attrs->kms_key.empty()) return Fail("missing kms key in secret metadata");
    // Versions are refused here because decryption names the key alone; Set therefore stores the
    // name as cut by KeyOfVersion.
    KYT_ASSIGN_OR_RETURN(std::string key, KmsKeyPath(attrs->kms_key, false));
    KYT_ASSIGN_OR_RETURN(std::string body, apis.Media(loc, attrs->generation));
    KYT_ASSIGN_OR_RETURN(Envelope env, ParseEnvelope(body));
    auto dek = apis.Kms(key, "decrypt", "ciphertext", env.encrypted_dek, loc.object, "plaintext");
    if (!dek) return Fail(Error::Wrap(dek.error(), "failed to decrypt dek"));
    return OpenSecret(*dek, env.sealed);
  };
  auto plaintext = read();
  if (!plaintext) {
    logger::Debug()
        .Err(plaintext.error())
        .Str("secret-id", id.Key)
        .Msg("could not retrieve secret from gcp berglas");
    return Fail(ErrSecretNotFound());
  }
  return NewSecret(id.Key, std::move(*plaintext), v1::SecretEncoding::encoding_binary);
}

Result<std::unique_ptr<v1::Empty>> Berglas::Delete(const Context& ctx, const v1::SecretID& id) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<ApiClient> client, MakeClient());
  KYT_ASSIGN_OR_RETURN(const Location loc, ParseId(id.Key));
  Apis apis(ctx, *client);
  KYT_ASSIGN_OR_RETURN(std::vector<std::string> generations, apis.Generations(loc));
  for (const auto& g : generations) KYT_RETURN_IF_ERROR(apis.DeleteGeneration(loc, g));
  return std::make_unique<v1::Empty>();
}

Result<std::unique_ptr<v1::SecretID>> Berglas::Set(const Context& ctx, const v1::Secret& secret) {
  if (kms_key_id_.empty()) return Fail("specified KMS key id is empty");
  if (storage_type_.empty()) return Fail("cannot create vault secret without a storage type");
  if (storage_type_ == "storage" && bucket_.empty()) return Fail("specified bucket name is empty");
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<ApiClient> client, MakeClient());
  if (storage_type_ != "storage") return Fail("invalid berglas storage type");
  // secret.Key is the bare object name here, while Get and Delete expect this full id: bucket "b"
  // and key "db/pw" give "storage/b/db/pw".
  const std::string new_id = storage_type_ + "/" + bucket_ + "/" + secret.Key;
  const Location loc{bucket_, secret.Key};
  if (loc.object.empty()) return Fail("invalid berglas key provided");
  KYT_ASSIGN_OR_RETURN(std::string key_path, KmsKeyPath(kms_key_id_, true));

  Apis apis(ctx, *client);
  KYT_ASSIGN_OR_RETURN(std::optional<ObjectAttrs> attrs, apis.Attrs(loc));
  std::vector<std::string> readers;
  // The readers must be read before the upload, since the new generation does not take over the
  // old one's object policy.
  if (attrs) {
    KYT_ASSIGN_OR_RETURN(readers, apis.Readers(loc));
  }

  KYT_ASSIGN_OR_RETURN(std::string dek, crypto::RandomBytes(32));
  KYT_ASSIGN_OR_RETURN(std::string sealed, SealSecret(dek, secret.Data));
  // The data key is stored only in wrapped form. Here key_path may carry a key version, unlike in
  // Get.
  auto wrapped = apis.Kms(key_path, "encrypt", "plaintext", dek, loc.object, "ciphertext");
  if (!wrapped) return Fail(Error::Wrap(wrapped.error(), "failed to encrypt dek"));
  const std::string body = FormatEnvelope({*wrapped, sealed});

  std::vector<std::pair<std::string, std::string>> pre;
  // For generation 17 and metageneration 2, the upload succeeds only if neither the content nor
  // the metadata has changed since Attrs. Generation 0 means that no live object may exist, so two
  // concurrent creations cannot both succeed.
  if (attrs) {
    pre = {{"ifGenerationMatch", attrs->generation},
           {"ifMetagenerationMatch", attrs->metageneration}};
  } else {
    pre = {{"ifGenerationMatch", "0"}};
  }
  KYT_ASSIGN_OR_RETURN(long status,
                       apis.Upload(loc, body, KeyOfVersion(kms_key_id_), std::move(pre)));
  if (status == 412) {
    return Fail(attrs ? "secret modified between read and write" : "secret already exists");
  }
  // Runs last because it edits the policy of the generation just uploaded; an error from here
  // comes back with the new content already stored.
  KYT_RETURN_IF_ERROR(apis.AddReaders(loc, readers));

  auto id = std::make_unique<v1::SecretID>();
  id->Key = new_id;
  return id;
}

Berglas::Option WithKmsKey(std::string id) {
  return [id = std::move(id)](Berglas& b) { b.kms_key_id_ = id; };
}

// Sets type and bucket together; nothing else sets the storage type, so a store without this
// option cannot pass Set's checks.
Berglas::Option WithBucket(std::string name) {
  return [name = std::move(name)](Berglas& b) {
    b.storage_type_ = "storage";
    b.bucket_ = name;
  };
}

std::unique_ptr<Berglas> NewBerglas(std::string project_id,
                                    const std::vector<Berglas::Option>& options) {
  auto b = std::make_unique<Berglas>(std::move(project_id));
  for (const auto& o : options) o(*b);
  return b;
}

}  // namespace kyt::vault::gcp
