/*
 * Builds the AWS client configuration and finds credentials on demand. LoadDefaultConfig merges
 * one profile from the two shared files, settles region, CA bundle and endpoints, and hands the
 * profile with a short-timeout HTTP client to a CredentialsProvider, without looking for
 * credentials yet. Retrieve does that under a mutex: it answers from the cache or has Resolve try
 * environment, profile, container and instance metadata in that order. The two metadata sources
 * fetch JSON over HTTP and share CredentialsFromJson, which turns an expiry time into the time
 * point the cache is checked against.
 */
#include "vault/aws/config.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "http/url.h"
#include "utils/files.h"
#include "utils/strings.h"
#include "vault/env.h"

namespace kyt::vault::aws {

namespace {

using json = nlohmann::json;
using std::chrono::system_clock;

// Refreshed this long before they expire.
constexpr auto kExpiryWindow = std::chrono::minutes(1);
constexpr std::string_view kImdsDefault = "http://169.254.169.254";
constexpr std::string_view kImdsIpv6 = "http://[fd00:ec2::254]";
constexpr std::string_view kContainerHost = "http://169.254.170.2";

std::string HomeDir() { return Getenv("HOME"); }

// The file's text; none when it does not exist or cannot be read.
std::optional<std::string> ReadFile(const std::string& path) {
  auto text = ReadSmallFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// 2024-01-02T03:04:05Z, with optional fraction and a Z or +HH:MM offset.
Result<system_clock::time_point> ParseTime(std::string_view text) {
  std::tm tm{};
  int consumed = 0;
  const std::string s(text);
  // %n stores how many characters were read and is not counted in the return value, so six means
  // that all date and time fields matched. For 2024-01-02T03:04:05Z consumed is 19, which leaves
  // "Z" as the rest.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return Fail("invalid time \"" + s + "\"");
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::string_view rest = std::string_view(s).substr(static_cast<size_t>(consumed));
  // The fraction is dropped, so an expiry is taken at the start of its second and not later than
  // stated.
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())))
      rest.remove_prefix(1);
  }
  long offset = 0;
  if (rest == "Z" || rest.empty()) {
  } else if ((rest.front() == '+' || rest.front() == '-') && rest.size() == 6 && rest[3] == ':') {
    const long h = std::strtol(std::string(rest.substr(1, 2)).c_str(), nullptr, 10);
    const long m = std::strtol(std::string(rest.substr(4, 2)).c_str(), nullptr, 10);
    // An offset says how far local time is ahead of UTC, so it is subtracted at the end:
    // 05:04:05+02:00 gives 7200 and ends as 03:04:05 UTC.
    offset = (h * 3600 + m * 60) * (rest.front() == '-' ? -1 : 1);
  } else {
    return Fail("invalid time \"" + s + "\"");
  }
  // timegm reads the fields as UTC, where mktime would apply the process's time zone. Its error
  // value -1 is also the last second of 1969, which is therefore refused too.
  const time_t t = timegm(&tm);
  if (t == static_cast<time_t>(-1)) return Fail("invalid time \"" + s + "\"");
  return system_clock::from_time_t(t - offset);
}

// Reads the reply shape both metadata sources share. A field that is missing or not a string
// counts as empty, so a reply lacking either key fails, while a missing Token or Expiration is
// accepted.
Result<Credentials> CredentialsFromJson(const std::string& body, std::string_view source) {
  // With exceptions off, malformed text gives a discarded value, which is no object and so fails
  // the check below.
  json j = json::parse(body, nullptr, false);
  auto text = [&](const char* k) {
    return j.is_object() && j.contains(k) && j[k].is_string() ? j[k].get<std::string>()
                                                              : std::string();
  };
  if (!j.is_object()) return Fail(std::string(source) + ": reply is not a JSON object");
  if (j.contains("Code") && text("Code") != "Success") {
    return Fail(std::string(source) + ": credentials not available: " + text("Code"));
  }
  Credentials c{text("AccessKeyId"), text("SecretAccessKey"), text("Token"), std::nullopt};
  if (c.access_key_id.empty() || c.secret_access_key.empty()) {
    return Fail(std::string(source) + ": reply holds no credentials");
  }
  // An expiry that does not parse fails the whole reply; dropping it would leave credentials that
  // Retrieve caches without end.
  if (const std::string exp = text("Expiration"); !exp.empty()) {
    auto t = ParseTime(exp);
    if (!t) return Fail(Error::Wrap(t.error(), std::string(source)));
    c.expires = *t;
  }
  return c;
}

