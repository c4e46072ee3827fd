// The client of the platform service that a connection's upstream settings describe: a copy of
// the settings, the request plug-ins (authentication, request id, client description) and an HTTP
// client with the service's time-outs and proxy.
//
//   auto client = upstream::InitClient(settings, {});
//   auto res = (*client)->Do("POST", "/v1/things", body);  // every plug-in's headers, in order
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "rpc/client_plugin.h"
#include "upstream/client_info.h"
#include "upstream/upstream.kyt.h"
#include "utils/error.h"

namespace kyt::upstream {

namespace v1 = ::korvat::kyt::upstream::v1;

// The issuer of the tokens a service account signs.
inline constexpr std::string_view kTokenIssuer = "korvat/ams";

// The settings' operations (getters, Hash) are the client's own.
class UpstreamClient : public v1::UpstreamConfig {
 public:
  UpstreamClient(v1::UpstreamConfig settings, std::vector<rpc::ClientPluginPtr> plugins,
                 std::shared_ptr<http::Client> httpClient);

  const std::vector<rpc::ClientPluginPtr>& Plugins() const { return plugins_; }
  const std::shared_ptr<http::Client>& HttpClient() const { return http_client_; }

  // One request to the API endpoint followed by `path`. The caller's headers come first; then
  // each plug-in's set for the body, in plug-in order, a later one replacing a name it repeats.
  Result<http::Response> Do(std::string method, std::string_view path, std::string body = "",
                            http::Headers headers = {}) const;

 private:
  std::vector<rpc::ClientPluginPtr> plugins_;
  std::shared_ptr<http::Client> http_client_;
};

// The authentication plug-in of the credentials: their bearer token as it is, else requests
// signed with their private key.
Result<rpc::ClientPluginPtr> NewServiceAccountVantorPlugin(
    const v1::ServiceAccountCredentials* creds);

// The HTTP client for the settings' proxy; none named: the environment's. A proxy URL that does
// not parse fails.
Result<std::shared_ptr<http::Client>> httpClient(const v1::UpstreamConfig& settings);

Result<std::shared_ptr<UpstreamClient>> InitClient(const v1::UpstreamConfig& settings,
                                                   const RequestContext& ctx);

}  // namespace kyt::upstream
