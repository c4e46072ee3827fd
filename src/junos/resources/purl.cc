#include "junos/resources/purl.h"

#include <cctype>

#include "utils/strings.h"

namespace kyt::junos::resources::purl {

namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Name, version and namespace segments: RFC 3986 segment characters except "@", which separates
// the version, and "/", which separates segments.
bool segmentSafe(unsigned char c) {
  if (unreserved(c)) return true;
  switch (c) {
    case ':':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Qualifier keys and values sit inside a query, where "&", "=" and "+" have meaning.
bool qualifierSafe(unsigned char c) { return unreserved(c) || c == ':'; }

std::string escapeSegments(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (!out.empty()) out.push_back('/');
    out += PercentEncode(path.substr(start, slash - start), segmentSafe);
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string PackageURL::ToString() const {
  std::string out = "pkg:" + AsciiLower(type) + "/";
  if (!ns.empty()) out += escapeSegments(ns) + "/";
  out += PercentEncode(name, segmentSafe);
  // Appended piece by piece: GCC 12 at -O3 takes "text" + temporary for an overlapping copy.
  if (!version.empty()) {
    out += '@';
    out += PercentEncode(version, segmentSafe);
  }
  bool first = true;
  for (const Qualifier& q : qualifiers) {
    if (q.value.empty()) continue;
    out += first ? "?" : "&";
    first = false;
    out += PercentEncode(AsciiLower(q.key), qualifierSafe) + "=" +
           PercentEncode(q.value, qualifierSafe);
  }
  if (!subpath.empty()) {
    out += '#';
    out += escapeSegments(subpath);
  }
  return out;
}

Qualifiers NewQualifiers(const std::map<std::string, std::string>& values) {
  Qualifiers out;
  for (const auto& [key, value] : values) {  // std::map iterates in byte order of its keys
    if (!value.empty()) out.push_back({key, value});
  }
  return out;
}

Result<std::string> NewPlatformPurl(const tarvoln::providers::v1::Platform* platform) {
  if (platform == nullptr) return Fail("platform is required");
  std::map<std::string, std::string> qualifiers;
  if (!platform->Runtime.empty()) qualifiers["runtime"] = platform->Runtime;
  PackageURL url{"platform", "", platform->Name, platform->Version, NewQualifiers(qualifiers), ""};
  return url.ToString();
}

}  // namespace kyt::junos::resources::purl
