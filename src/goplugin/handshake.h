// The handshake of the plug-in protocol: the cookie in the environment, the protocol versions the
// host accepts, and the one line on standard output that tells the host where to connect.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::goplugin {

inline constexpr int kCoreProtocolVersion = 1;
inline constexpr std::string_view kProtocolGrpc = "grpc";
// The gRPC health service answers this name as serving.
inline constexpr std::string_view kHealthServiceName = "plugin";

// What host and plug-in must agree on before anything is served.
struct HandshakeConfig {
  int protocolVersion = 1;
  std::string cookieKey = "BASIC_PLUGIN";
  std::string cookieValue = "CI4xPZE46DJl60WHsNlwN5wJ1sl3gl";
};

// Shown on standard error when the cookie is missing or wrong: the binary was run by hand.
inline constexpr std::string_view kNotLaunchedByHostNotice =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

bool CookieMatches(const HandshakeConfig& config, const char* envValue);

// The version to serve: the newest of `offered` that the host lists (comma-separated), else the
// oldest offered one, leaving the host to refuse it. Unparsable entries are skipped and named in
// `skipped`.
int NegotiateVersion(std::span<const int> offered, std::string_view hostList,
                     std::string* skipped = nullptr);

struct HandshakeLine {
  int coreVersion = kCoreProtocolVersion;
  int appVersion = 1;
  std::string network;  // "unix" or "tcp"
  std::string address;
  std::string protocol{kProtocolGrpc};
  std::string serverCert;  // base64 of the DER certificate without padding, or empty
  bool multiplexed = false;
};

// "core|app|network|address|protocol|cert" (then "|true" when multiplexed) and a line feed.
std::string FormatHandshake(const HandshakeLine& line);

// Reads the line a plug-in printed (trailing blanks and line feed allowed). Checks only the form;
// which versions and protocols are acceptable is the caller's.
Result<HandshakeLine> ParseHandshake(std::string_view line);

}  // namespace kyt::goplugin
