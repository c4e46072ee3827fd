/*
 * Turns command-line flags into an asset, opens the device connection an asset asks for, and
 * describes the device found there. ParseCLI builds just the configuration and contacts nothing.
 * Connect goes through OpenRuntime, which opens the session and ties a framework runtime to the
 * resource bindings, and then fills in the platform if the request brought none. The request's
 * asset is updated in place on the way, and the reply carries a copy of it.
 */
#include "junos/provider/service.h"

#include <string>

#include "junos/provider/plugin_binding.h"
#include "upstream/client.h"
#include "utils/panic.h"

namespace kyt::junos::provider {

namespace {

// A flag counts only when it carries text.
const std::string* flag(const std::map<std::string, std::unique_ptr<llx::Primitive>>& flags,
                        const char* name) {
  // A missing flag, a null one and an empty one all give nullptr. The pointer returned points into
  // the map, so it is good as long as the request is.
  auto it = flags.find(name);
  if (it == flags.end() || !it->second || it->second->Value.empty()) return nullptr;
  return &it->second->Value;
}

}  // namespace

Service::Service(std::unique_ptr<memoize::Memoizer> memoizer,
                 std::shared_ptr<const resources::Bindings> bindings)
    : plugin::Service(std::move(memoizer)), bindings_(std::move(bindings)) {}

plugin::Reply<pb::ParseCLIRes> Service::ParseCLI(pb::ParseCLIReq& req) {
  const auto& flags = req.Flags;
  auto conf = std::make_unique<pb::Config>();
  conf->Type = req.Connector;
  const std::string* hostname = flag(flags, "hostname");
  if (!hostname) return Fail("hostname is required");
  conf->Host = *hostname;
  const std::string* username = flag(flags, "username");
  if (!username) return Fail("username is required");
  const std::string* password = flag(flags, "password");
  const std::string* identity = flag(flags, "identity-file");
  // Since empty flags count as absent, an empty --password beside an --identity-file passes this
  // check and the key is used.
  if (password && identity) return Fail("specify either --password or --identity-file, not both");
  auto cred = std::make_unique<pb::Credential>();
  cred->User = *username;
  if (identity) {
    cred->Type = pb::CredentialType::private_key;
    cred->PrivateKeyPath = *identity;
  } else if (!password) {
    return Fail("password or identity-file is required");
  } else {
    cred->Type = pb::CredentialType::password;
    cred->Password = *password;
  }
  conf->Credentials.push_back(std::move(cred));
  if (const std::string* port = flag(flags, "port")) conf->Options["port"] = *port;
  auto res = std::make_unique<pb::ParseCLIRes>();
  res->Asset = std::make_unique<pb::Asset>();
  res->Asset->Connections.push_back(std::move(conf));
  return res;
}

Result<std::shared_ptr<DeviceConnection>> Service::OpenRuntime(
    pb::ConnectReq& req, const std::shared_ptr<plugin::ProviderCallback>& callback) {
  pb::Asset& asset = *req.Asset;
  if (asset.Connections.empty() || !asset.Connections[0]) {
    return Fail("no connection options for asset");
  }
  pb::Config& conf = *asset.Connections[0];
  // Copied to a local so that the factory holds its own reference to the bindings and does not
  // capture the service.
  auto bindings = bindings_;
  // `req`, `asset` and `conf` are captured by reference, so the factory must not be run after this
  // call has returned.
  plugin::RuntimeFactory factory = [&req, &asset, &conf, callback, bindings](
                                       uint32_t id) -> Result<std::shared_ptr<plugin::Runtime>> {
    KYT_ASSIGN_OR_RETURN(std::shared_ptr<DeviceConnection> conn,
                         DeviceConnection::Open(id, asset, conf));
    // Kept for the runtime; no operation of this provider sends a request with it.
    std::shared_ptr<upstream::UpstreamClient> client;
    if (req.Upstream && !req.Upstream->Incognito) {
      auto built = upstream::InitClient(*req.Upstream, {});
      if (!built) {
        // The device session is already open here, so it is closed before the error goes back.
        conn->Close();
        return Fail(built.error());
      }
      client = std::move(*built);
    }
    // `conf` is part of the request's asset, so the id also shows in the asset that Connect
    // returns. The connection cloned its configuration earlier, in Open, and does not see this
    // change.
    conf.Id = conn->ID();
    auto rt = std::make_shared<plugin::Runtime>();
    rt->Connection = conn;
    rt->Resources = std::make_shared<plugin::ResourceCache>();
    rt->Callback = callback;
    rt->HasRecording = req.HasRecording;
    rt->Upstream = std::move(client);
    // Comes after Callback and HasRecording are set, because the bound runtime copies both when it
    // is built.
    BindResources(rt, conn, bindings);
    return rt;
  };
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<plugin::Runtime> rt, AddRuntime(conf, factory));
  // The runtime holds its connection by the framework's interface; the callers here need the Junos
  // type back.
  auto conn = std::dynamic_pointer_cast<DeviceConnection>(rt->Connection);
  if (!conn) throw kyt::Panic("connection is not a Junos connection");
  return conn;
}

plugin::Reply<pb::ConnectRes> Service::Connect(pb::ConnectReq& req,
                                               std::shared_ptr<plugin::ProviderCallback> callback) {
  if (!req.Asset) return Fail("no connection data provided");
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<DeviceConnection> conn, OpenRuntime(req, callback));
  // A platform that came with the request is kept and detection is skipped. The connection cloned
  // the asset before detection ran, so a detected platform has to be handed to it separately.
  if (!req.Asset->Platform) {
    KYT_RETURN_IF_ERROR(detect(*req.Asset, *conn));
    conn->SetAssetPlatform(*req.Asset->Platform);
  }
  auto res = std::make_unique<pb::ConnectRes>();
  res->Id = conn->ID();
  res->Name = "junos";
  res->Asset = req.Asset->CloneVT();
  return res;
}

plugin::Reply<pb::ConnectRes> Service::MockConnect(pb::ConnectReq&,
                                                   std::shared_ptr<plugin::ProviderCallback>) {
  return Fail("mock connect not yet implemented");
}

Status detect(pb::Asset& asset, const DeviceConnection& conn) {
  return detectFrom(asset, conn.Conf(), conn.JunosDevice()->SystemInfo());
}

Status detectFrom(pb::Asset& asset, const pb::Config& conf, const SystemInformation* info) {
  // Checked before the first write, so the asset is unchanged on failure.
  if (info == nullptr) {
    return Fail("could not detect Junos asset platform: no system information available");
  }
  asset.Id = conf.Type;
  asset.Name = info->HostName.empty() ? conf.Host : info->HostName;
  auto platform = std::make_unique<pb::Platform>();
  platform->Name = "junos";
  platform->Family = {"junos"};
  platform->Kind = "network-device";
  platform->Title = "Juniper Junos OS";
  platform->Version = info->OSVersion;
  platform->Runtime = info->HardwareModel;
  asset.Platform = std::move(platform);
  std::string prefix = "//" + std::string(kPlatformIDAuthority) + "/runtime/junos/";
  // Replaces earlier ids. The first is built from the configured host, not the name the device
  // reports: host "sw1" gives an id ending in "hostname/sw1". A device with serial "AB12" gets a
  // second one ending in "serial/AB12"; without a serial there is just the first.
  asset.PlatformIds = {prefix + "hostname/" + conf.Host};
  if (!info->SerialNumber.empty())
    asset.PlatformIds.push_back(prefix + "serial/" + info->SerialNumber);
  return {};
}

}  // namespace kyt::junos::provider
