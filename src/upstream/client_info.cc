/*
 * Describes the running client in request headers. A process-wide hook, guarded by a mutex, may
 * supply system and product details; the caller fetches it, runs it and passes the result to
 * DefaultVantorPlugins. sysInfoHeader copies those details and the feature set into fixed headers,
 * and uses the built-in version and build where the details give none.
 */
#include "upstream/client_info.h"

#include <mutex>

#include "utils/strings.h"
#include "wire/json.h"

#ifndef KYT_PRODUCT_VERSION
#define KYT_PRODUCT_VERSION ""
#endif
#ifndef KYT_PRODUCT_BUILD
#define KYT_PRODUCT_BUILD ""
#endif

namespace kyt::upstream {
namespace {

std::mutex& hookMutex() {
  static std::mutex mu;
  return mu;
}

// Access it only with hookMutex held, as the getter and setter below do.
SystemInfoHook& hookSlot() {
  static SystemInfoHook hook;
  return hook;
}

std::string hyphenate(std::string s) {
  for (char& c : s) {
    if (c == ' ') c = '-';
  }
  return s;
}

}  // namespace

// Returns a copy, so the hook runs outside the lock and may itself call SetClientSystemInfoHook
// without a deadlock.
SystemInfoHook ClientSystemInfoHook() {
  std::lock_guard lock(hookMutex());
  return hookSlot();
}

void SetClientSystemInfoHook(SystemInfoHook hook) {
  std::lock_guard lock(hookMutex());
  hookSlot() = std::move(hook);
}

Features GetFeatures(const RequestContext& ctx) { return ctx.features.value_or(Features{}); }

std::string Encode(const Features& features) { return EncodeBase64(features); }

const std::string& ProductVersion() {
  static const std::string v = KYT_PRODUCT_VERSION;
  return v;
}

const std::string& ProductBuild() {
  static const std::string v = KYT_PRODUCT_BUILD;
  return v;
}

// Pairs come out in key order, upper case before lower: PN = "my os" and build = "7" give
// "PN/my-os build/7". Spaces become hyphens because a space separates the pairs.
std::string XInfoHeader(const std::map<std::string, std::string>& info) {
  std::string out;
  for (const auto& [key, value] : info) {
    out += ' ';
    out += hyphenate(key);
    out += '/';
    out += hyphenate(value);
  }
  return out.empty() ? out : out.substr(1);
}

std::shared_ptr<const rpc::ClientPlugin> sysInfoHeader(const Features& features,
                                                       const ClientSystemInfo* info) {
  std::map<std::string, std::string> m;
  rpc::Header header;
  if (info != nullptr) {
    m["PN"] = info->PlatformName;
    m["PR"] = info->PlatformRelease;
    m["PA"] = info->PlatformArch;
    m["IP"] = info->IP;
    m["HN"] = info->Hostname;
    header.Set("Korvat-PlatformID", info->PlatformID);
  }
  // A product counts only with both name and version; with either one empty, the entry is "kyt"
  // with the built-in version.
  if (info != nullptr && !info->ProductName.empty() && !info->ProductVersion.empty()) {
    m[info->ProductName] = info->ProductVersion;
  } else {
    m["kyt"] = ProductVersion();
  }
  m["build"] = info != nullptr && !info->Build.empty() ? info->Build : ProductBuild();
  // Indexing creates the entry when there are no details, so PN is present in the header either
  // way.
  if (m["PN"].empty()) m["PN"] = "linux";
  header.Set("User-Agent", XInfoHeader(m));
  header.Set("Korvat-Features", Encode(features));
  return rpc::NewCustomHeaderVantorPlugin(std::move(header));
}

std::vector<rpc::ClientPluginPtr> DefaultVantorPlugins(const Features& features,
                                                       const ClientSystemInfo* info) {
  return {rpc::NewRequestIDVantorPlugin(), sysInfoHeader(features, info)};
}

}  // namespace kyt::upstream
