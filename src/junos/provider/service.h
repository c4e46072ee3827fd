// The Junos provider service: the framework's service plus ParseCLI, Connect and MockConnect.
#pragma once

#include <memory>
#include <string_view>

#include "junos/provider/device_connection.h"
#include "junos/resources/collector_table.h"
#include "plugin/service.h"

namespace kyt::junos::provider {

// Names the namespace of the platform ids this provider writes ("//<authority>/runtime/junos/...").
inline constexpr std::string_view kPlatformIDAuthority = "platformid.api.korvat.io";

class Service final : public plugin::Service {
 public:
  explicit Service(
      std::unique_ptr<memoize::Memoizer> memoizer,
      std::shared_ptr<const resources::Bindings> bindings = resources::JunosBindings());

  plugin::Reply<pb::ParseCLIRes> ParseCLI(plugin::pb::ParseCLIReq& req) override;
  plugin::Reply<plugin::pb::ConnectRes> Connect(
      plugin::pb::ConnectReq& req, std::shared_ptr<plugin::ProviderCallback> callback) override;
  plugin::Reply<plugin::pb::ConnectRes> MockConnect(
      plugin::pb::ConnectReq& req, std::shared_ptr<plugin::ProviderCallback> callback) override;

 private:
  Result<std::shared_ptr<DeviceConnection>> OpenRuntime(
      plugin::pb::ConnectReq& req, const std::shared_ptr<plugin::ProviderCallback>& callback);

  std::shared_ptr<const resources::Bindings> bindings_;
};

// Describes the asset as the Junos device behind the connection.
Status detect(pb::Asset& asset, const DeviceConnection& conn);
// The same from the parts detect reads, for callers without a live connection.
Status detectFrom(pb::Asset& asset, const pb::Config& conf, const SystemInformation* info);

}  // namespace kyt::junos::provider
