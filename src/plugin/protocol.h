// The two interfaces of the plug-in protocol: what a provider offers the host, and what the host
// offers back to a provider over the dialled-back connection.
#pragma once

#include <memory>
#include <optional>

#include "plugin/plugin.kyt.h"
#include "utils/error.h"

namespace kyt::plugin {

namespace pb = ::tarvoln::providers::v1;

// A reply may be absent (null) without an error.
template <class T>
using Reply = kyt::Result<std::unique_ptr<T>>;

// What the host offers back to a provider over the dialled-back connection.
class ProviderCallback {
 public:
  virtual ~ProviderCallback() = default;
  virtual kyt::Status Collect(const pb::DataRes& req) = 0;
  virtual Reply<pb::DataRes> GetData(const pb::DataReq& req) = 0;
  virtual Reply<pb::ResourceData> GetRecording(const pb::DataReq& req) = 0;
};

// What a provider offers to the host. Requests are the caller's; an implementation may change them
// (a connect writes the connection id into the request's asset).
class ProviderPlugin {
 public:
  virtual ~ProviderPlugin() = default;
  virtual Reply<pb::ConnectRes> Connect(pb::ConnectReq& req,
                                        std::shared_ptr<ProviderCallback> callback) = 0;
  virtual Reply<pb::DisconnectRes> Disconnect(pb::DisconnectReq& req) = 0;
  virtual Reply<pb::DataRes> GetData(pb::DataReq& req) = 0;
  virtual Reply<pb::HeartbeatRes> Heartbeat(pb::HeartbeatReq& req) = 0;
  virtual Reply<pb::ConnectRes> MockConnect(pb::ConnectReq& req,
                                            std::shared_ptr<ProviderCallback> callback) = 0;
  virtual Reply<pb::ParseCLIRes> ParseCLI(pb::ParseCLIReq& req) = 0;
  virtual Reply<pb::ShutdownRes> Shutdown(pb::ShutdownReq& req) = 0;
  virtual Reply<pb::StoreRes> StoreData(pb::StoreReq& req) = 0;

  // Answers a data request at once when that needs no waiting (a field already computed), so the
  // server may answer it on its own thread; nullopt sends the request on to GetData.
  virtual std::optional<Reply<pb::DataRes>> GetDataNow(pb::DataReq&) { return std::nullopt; }
};

}  // namespace kyt::plugin
