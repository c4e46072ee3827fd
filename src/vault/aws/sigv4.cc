/*
 * Signs HTTP requests with AWS Signature Version 4. Sign sets the headers the signature must
 * cover, then Signature reduces the request to a canonical text, puts its hash into a string to
 * sign and authenticates that with a key derived from the secret. The service repeats these steps
 * on what it receives, so a change to the method, path, query, signed headers or body after Sign
 * makes the signature invalid.
 */
#include "vault/aws/sigv4.h"

#include <algorithm>
#include <ctime>

#include "crypto/crypto.h"
#include "http/url.h"
#include "utils/strings.h"

namespace kyt::vault::aws {

namespace {

// Trimmed, with inner runs of blanks as one blank.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool blank = false;
  // A blank is only remembered here and written before the next other character, so leading and
  // trailing ones disappear: "  a   b " becomes "a b".
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// The path as sent, encoded once more per segment (every service but S3).
std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  size_t start = 0;
  // Slashes stay as separators and only the text between them is encoded: a path sent as /a%20b is
  // signed as /a%2520b.
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == path.npos ? path.npos : slash - start);
    out += http::PercentEncode(seg);
    if (slash == path.npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

// Decoding before encoding gives each parameter one spelling, and sorting removes the sender's
// order: b=2&a becomes a=&b=2, where a parameter without a value still gets its equals sign.
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    const size_t amp = query.find('&', start);
    const std::string_view item = query.substr(start, amp == query.npos ? query.npos : amp - start);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      auto name = http::PercentDecode(item.substr(0, eq));
      auto value = http::PercentDecode(eq == item.npos ? "" : item.substr(eq + 1));
      pairs.emplace_back(http::PercentEncode(name ? *name : std::string(item.substr(0, eq))),
                         http::PercentEncode(value ? *value : ""));
    }
    if (amp == query.npos) break;
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [n, v] : pairs) out += (out.empty() ? "" : "&") + n + "=" + v;
  return out;
}

}  // namespace

std::string AmzDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Repeated names are joined in the order they came, so "X-A: 1" and "x-a: 2" give "x-a:1,2". That
// leaves each name once, and the sort therefore goes by name alone.
std::string CanonicalRequest(const CanonicalParts& parts, std::string* signed_headers) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : parts.headers) {
    const std::string n = AsciiLower(name);
    const std::string v = CanonicalValue(value);
    auto it = std::find_if(headers.begin(), headers.end(), [&](auto& h) { return h.first == n; });
    if (it != headers.end()) {
      it->second += "," + v;
    } else {
      headers.emplace_back(n, v);
    }
  }
  std::sort(headers.begin(), headers.end());
  std::string canonical_headers, names;
  for (const auto& [n, v] : headers) {
    canonical_headers += n + ":" + v + "\n";
    names += (names.empty() ? "" : ";") + n;
  }
  if (signed_headers != nullptr) *signed_headers = names;
  // The header block already ends in a newline, so the one added after it makes the empty line the
  // format requires.
  return parts.method + "\n" + CanonicalPath(parts.path) + "\n" + CanonicalQuery(parts.query) +
         "\n" + canonical_headers + "\n" + names + "\n" + EncodeHex(crypto::Sha256(parts.payload));
}

std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request) {
  return "AWS4-HMAC-SHA256\n" + std::string(amz_date) + "\n" + std::string(scope) + "\n" +
         EncodeHex(crypto::Sha256(canonical_request));
}

std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service) {
  // Each HMAC result is the key of the next, which ties the final key to one day, region and
  // service.
  const std::string k_date = crypto::HmacSha256("AWS4" + std::string(secret), date);
  const std::string k_region = crypto::HmacSha256(k_date, region);
  const std::string k_service = crypto::HmacSha256(k_region, service);
  return crypto::HmacSha256(k_service, "aws4_request");
}

std::string Signature(const CanonicalParts& parts, std::string_view secret,
                      std::string_view amz_date, std::string_view region, std::string_view service,
                      std::string* signed_headers) {
  // The day comes from the timestamp itself, 20240102 from 20240102T030405Z, so the scope and the
  // key agree with the signed date.
  const std::string_view date = amz_date.substr(0, 8);
  const std::string scope =
      std::string(date) + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  const std::string canonical = CanonicalRequest(parts, signed_headers);
  return EncodeHex(crypto::HmacSha256(SigningKey(secret, date, region, service),
                                      StringToSign(amz_date, scope, canonical)));
}

Status Sign(http::Request& request, const Credentials& creds, std::string_view region,
            std::string_view service, std::chrono::system_clock::time_point now) {
  auto url = http::ParseUrl(request.url);
  if (!url) return Fail(Error::Wrap(url.error(), "cannot sign request"));
  // The signed Host must equal the one sent, and HTTP clients leave out the scheme's default port.
  const bool default_port = url->port.empty() || (url->scheme == "https" && url->port == "443") ||
                            (url->scheme == "http" && url->port == "80");
  const std::string amz_date = AmzDate(now);
  request.headers.Set("Host", default_port ? url->host : url->host + ":" + url->port);
  request.headers.Set("X-Amz-Date", amz_date);
  if (!creds.session_token.empty())
    request.headers.Set("X-Amz-Security-Token", creds.session_token);
  // A signature from an earlier attempt must go before the headers are collected, or it would be
  // signed too. The other headers have to be set by then, because the signature covers what Fields
  // returns at that point.
  request.headers.Remove("Authorization");

  CanonicalParts parts{request.method, url->path, url->query, request.headers.Fields(),
                       request.body};
  std::string signed_headers;
  const std::string sig =
      Signature(parts, creds.secret_access_key, amz_date, region, service, &signed_headers);
  // The scope is spelled out again here and has to match the one Signature builds.
  request.headers.Set("Authorization", "AWS4-HMAC-SHA256 Credential=" + creds.access_key_id + "/" +
                                           amz_date.substr(0, 8) + "/" + std::string(region) + "/" +
                                           std::string(service) + "/aws4_request, SignedHeaders=" +
                                           signed_headers + ", Signature=" + sig);
  return {};
}

}  // namespace kyt::vault::aws
