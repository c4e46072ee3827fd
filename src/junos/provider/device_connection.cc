/*
 * Turns an asset and its connection configuration into the options of a NETCONF connection, opens
 * it, and keeps the session beside copies of both messages. Open runs OptionsOf, then hands the
 * new session to the constructor. The configuration copy stays as it was taken, while the asset's
 * platform can be replaced later, so its getter and setter share a mutex and pass clones in and
 * out.
 */
#include "junos/provider/device_connection.h"

#include "logger/logger.h"

namespace kyt::junos::provider {

ConnectionOptions OptionsOf(uint32_t id, const pb::Asset& asset, const pb::Config& conf) {
  ConnectionOptions o;
  o.id = id;
  if (!asset.Connections.empty() && asset.Connections[0]) {
    o.parent_id = asset.Connections[0]->ParentConnectionId;
  }
  o.host = conf.Host;
  o.options = conf.Options;
  // An absent first credential means no usable credential at all.
  if (!conf.Credentials.empty() && conf.Credentials[0]) {
    for (const auto& c : conf.Credentials) {
      LoginCredential l;
      if (c) {
        auto type = static_cast<int>(c->Type);
        // Types 1 and 2 are cast as they are; another number, say 7, becomes kUnset.
        l.type = type == 1 || type == 2 ? static_cast<LoginCredential::Type>(type)
                                        : LoginCredential::Type::kUnset;
        l.user = c->User;
        l.secret = c->Secret;
        l.password = c->Password;
        l.private_key = c->PrivateKey;
        l.private_key_path = c->PrivateKeyPath;
      }
      // A null entry after the first still adds a blank credential, so positions here match those
      // in the configuration.
      o.credentials.push_back(std::move(l));
    }
  }
  o.log = [](LogLevel level, const std::string& message) {
    if (level == LogLevel::kWarn) {
      logger::Warn().Msg(message);
    } else {
      logger::Debug().Msg(message);
    }
  };
  return o;
}

Result<std::shared_ptr<DeviceConnection>> DeviceConnection::Open(uint32_t id,
                                                                 const pb::Asset& asset,
                                                                 const pb::Config& conf) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<JunosConnection> conn,
                       NewJunosConnection(OptionsOf(id, asset, conf)));
  return std::make_shared<DeviceConnection>(std::move(conn), asset, conf);
}

DeviceConnection::DeviceConnection(std::shared_ptr<JunosConnection> conn, const pb::Asset& asset,
                                   const pb::Config& conf)
    : conn_(std::move(conn)), conf_(conf.CloneVT()), asset_(asset.CloneVT()) {}

std::unique_ptr<pb::Platform> DeviceConnection::AssetPlatform() const {
  std::lock_guard lock(mu_);
  if (!asset_ || !asset_->Platform) return nullptr;
  return asset_->Platform->CloneVT();
}

void DeviceConnection::SetAssetPlatform(const pb::Platform& platform) {
  std::lock_guard lock(mu_);
  asset_->Platform = platform.CloneVT();
}

}  // namespace kyt::junos::provider
