// The connection object of one runtime of this provider: the NETCONF connection to the device,
// the configuration and asset it was opened for, as the framework, detect and the collectors
// see it.
#pragma once

#include <memory>
#include <mutex>

#include "inventory/inventory.kyt.h"
#include "junos/connection/junos_connection.h"
#include "plugin/connection.h"

namespace kyt::junos::provider {

namespace pb = ::tarvoln::providers::v1;

class DeviceConnection final : public plugin::Connection, public plugin::Closer {
 public:
  // Opens the NETCONF session with the configuration's first credential and fetches the system
  // information; errors come back as the connection gives them.
  static Result<std::shared_ptr<DeviceConnection>> Open(uint32_t id, const pb::Asset& asset,
                                                        const pb::Config& conf);
  // Over an open session, for callers that made it themselves.
  DeviceConnection(std::shared_ptr<JunosConnection> conn, const pb::Asset& asset,
                   const pb::Config& conf);

  uint32_t ID() const override { return conn_->ID(); }
  uint32_t ParentID() const override { return conn_->ParentID(); }
  void Close() override { conn_->Close(); }

  std::shared_ptr<Device> JunosDevice() const { return conn_; }
  // A copy of the asset's platform; null while it has none.
  std::unique_ptr<pb::Platform> AssetPlatform() const;

  const pb::Config& Conf() const { return *conf_; }
  // Keeps the platform that Connect detected for the asset, so the package URL sees it.
  void SetAssetPlatform(const pb::Platform& platform);

 private:
  std::shared_ptr<JunosConnection> conn_;
  std::unique_ptr<pb::Config> conf_;
  mutable std::mutex mu_;
  std::unique_ptr<pb::Asset> asset_;
};

// What a connection configuration asks of the NETCONF connection; log lines go to the
// process-wide logger.
ConnectionOptions OptionsOf(uint32_t id, const pb::Asset& asset, const pb::Config& conf);

}  // namespace kyt::junos::provider
