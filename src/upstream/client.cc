/*
 * Turns a connection's upstream settings into a client that sends requests with authentication and
 * descriptive headers. InitClient chooses the authentication plug-in from the credentials, appends
 * the default plug-ins, builds the HTTP client and hands all of it to UpstreamClient with a copy
 * of the settings. Do then collects the plug-ins' headers for the body and sends the request. A
 * failure to set up authentication or the proxy is returned as an error before a client exists.
 */
#include "upstream/client.h"

#include "http/url.h"
#include "logger/logger.h"
#include "rpc/guard.h"
#include "rpc/keys.h"

namespace kyt::upstream {

UpstreamClient::UpstreamClient(v1::UpstreamConfig settings,
                               std::vector<rpc::ClientPluginPtr> plugins,
                               std::shared_ptr<http::Client> httpClient)
    : v1::UpstreamConfig(std::move(settings)),
      plugins_(std::move(plugins)),
      http_client_(std::move(httpClient)) {}

Result<http::Response> UpstreamClient::Do(std::string method, std::string_view path,
                                          std::string body, http::Headers headers) const {
  // The plug-ins read the body, so this loop must run before the body is moved into the request.
  for (const auto& plugin : plugins_) {
    auto set = plugin->GetHeader(body);
    if (!set) continue;
    for (const auto& [name, values] : set->Entries()) {
      // Removed once per name and not per value, so several values from one plug-in survive while
      // earlier ones are replaced.
      headers.Remove(name);
      for (const auto& v : values) headers.Add(name, v);
    }
  }
  http::Request req;
  req.method = std::move(method);
  // Joined without a separator, so the slash between the two must come from the endpoint or the
  // path.
  req.url = GetApiEndpoint() + std::string(path);
  req.headers = std::move(headers);
  req.body = std::move(body);
  return http_client_->Do(req);
}

Result<rpc::ClientPluginPtr> NewServiceAccountVantorPlugin(
    const v1::ServiceAccountCredentials* creds) {
  if (creds == nullptr) return Fail("agent credentials must be set");
  // A token takes precedence: the private key is then not even parsed.
  if (!creds->Token.empty()) return rpc::statictoken::NewVantorPlugin(creds->Token);
  auto key = rpc::PrivateKeyFromBytes(creds->PrivateKey);
  if (!key) return Fail("cannot load retrieved key: " + key.error().Message());
  logger::Debug()
      .Str("kid", creds->Zrk)
      .Str("issuer", kTokenIssuer)
      .Msg("initialize client authentication");
  rpc::guard::ClientConfig cfg;
  cfg.Subject = creds->Zrk;
  cfg.Issuer = std::string(kTokenIssuer);
  cfg.Kid = creds->Zrk;
  cfg.PrivateKey = std::move(*key);
  return rpc::guard::NewVantorPlugin(std::move(cfg));
}

// With no proxy named, the option keeps its default.
Result<std::shared_ptr<http::Client>> httpClient(const v1::UpstreamConfig& settings) {
  http::ClientOptions options;
  if (!settings.ApiProxy.empty()) {
    // Refused here, this connect fails alone instead of the whole process.
    if (auto url = http::ParseUrl(settings.ApiProxy); !url) {
      return Fail(Error::Wrap(url.error(), "could not parse proxy URL"));
    }
    options.proxy = settings.ApiProxy;
  }
  return http::Client::New(std::move(options));
}

Result<std::shared_ptr<UpstreamClient>> InitClient(const v1::UpstreamConfig& settings,
                                                   const RequestContext& ctx) {
  auto auth = NewServiceAccountVantorPlugin(settings.Creds.get());
  if (!auth) return Fail(Error::Wrap(auth.error(), "could not initialize client authentication"));
  std::shared_ptr<const ClientSystemInfo> info;
  if (auto hook = ClientSystemInfoHook()) info = hook();
  // Authentication goes first, so in Do a default plug-in that sets the same header name would
  // replace its value.
  std::vector<rpc::ClientPluginPtr> plugins{std::move(*auth)};
  for (auto& p : DefaultVantorPlugins(GetFeatures(ctx), info.get()))
    plugins.push_back(std::move(p));
  KYT_ASSIGN_OR_RETURN(auto http, httpClient(settings));
  // The client owns a clone, so later changes to the caller's settings do not reach it.
  return std::make_shared<UpstreamClient>(std::move(*settings.CloneVT()), std::move(plugins),
                                          std::move(http));
}

}  // namespace kyt::upstream
