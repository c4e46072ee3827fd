// URL parsing, redaction for logs and errors, and percent-encoding of path segments and queries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace kyt::http {

struct Url {
  std::string scheme;  // lower case
  std::string user;
  std::string password;
  std::string host;  // decoded; IPv6 addresses keep their brackets
  std::string port;  // empty when the URL names none
  std::string path;  // "/" at least
  std::string query;

  // scheme://host[:port]path: what may appear in a log line or an error text. It parses back to
  // the same scheme, host, port and path.
  std::string Redacted() const;
};

// An absolute URL with a scheme and a host; a malformed percent escape anywhere is refused. The
// host is decoded (curl resolves the decoded name), the other texts stay encoded as given.
Result<Url> ParseUrl(std::string_view text);

// The URL without user information, query or fragment; "<invalid URL>" when it does not parse.
std::string Redact(std::string_view url);

// The URL as written, less the user information of its authority (what lies before its last
// "@"); nothing else is changed, so an address that does not parse shows as it was given.
std::string WithoutUserInfo(std::string_view url);

// Removes every "userinfo@" that follows "://" or starts a quoted or blank-separated word, so that
// library messages that echo a URL carry no credentials.
std::string ScrubUserInfo(std::string_view text);

// RFC 3986 unreserved characters kept, every other byte as %XX (upper case).
std::string PercentEncode(std::string_view text);

// One path segment, percent-encoded ("/" included); "." and ".." are refused because a server
// would resolve them into another path.
Result<std::string> PathSegment(std::string_view segment);

// A path of "/"-separated segments, each encoded by PathSegment, joined with "/".
Result<std::string> EncodePath(std::string_view path);

// name=value pairs, both percent-encoded, joined with "&", in the given order.
std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes %XX escapes ("+" stays "+"); a malformed escape is refused.
Result<std::string> PercentDecode(std::string_view text);

}  // namespace kyt::http