Result<Credentials> FromContainer(http::Client& client, const Context& ctx) {
  std::string url;
  if (const std::string rel = Getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !rel.empty()) {
    // Anything else would go on the authority ("@host/...") and name another host.
    if (!rel.starts_with('/')) {
      return Fail(
          "container credentials: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI does not begin with /");
    }
    url = std::string(kContainerHost) + rel;
  } else {
    url = Getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI");
    auto u = http::ParseUrl(url);
    if (!u) return Fail(Error::Wrap(u.error(), "container credentials: invalid URI"));
    // The reply carries a secret key and the request may carry a token, so plain HTTP is limited
    // to a short list of hosts; https may name any host.
    if (u->scheme != "https" && !(u->scheme == "http" && ContainerHostAllowedOverHttp(u->host))) {
      return Fail("container credentials: URI host is not allowed over plain HTTP");
    }
  }
  http::Request req{
      .url = url, .deadline = ctx.deadline, .cancelled = ctx.cancelled, .direct = true};
  std::string token;
  // The file wins over the variable and is read on each call, so a token replaced on disk is
  // picked up at the next lookup. A named file that cannot be read is an error, not a reason to
  // try the variable.
  if (const std::string file = Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
    auto t = ReadFile(file);
    if (!t) return Fail("container credentials: cannot read the authorization token file");
    token = std::string(StripAsciiWhitespace(*t));
  } else {
    token = Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  if (!token.empty()) req.headers.Set("Authorization", token);
  auto res = client.Do(req);
  if (!res) return Fail(Error::Wrap(res.error(), "container credentials"));
  if (res->status != 200) {
    return Fail("container credentials: status " + std::to_string(res->status));
  }
  return CredentialsFromJson(res->body, "container credentials");
}

// Makes three requests in a row: a PUT for a session token, a GET for the role name and a GET for
// that role's credentials. The token is fetched anew for each lookup and not kept.
Result<Credentials> FromInstanceMetadata(http::Client& client, const Context& ctx) {
  std::string base = Getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (base.empty()) {
    base = AsciiLower(Getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE")) == "ipv6"
               ? std::string(kImdsIpv6)
               : std::string(kImdsDefault);
  }
  while (base.ends_with('/')) base.pop_back();
  auto request = [&](std::string method, const std::string& path) {
    return http::Request{.method = std::move(method),
                         .url = base + path,
                         .deadline = ctx.deadline,
                         .cancelled = ctx.cancelled,
                         .direct = true};
  };

  http::Request put = request("PUT", "/latest/api/token");
  put.headers.Set("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  auto tok = client.Do(put);
  if (!tok) return Fail(Error::Wrap(tok.error(), "instance metadata"));
  std::string token;
  // A transport error or an unexpected status ends the lookup here; only 403, 404 and 405 go on
  // with an empty token, and the GETs then leave the token header out.
  if (tok->status == 200) {
    token = std::string(StripAsciiWhitespace(tok->body));
  } else if (tok->status != 403 && tok->status != 404 && tok->status != 405) {
    return Fail("instance metadata: token status " + std::to_string(tok->status));
  }  // else the older protocol without a token

  auto get = [&](const std::string& path) -> Result<std::string> {
    http::Request req = request("GET", path);
    if (!token.empty()) req.headers.Set("X-aws-ec2-metadata-token", token);
    auto res = client.Do(req);
    if (!res) return Fail(Error::Wrap(res.error(), "instance metadata"));
    if (res->status != 200) {
      return Fail("instance metadata: " + path + ": status " + std::to_string(res->status));
    }
    return std::move(res->body);
  };
  KYT_ASSIGN_OR_RETURN(std::string roles, get("/latest/meta-data/iam/security-credentials/"));
  const std::string role(StripAsciiWhitespace(std::string_view(roles).substr(0, roles.find('\n'))));
  if (role.empty()) return Fail("instance metadata: no EC2 IMDS role found");
  auto path = http::PathSegment(role);
  if (!path) return Fail(Error::Wrap(path.error(), "instance metadata: role name"));
  KYT_ASSIGN_OR_RETURN(std::string creds,
                       get("/latest/meta-data/iam/security-credentials/" + *path));
  return CredentialsFromJson(creds, "instance metadata");
}

bool Truthy(std::string_view v) { return AsciiLower(StripAsciiWhitespace(v)) == "true"; }

}  // namespace

bool ContainerHostAllowedOverHttp(std::string_view host) {
  // curl resolves "localhost" to the loopback addresses itself, never through DNS.
  if (AsciiLower(host) == "localhost") return true;
  // inet_pton wants an IPv6 address without its brackets. Comparing the parsed bytes makes
  // different spellings of one address equal.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string text(host.substr(1, host.size() - 2));
    in6_addr a{};
    if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
    in6_addr eks{};  // EKS Pod Identity
    inet_pton(AF_INET6, "fd00:ec2::23", &eks);
    return IN6_IS_ADDR_LOOPBACK(&a) || std::memcmp(&a, &eks, sizeof a) == 0;
  }
  // Dotted decimal only: the URL parser already writes other IPv4 forms (2130706433) so.
  const std::string text(host);
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  const uint32_t ip = ntohl(a.s_addr);
  return (ip >> 24) == 127 || ip == 0xA9FEAA02 /* 169.254.170.2, ECS */ ||
         ip == 0xA9FEAA17 /* 169.254.170.23, EKS Pod Identity */;
}

// Goes line by line, with current pointing at the profile being filled, or null in a skipped
// section and before the first header. A section that appears twice fills the same profile, the
// later value winning. Keys are lowercased, values keep their case, and the first bad line fails
// the whole file.
Result<std::map<std::string, Profile, std::less<>>> ParseSharedFile(std::string_view text,
                                                                    bool config_file) {
  std::map<std::string, Profile, std::less<>> out;
  Profile* current = nullptr;
  bool skipping = false;  // inside a section that names no profile (sso-session, services)
  std::string last_key;
  size_t line_no = 0;
  // pos may equal the size, which gives one empty line after a final newline; a last line without
  // a newline sets pos to size + 1, and that ends the loop.
  for (size_t pos = 0; pos <= text.size();) {
    const size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    pos = nl == text.npos ? text.size() + 1 : nl + 1;
    ++line_no;
    const std::string_view line = StripAsciiWhitespace(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // A lone "[" is refused here as well, since its last character is not "]", so the length
      // minus 2 below cannot wrap around.
      if (line.back() != ']') return Fail("invalid section on line " + std::to_string(line_no));
      std::string name(StripAsciiWhitespace(line.substr(1, line.size() - 2)));
      skipping = false;
      // In the config file "[profile dev]" gives the profile dev and "[dev]" is skipped; in the
      // credentials file "[dev]" is the profile.
      if (config_file && name != "default") {
        if (name.starts_with("profile ") || name.starts_with("profile\t")) {
          name = std::string(StripAsciiWhitespace(std::string_view(name).substr(8)));
        } else {
          skipping = true;
        }
      }
      // Pointers into a std::map stay valid while other entries are added, so this one holds until
      // the next header replaces it.
      current = skipping ? nullptr : &out[name];
      continue;
    }
    // An indented line continues the key above (nested settings); those are not read.
    if (raw.front() == ' ' || raw.front() == '\t') {
      if (!last_key.empty()) continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Fail("invalid line " + std::to_string(line_no));
    last_key = AsciiLower(StripAsciiWhitespace(line.substr(0, eq)));
    if (current == nullptr) {
      if (skipping) continue;
      return Fail("setting outside a section on line " + std::to_string(line_no));
    }
    (*current)[last_key] = std::string(StripAsciiWhitespace(line.substr(eq + 1)));
  }
  return out;
}

CredentialsProvider::CredentialsProvider(std::string profile_name, Profile profile,
                                         std::shared_ptr<http::Client> metadata_http,
                                         const Clock& clock)
    : profile_name_(std::move(profile_name)),
      profile_(std::move(profile)),
      metadata_http_(std::move(metadata_http)),
      clock_(clock) {}

// The lock is held while Resolve runs, network calls included, so concurrent callers wait for one
// lookup and then share its result. A failed lookup stores nothing, and the next caller tries
// again.
Result<Credentials> CredentialsProvider::Retrieve(const Context& ctx) {
  std::lock_guard lock(mu_);
  // Credentials that expire at 12:00:00 are reused until just before 11:59:00 and looked up again
  // from then on. Those without an expiry stay cached as long as the provider lives.
  if (cached_ && (!cached_->expires || clock_.WallNow() < *cached_->expires - kExpiryWindow)) {
    return *cached_;
  }
  KYT_ASSIGN_OR_RETURN(Credentials c, Resolve(ctx));
  cached_ = c;
  return c;
}

Result<Credentials> CredentialsProvider::Resolve(const Context& ctx) {
  // 1. Environment.
  std::string id = Getenv("AWS_ACCESS_KEY_ID");
  // Each half falls back to its second variable name on its own. If either half is still empty,
  // the environment is passed over without an error.
  if (id.empty()) id = Getenv("AWS_ACCESS_KEY");
  std::string secret = Getenv("AWS_SECRET_ACCESS_KEY");
  if (secret.empty()) secret = Getenv("AWS_SECRET_KEY");
  if (!id.empty() && !secret.empty()) {
    return Credentials{id, secret, Getenv("AWS_SESSION_TOKEN"), std::nullopt};
  }
  // 2. The profile's static keys; a profile that needs a command, a role or SSO is refused.
  auto key = [&](std::string_view k) {
    auto it = profile_.find(k);
    return it == profile_.end() ? std::string() : it->second;
  };
  if (!key("aws_access_key_id").empty() && !key("aws_secret_access_key").empty()) {
    return Credentials{key("aws_access_key_id"), key("aws_secret_access_key"),
                       key("aws_session_token"), std::nullopt};
  }
  // Refused, not passed over: going on would use container or instance credentials under another
  // identity than the profile asks for. A profile that also has static keys has already returned
  // above.
  for (const char* unsupported : {"credential_process", "role_arn", "sso_start_url", "sso_session",
                                  "web_identity_token_file"}) {
    if (!key(unsupported).empty()) {
      return Fail("shared config profile " + profile_name_ + ": " + unsupported +
                  " is not supported");
    }
  }
  // 3. Container credentials.
  if (!Getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty() ||
      !Getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI").empty()) {
    // Once either variable is set this result is final; a failure does not lead on to instance
    // metadata.
    return FromContainer(*metadata_http_, ctx);
  }
  // 4. Instance metadata.
  if (Truthy(Getenv("AWS_EC2_METADATA_DISABLED"))) {
    return Fail(
        "no AWS credentials found in the environment, the shared files or a container, "
        "and instance metadata is disabled");
  }
  auto imds = FromInstanceMetadata(*metadata_http_, ctx);
  if (!imds) {
    return Fail(Error::Wrap(imds.error(),
                            "no AWS credentials found in the environment, the shared files or a "
                            "container"));
  }
  return imds;
}

Result<Config> LoadDefaultConfig(const Clock& clock) {
  const std::string home = HomeDir();
  std::string config_path = Getenv("AWS_CONFIG_FILE");
  // Without HOME and an explicit path the name stays empty, and the loop below passes over it.
  if (config_path.empty() && !home.empty()) config_path = home + "/.aws/config";
  std::string creds_path = Getenv("AWS_SHARED_CREDENTIALS_FILE");
  if (creds_path.empty() && !home.empty()) creds_path = home + "/.aws/credentials";

  std::string profile_name = Getenv("AWS_PROFILE");
  if (profile_name.empty()) profile_name = Getenv("AWS_DEFAULT_PROFILE");
  // A name taken from the environment must be found in a file, even if it is "default"; the
  // implied default may be missing.
  const bool named = !profile_name.empty();
  if (!named) profile_name = "default";

  Profile profile;
  bool found = false;
  // The config file comes first so that the second pass overwrites it key by key: a region set
  // only there survives beside keys from the credentials file.
  for (const auto& [path, is_config] : {std::pair{config_path, true}, {creds_path, false}}) {
    if (path.empty()) continue;
    auto text = ReadFile(path);
    if (!text) continue;
    auto sections = ParseSharedFile(*text, is_config);
    if (!sections) {
      return Fail(Error::Wrap(sections.error(), "failed to load shared config file " + path));
    }
    if (auto it = sections->find(profile_name); it != sections->end()) {
      found = true;
      for (auto& [k, v] : it->second) profile[k] = v;  // the credentials file wins
    }
  }
  if (named && !found) return Fail("failed to get shared config profile, " + profile_name);

  Config cfg;
  cfg.region = Getenv("AWS_REGION");
  if (cfg.region.empty()) cfg.region = Getenv("AWS_DEFAULT_REGION");
  if (cfg.region.empty()) {
    // Has to happen before the profile is moved into the provider below. A region found nowhere
    // stays empty without an error here.
    if (auto it = profile.find("region"); it != profile.end()) cfg.region = it->second;
  }
  const std::string ca = Getenv("AWS_CA_BUNDLE");
  // Read only to fail early with the path in the message; the clients are given the path, not the
  // text.
  if (!ca.empty() && !ReadFile(ca)) return Fail("failed to load custom CA bundle " + ca);
  KYT_ASSIGN_OR_RETURN(cfg.http, http::Client::New({.connect_timeout = std::chrono::seconds(10),
                                                    .total_timeout = std::chrono::seconds(30),
                                                    .ca_file = ca}));
  // Metadata services answer at once or not at all: short limits keep a missing one cheap.
  KYT_ASSIGN_OR_RETURN(auto metadata, http::Client::New({.connect_timeout = std::chrono::seconds(1),
                                                         .total_timeout = std::chrono::seconds(5),
                                                         .ca_file = ca}));
  for (const char* svc : {"SECRETS_MANAGER", "SSM"}) {
    if (std::string e = Getenv(("AWS_ENDPOINT_URL_" + std::string(svc)).c_str()); !e.empty()) {
      cfg.endpoints[svc] = e;
    }
  }
  if (std::string e = Getenv("AWS_ENDPOINT_URL"); !e.empty()) cfg.endpoints[""] = e;
  cfg.clock = &clock;
  // Copies of the Config share this provider by pointer, so the copies the vaults make for a call
  // reuse one credential cache.
  cfg.credentials =
      std::make_shared<CredentialsProvider>(profile_name, std::move(profile), metadata, clock);
  return cfg;
}

}  // namespace kyt::vault::aws
