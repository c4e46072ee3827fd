// The headers that describe the client to the platform service: "User-Agent" from the machine and
// product, "Korvat-Features" from the request's feature list, "Korvat-PlatformID".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc/client_plugin.h"

namespace kyt::upstream {

struct ClientSystemInfo {
  std::string PlatformName;     // "PN"
  std::string PlatformRelease;  // "PR"
  std::string PlatformArch;     // "PA"
  std::string IP;               // "IP"
  std::string Hostname;         // "HN"
  std::string PlatformID;       // header "Korvat-PlatformID"
  std::string ProductName;      // key of ProductVersion
  std::string ProductVersion;
  std::string Build;  // "build"
};

using SystemInfoHook = std::function<std::shared_ptr<const ClientSystemInfo>()>;

// Process-wide and unset unless a program installs one; read when a client is made.
SystemInfoHook ClientSystemInfoHook();
void SetClientSystemInfoHook(SystemInfoHook hook);

// The feature bytes a request carries.
using Features = std::string;

// What a client is made for; a request without features gives empty ones.
struct RequestContext {
  std::optional<Features> features;
};

Features GetFeatures(const RequestContext& ctx);
// Standard base64 with padding; empty for no features.
std::string Encode(const Features& features);

// The product's version and build texts, fixed when it is built; empty unless the build sets them.
const std::string& ProductVersion();
const std::string& ProductBuild();

// "key/value" pairs in ascending key order, blank-separated, blanks inside keys and values as
// hyphens; empty for an empty map.
std::string XInfoHeader(const std::map<std::string, std::string>& info);

std::shared_ptr<const rpc::ClientPlugin> sysInfoHeader(const Features& features,
                                                       const ClientSystemInfo* info);

// A new request-id plug-in, then the client-description plug-in.
std::vector<rpc::ClientPluginPtr> DefaultVantorPlugins(const Features& features,
                                                       const ClientSystemInfo* info);

}  // namespace kyt::upstream
