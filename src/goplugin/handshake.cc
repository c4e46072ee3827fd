/*
 * Turns the handshake line into text and back, and picks the protocol version to serve. The
 * version list and the handshake line go through the same splitting and integer parsing, but a bad
 * entry in the list is passed over, while a bad field in the line fails the whole parse. No state
 * is kept between calls.
 */
#include "goplugin/handshake.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "utils/strings.h"

namespace kyt::goplugin {
namespace {

// An input without the separator, even an empty one, gives one piece; "a||b" gives three. The
// pieces are views into `s` and must not outlive its buffer.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// The number must fill the whole piece: "2 ", "+2" and an overflowing value give nullopt, while
// "-2" is accepted.
std::optional<int> ParseInt(std::string_view s) {
  int v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

bool CookieMatches(const HandshakeConfig& config, const char* envValue) {
  return envValue != nullptr && config.cookieValue == envValue;
}

int NegotiateVersion(std::span<const int> offered, std::string_view hostList,
                     std::string* skipped) {
  std::vector<int> host;
  // An empty list would split into one empty piece and be reported as skipped.
  if (!hostList.empty()) {
    for (std::string_view part : Split(hostList, ',')) {
      if (auto v = ParseInt(part)) {
        host.push_back(*v);
      } else if (skipped != nullptr) {
        if (!skipped->empty()) *skipped += ", ";
        // Appended: GCC 12 at -O3 takes "text" + temporary for an overlapping copy.
        *skipped += '"';
        *skipped += part;
        *skipped += '"';
      }
    }
  }
  std::vector<int> ours(offered.begin(), offered.end());
  // Newest first, so the first hit is the highest common version: offered 1, 2, 3 against "2,1"
  // gives 2, against "7" the last element, 1.
  std::sort(ours.rbegin(), ours.rend());
  for (int v : ours) {
    if (std::find(host.begin(), host.end(), v) != host.end()) return v;
  }
  return ours.empty() ? 0 : ours.back();
}

std::string FormatHandshake(const HandshakeLine& line) {
  // The certificate field is written even when empty, which keeps the flag in seventh place.
  // Fields are not escaped, so none may contain '|'.
  std::string out = std::to_string(line.coreVersion) + "|" + std::to_string(line.appVersion) + "|" +
                    line.network + "|" + line.address + "|" + line.protocol + "|" + line.serverCert;
  if (line.multiplexed) out += "|true";
  out += "\n";
  return out;
}

Result<HandshakeLine> ParseHandshake(std::string_view text) {
  text = StripAsciiWhitespace(text);
  // Stripping leaves a final '|', so a line with an empty certificate still has six fields.
  auto parts = Split(text, '|');
  if (parts.size() < 4) {
    return Fail(Errorf("unrecognized remote plugin message: {}", text));
  }
  HandshakeLine line;
  auto core = ParseInt(parts[0]);
  if (!core) return Fail(Errorf("error parsing core protocol version: \"{}\"", parts[0]));
  line.coreVersion = *core;
  auto app = ParseInt(parts[1]);
  if (!app) return Fail(Errorf("error parsing protocol version: \"{}\"", parts[1]));
  line.appVersion = *app;
  line.network = std::string(parts[2]);
  if (line.network != "unix" && line.network != "tcp") {
    return Fail(Errorf("unknown address type: {}", parts[2]));
  }
  line.address = std::string(parts[3]);
  if (line.address.empty()) return Fail("plugin announced an empty address");
  // Plug-ins that name no protocol speak the framework's older non-gRPC one.
  line.protocol = parts.size() >= 5 ? std::string(parts[4]) : "netrpc";
  if (parts.size() >= 6) line.serverCert = std::string(parts[5]);
  if (parts.size() >= 7) {
    if (parts[6] != "true" && parts[6] != "false") {
      return Fail(Errorf("error parsing multiplexing flag: \"{}\"", parts[6]));
    }
    line.multiplexed = parts[6] == "true";
  }
  if (parts.size() > 7) return Fail(Errorf("unrecognized remote plugin message: {}", text));
  return line;
}

}  // namespace kyt::goplugin
