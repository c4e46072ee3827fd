#include "http/url.h"

#include "http/libcurl.h"
#include "utils/strings.h"

#include <algorithm>
#include <memory>

namespace kyt::http {

namespace {

struct UrlDeleter {
  const Libcurl* api;
  void operator()(CURLU* u) const { api->url_cleanup(u); }
};

std::string Part(const Libcurl& api, CURLU* u, CURLUPart what) {
  char* out = nullptr;
  if (api.url_get(u, what, &out, 0) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  api.free(out);
  return s;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Url::Redacted() const {
  // The parser decodes a host's escapes; written back encoded, it decodes to the same bytes.
  std::string s = scheme + "://" + (host.starts_with('[') ? host : PercentEncode(host));
  if (!port.empty()) s += ":" + port;
  return s + path;
}

Result<Url> ParseUrl(std::string_view text) {
  KYT_ASSIGN_OR_RETURN(const Libcurl* api, LoadLibcurl());
  std::unique_ptr<CURLU, UrlDeleter> u(api->url(), UrlDeleter{api});
  if (!u) return Fail("out of memory");
  // Own copy: curl wants a NUL-terminated text.
  const std::string copy(text);
  if (copy.find('\0') != std::string::npos) return Fail("URL holds a NUL byte");
  // curl keeps a malformed escape as it is but decodes the rest of a host around it, which can
  // form a new escape; refused, as a URL with one is not a URL.
  for (size_t i = copy.find('%'); i != std::string::npos; i = copy.find('%', i + 1)) {
    if (i + 2 >= copy.size() || HexValue(copy[i + 1]) < 0 || HexValue(copy[i + 2]) < 0) {
      return Fail("URL holds a malformed percent escape");
    }
  }
  if (CURLUcode rc = api->url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return Fail(api->url_strerror(rc));
  }
  Url url;
  url.scheme = Part(*api, u.get(), CURLUPART_SCHEME);
  url.user = Part(*api, u.get(), CURLUPART_USER);
  url.password = Part(*api, u.get(), CURLUPART_PASSWORD);
  url.host = Part(*api, u.get(), CURLUPART_HOST);
  url.port = Part(*api, u.get(), CURLUPART_PORT);
  url.path = Part(*api, u.get(), CURLUPART_PATH);
  url.query = Part(*api, u.get(), CURLUPART_QUERY);
  if (url.host.empty()) return Fail("URL names no host");
  // curl reads a host written as a number ("1", "0x7f.1", "2130706433") as the IPv4 address it
  // means, but not when the number came from escapes: written plainly it is read again, so that
  // the host is the address curl will reach and the redacted form parses back to it.
  if (url.host.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string::npos) {
    std::unique_ptr<CURLU, UrlDeleter> plain(api->url(), UrlDeleter{api});
    const std::string again = "http://" + url.host + "/";
    if (plain && api->url_set(plain.get(), CURLUPART_URL, again.c_str(), 0) == CURLUE_OK) {
      url.host = Part(*api, plain.get(), CURLUPART_HOST);
    }
  }
  // push_back, not = "/": GCC 12 at -O3 takes the inlined assignment for an overlapping copy.
  if (url.path.empty()) url.path.push_back('/');
  return url;
}

std::string Redact(std::string_view url) {
  auto u = ParseUrl(url);
  return u ? u->Redacted() : std::string("<invalid URL>");
}

std::string WithoutUserInfo(std::string_view url) {
  // A "://" after the first "/", "?", "#" or "@" belongs to the path or query: no scheme then.
  const size_t sep = url.find("://");
  const bool scheme = sep != std::string_view::npos && url.find_first_of("/?#@") >= sep;
  const size_t start = scheme ? sep + 3 : 0;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string ScrubUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t word = 0;  // start of the current word or authority in `out`
  for (char c : text) {
    if (c == '@') {
      // Drop what lies between the word's start and '@' when it looks like userinfo.
      std::string_view seg(out.data() + word, out.size() - word);
      if (!seg.empty() && seg.find('/') == std::string_view::npos) {
        out.resize(word);
        continue;
      }
    }
    out.push_back(c);
    if (c == ' ' || c == '\'' || c == '"' || c == '\t' || c == '(' || c == '<') {
      word = out.size();
    } else if (c == '/' && out.size() >= 3 && out.compare(out.size() - 3, 3, "://") == 0) {
      word = out.size();
    }
  }
  return out;
}

std::string PercentEncode(std::string_view text) { return kyt::PercentEncode(text, Unreserved); }

Result<std::string> PathSegment(std::string_view segment) {
  if (segment == "." || segment == "..") {
    return Fail("path segment \"" + std::string(segment) + "\" is not allowed");
  }
  return PercentEncode(segment);
}

Result<std::string> EncodePath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    KYT_ASSIGN_OR_RETURN(std::string seg,
                         PathSegment(path.substr(
                             start, slash == std::string_view::npos ? path.npos : slash - start)));
    out += seg;
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += PercentEncode(name);
    out.push_back('=');
    out += PercentEncode(value);
  }
  return out;
}

Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return Fail("malformed escape");
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return Fail("malformed escape");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace kyt::http
