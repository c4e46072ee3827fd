/*
 * Answers signed JSON POSTs to "/" in the way of two AWS services, so that client code can be
 * tested over loopback. A request passes through a fixed chain: signature, content type, JSON
 * body, then dispatch on the service in the credential scope together with X-Amz-Target. Tests
 * seed keys, secrets and parameters first and afterwards read back the stored secrets and the
 * recorded calls. One mutex guards the four containers, because the server runs the handler apart
 * from the test's own calls. Refused requests are recorded too, since recording is part of
 * replying.
 */
#include "vault/aws/testing/fake_aws.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <regex>

#include "utils/strings.h"
#include "vault/aws/sigv4.h"

namespace kyt::testing {

namespace {

using json = nlohmann::json;

// Pairs the HTTP status with the JSON error body, in which __type carries the name clients branch
// on.
std::pair<int, std::string> Error(int status, const std::string& type, const std::string& msg) {
  return {status, json{{"__type", type}, {"message", msg}}.dump()};
}

// Deterministic despite the name: the start moves one letter per call, so with n = 6 the first
// call gives "AbCdEf" and the second "bCdEfG", and the sequence repeats after ten calls. The
// counter is shared by the whole process, so tests cannot count on a given suffix.
std::string RandomSuffix(int n) {
  static int counter = 0;
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back("AbCdEfGhIj"[(counter + i) % 10]);
  ++counter;
  return s;
}

// timegm reads the fields as UTC, which the Z in the format stands for; mktime would shift the
// result by the machine's time zone.
std::optional<std::chrono::system_clock::time_point> ParseAmzDate(const std::string& d) {
  std::tm tm{};
  if (strptime(d.c_str(), "%Y%m%dT%H%M%SZ", &tm) == nullptr) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

// The handler keeps a pointer to this object, so it must stay alive and in place for as long as
// the server may take requests.
FakeAws::FakeAws(LoopbackServer& server) {
  server.server().Post(
      "/", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

void FakeAws::AddKey(const std::string& access_key_id, Key key) {
  std::lock_guard lock(mu_);
  keys_[access_key_id] = std::move(key);
}

void FakeAws::PutSecretString(const std::string& name, const std::string& region,
                              const std::string& text) {
  std::lock_guard lock(mu_);
  // Replaces a secret of the same name, ARN included. The version starts at 1 because the value is
  // already there, whereas CreateSecret starts at 0 and lets the write raise it.
  secrets_[name] = {
      "arn:aws:secretsmanager:" + region + ":123456789012:secret:" + name + "-" + RandomSuffix(6),
      text, std::nullopt, "", 1};
}

void FakeAws::PutParameter(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  parameters_[name] = value;
}

std::vector<FakeAws::Call> FakeAws::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Returns a copy, so the caller can inspect it after the lock is gone while further requests
// change the original.
std::optional<FakeAws::StoredSecret> FakeAws::secret(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

// Fills in the region, service and signed headers of the call before the later checks, so a
// request refused for its key or date is still recorded with its scope. It reads keys_ without
// locking; Handle already holds the mutex.
std::optional<std::pair<int, std::string>> FakeAws::CheckSignature(const httplib::Request& req,
                                                                   Call& call) const {
  // The whole header has to match, down to one space after each comma and a signature of 64
  // lower-case hex digits.
  static const std::regex auth_form(
      R"(AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64}))");
  std::smatch m;
  const std::string auth = req.get_header_value("Authorization");
  if (!std::regex_match(auth, m, auth_form)) {
    return Error(400, "IncompleteSignatureException", "Authorization header is malformed");
  }
  // A scope that ends in /eu-west-1/ssm/aws4_request gives region eu-west-1 and service ssm.
  const std::string akid = m[1], date = m[2], sig = m[6];
  call.region = m[3];
  call.service = m[4];
  call.signed_headers = m[5];
  auto key = keys_.find(akid);
  if (key == keys_.end()) {
    return Error(400, "UnrecognizedClientException",
                 "The security token included in the request is invalid.");
  }
  const std::string amz_date = req.get_header_value("X-Amz-Date");
  auto when = ParseAmzDate(amz_date);
  // The unparsed case is tested first, so the time is not read when it is absent. The scope's date
  // must equal the first eight characters of X-Amz-Date, and the clock may differ by five minutes
  // either way.
  if (!when || amz_date.substr(0, 8) != date ||
      std::chrono::abs(*when - std::chrono::system_clock::now()) > std::chrono::minutes(5)) {
    return Error(400, "InvalidSignatureException", "Signature expired or date mismatch");
  }
  // A key stored without a session token skips this comparison.
  if (!key->second.session_token.empty() &&
      req.get_header_value("X-Amz-Security-Token") != key->second.session_token) {
    return Error(400, "UnrecognizedClientException",
                 "The security token included in the request is invalid.");
  }
  // The signature over what arrived: the listed headers with their received values.
  vault::aws::CanonicalParts parts{req.method, req.path, "", {}, req.body};
  std::string names = call.signed_headers;
  // Splits the list at semicolons: "host;x-amz-date" takes two passes, and the last name, which
  // has no semicolon after it, leaves by the break. The order of the list is kept in
  // parts.headers.
  for (size_t start = 0; start <= names.size();) {
    const size_t semi = names.find(';', start);
    const std::string name = names.substr(start, semi == std::string::npos ? semi : semi - start);
    if (!req.has_header(name.c_str())) {
      return Error(400, "InvalidSignatureException", "signed header " + name + " is missing");
    }
    parts.headers.emplace_back(name, req.get_header_value(name.c_str()));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  // The semicolon added to the list lets a name in last place match as well: "content-type;host"
  // becomes "content-type;host;", which contains "host;".
  for (const char* must : {"host", "x-amz-date", "content-type", "x-amz-target"}) {
    if (("" + names + ";").find(std::string(must) + ";") == std::string::npos) {
      return Error(400, "InvalidSignatureException", std::string(must) + " is not signed");
    }
  }
  // A session token is optional, but once sent it has to be covered by the signature.
  if (req.has_header("X-Amz-Security-Token") &&
      (names + ";").find("x-amz-security-token;") == std::string::npos) {
    return Error(400, "InvalidSignatureException", "x-amz-security-token is not signed");
  }
  // Region and service come from the client's own scope, so this accepts whichever region the
  // client signed for. A test that cares about the region looks at calls().
  const std::string want = vault::aws::Signature(parts, key->second.secret, amz_date, call.region,
                                                 call.service, nullptr);
  if (want != sig) {
    return Error(400, "InvalidSignatureException",
                 "The request signature we calculated does not match the signature you provided.");
  }
  return std::nullopt;
}

// The lock is held for the whole request, so requests are answered one at a time, and the helpers
// below may touch the maps freely.
void FakeAws::Handle(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  Call call{req.get_header_value("X-Amz-Target"), "", "", req.body, ""};
  // Captures the call by reference, so what CheckSignature filled in is recorded. The id is taken
  // before the push: the first answer is req-0.
  auto reply = [&](const std::pair<int, std::string>& r) {
    res.status = r.first;
    res.set_header("x-amzn-RequestId", "req-" + std::to_string(calls_.size()));
    res.set_content(r.second, "application/x-amz-json-1.1");
    calls_.push_back(call);
  };
  if (auto bad = CheckSignature(req, call)) return reply(*bad);
  if (req.get_header_value("Content-Type") != "application/x-amz-json-1.1") {
    return reply(Error(400, "SerializationException", "bad content type"));
  }
  // With exceptions turned off, a syntax error yields a discarded value. That is no object either,
  // so it gets the same refusal as an array or a number.
  json in = json::parse(req.body, nullptr, false);
  if (!in.is_object()) return reply(Error(400, "SerializationException", "bad body"));
  // A missing field and one that is not a string both read as empty.
  auto text = [&](const char* k) {
    return in.contains(k) && in[k].is_string() ? in[k].get<std::string>() : std::string();
  };
  const std::string target = call.target;

  // Accepts a name or a full ARN, hence the scan instead of a lookup by key. The pointer leads
  // into the map and is used under the lock.
  auto find_secret = [&](const std::string& id) -> StoredSecret* {
    for (auto& [name, s] : secrets_) {
      if (name == id || s.arn == id) return &s;
    }
    return nullptr;
  };
  // Both refusals come before the first assignment, so a failed write leaves the secret as it was.
  // Text and binary exclude each other: setting one clears the other, and SecretBinary wins when
  // both are sent.
  auto write = [&](StoredSecret& s) -> std::optional<std::pair<int, std::string>> {
    const std::string token = text("ClientRequestToken");
    if (token.size() < 32 || token.size() > 64) {
      return Error(400, "InvalidParameterException", "ClientRequestToken must be 32 to 64 long");
    }
    if (in.contains("SecretBinary")) {
      auto bytes = DecodeBase64IgnoringLineBreaks(text("SecretBinary"));
      if (!bytes) return Error(400, "SerializationException", "SecretBinary is not base64");
      s.binary = *bytes;
      s.text.reset();
    } else {
      s.text = text("SecretString");
      s.binary.reset();
    }
    // An update that names no key keeps the earlier one.
    if (!text("KmsKeyId").empty()) s.kms_key_id = text("KmsKeyId");
    ++s.version;
    return std::nullopt;
  };

  if (call.service == "secretsmanager" && target == "secretsmanager.GetSecretValue") {
    StoredSecret* s = find_secret(text("SecretId"));
    if (s == nullptr) {
      return reply(Error(400, "ResourceNotFoundException",
                         "Secrets Manager can't find the specified secret."));
    }
    json out = {{"ARN", s->arn}, {"VersionId", "v" + std::to_string(s->version)}};
    if (s->text) out["SecretString"] = *s->text;
    if (s->binary) out["SecretBinary"] = EncodeBase64(*s->binary);
    return reply({200, out.dump()});
  }
  if (call.service == "secretsmanager" && target == "secretsmanager.CreateSecret") {
    const std::string name = text("Name");
    if (!std::regex_match(name, std::regex(R"([A-Za-z0-9/_+=.@-]{1,512})"))) {
      return reply(Error(400, "InvalidParameterException", "invalid name"));
    }
    if (secrets_.contains(name)) {
      return reply(Error(400, "ResourceExistsException",
                         "The operation failed because the secret " + name + " already exists."));
    }
    // Built outside the map and inserted after the write succeeds, so a refused create leaves no
    // entry behind. Version 0 becomes 1 in the write.
    StoredSecret s{"arn:aws:secretsmanager:" + call.region + ":123456789012:secret:" + name + "-" +
                       RandomSuffix(6),
                   std::nullopt, std::nullopt, "", 0};
    if (auto bad = write(s)) return reply(*bad);
    secrets_[name] = s;
    return reply(
        {200,
         json{{"ARN", s.arn}, {"Name", name}, {"VersionId", text("ClientRequestToken")}}.dump()});
  }
  if (call.service == "secretsmanager" && target == "secretsmanager.UpdateSecret") {
    StoredSecret* s = find_secret(text("SecretId"));
    if (s == nullptr) {
      return reply(Error(400, "ResourceNotFoundException",
                         "Secrets Manager can't find the specified secret."));
    }
    if (auto bad = write(*s)) return reply(*bad);
    return reply({200, json{{"ARN", s->arn}, {"VersionId", text("ClientRequestToken")}}.dump()});
  }
  if (call.service == "ssm" && target == "AmazonSSM.GetParameter") {
    // Needs the JSON boolean; the string "true" is refused as well.
    if (!in.contains("WithDecryption") || in["WithDecryption"] != true) {
      return reply(Error(400, "ValidationException", "decryption was not asked for"));
    }
    auto it = parameters_.find(text("Name"));
    if (it == parameters_.end()) return reply(Error(400, "ParameterNotFound", ""));
    return reply({200, json{{"Parameter",
                             {{"Name", it->first},
                              {"Type", "SecureString"},
                              {"Value", it->second},
                              {"Version", 1}}}}
                           .dump()});
  }
  // Also reached when a known target was signed for the wrong service, such as GetSecretValue with
  // ssm in its scope.
  return reply(Error(400, "UnknownOperationException", "unknown operation " + target));
}

}  // namespace kyt::testing
