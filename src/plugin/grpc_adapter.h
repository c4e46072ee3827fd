// The plug-in protocol over gRPC: the provider's side serves ProviderPlugin and dials the host's
// ProviderCallback back through the broker; the host's side drives a provider and serves its
// callback. Records travel through our codec; no generated gRPC code is involved.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/support/status.h>

#include "goplugin/service.h"
#include "plugin/protocol.h"
#include "plugin/worker_pool.h"
#include "utils/error.h"

namespace kyt::plugin {

inline constexpr char kProviderPluginName[] = "tarvoln.providers.v1.ProviderPlugin";
inline constexpr char kProviderCallbackName[] = "tarvoln.providers.v1.ProviderCallback";

// Full method paths, in the services' description order.
namespace method {
inline constexpr char kHeartbeat[] = "/tarvoln.providers.v1.ProviderPlugin/Heartbeat";
inline constexpr char kParseCLI[] = "/tarvoln.providers.v1.ProviderPlugin/ParseCLI";
inline constexpr char kConnect[] = "/tarvoln.providers.v1.ProviderPlugin/Connect";
inline constexpr char kDisconnect[] = "/tarvoln.providers.v1.ProviderPlugin/Disconnect";
inline constexpr char kMockConnect[] = "/tarvoln.providers.v1.ProviderPlugin/MockConnect";
inline constexpr char kShutdown[] = "/tarvoln.providers.v1.ProviderPlugin/Shutdown";
inline constexpr char kGetData[] = "/tarvoln.providers.v1.ProviderPlugin/GetData";
inline constexpr char kStoreData[] = "/tarvoln.providers.v1.ProviderPlugin/StoreData";
inline constexpr char kCollect[] = "/tarvoln.providers.v1.ProviderCallback/Collect";
inline constexpr char kGetRecording[] = "/tarvoln.providers.v1.ProviderCallback/GetRecording";
inline constexpr char kCallbackGetData[] = "/tarvoln.providers.v1.ProviderCallback/GetData";
}  // namespace method

// Limit of every call the adapters make; nothing waits without one.
inline constexpr std::chrono::minutes kCallTimeout{10};

// An error that carries a gRPC status code. Errors of any other kind travel as code 2 (unknown).
class StatusError final : public kyt::ErrorNode {
 public:
  StatusError(grpc::StatusCode code, std::string message)
      : code_(code), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  grpc::StatusCode Code() const { return code_; }

 private:
  grpc::StatusCode code_;
  std::string message_;
};
kyt::Error NewStatusError(grpc::StatusCode code, std::string message);
grpc::Status ToStatus(const kyt::Error& err);
// A failed call as the caller sees it: "rpc error: code = <Name> desc = <message>".
kyt::Error FromStatus(const grpc::Status& status);

// What the adapters need of the plug-in framework's connection broker.
struct BrokerOps {
  std::function<uint32_t()> NextId;
  // Serves the services under the id and announces them; the broker holds them while it serves.
  std::function<kyt::Status(uint32_t, std::vector<std::shared_ptr<grpc::Service>>)> AcceptAndServe;
  // Waits (bounded) for the other side's announcement of the id and dials it.
  std::function<kyt::Result<std::shared_ptr<grpc::Channel>>(uint32_t)> Dial;
  // AcceptAndServe done at once when it would not wait (the services are served already); null
  // when it would. May be unset: AcceptAndServe then does it all.
  std::function<std::optional<kyt::Status>(uint32_t, std::vector<std::shared_ptr<grpc::Service>>)>
      AnnounceServed;
};
template <class B>
BrokerOps BrokerOpsOf(B& broker) {
  using Services = std::vector<std::shared_ptr<grpc::Service>>;
  BrokerOps ops{
      [&broker] { return broker.NextId(); },
      [&broker](uint32_t id, Services s) { return broker.AcceptAndServe(id, std::move(s)); },
      [&broker](uint32_t id) { return broker.Dial(id); },
      {}};
  if constexpr (requires(uint32_t id, Services s) { broker.AnnounceServed(id, std::move(s)); }) {
    ops.AnnounceServed = [&broker](uint32_t id, Services s) {
      return broker.AnnounceServed(id, std::move(s));
    };
  }
  return ops;
}

// Answers every method with status 12 and "method <Name> not implemented".
class UnimplementedProviderPlugin : public ProviderPlugin {
 public:
  Reply<pb::ConnectRes> Connect(pb::ConnectReq&, std::shared_ptr<ProviderCallback>) override;
  Reply<pb::DisconnectRes> Disconnect(pb::DisconnectReq&) override;
  Reply<pb::DataRes> GetData(pb::DataReq&) override;
  Reply<pb::HeartbeatRes> Heartbeat(pb::HeartbeatReq&) override;
  Reply<pb::ConnectRes> MockConnect(pb::ConnectReq&, std::shared_ptr<ProviderCallback>) override;
  Reply<pb::ParseCLIRes> ParseCLI(pb::ParseCLIReq&) override;
  Reply<pb::ShutdownRes> Shutdown(pb::ShutdownReq&) override;
  Reply<pb::StoreRes> StoreData(pb::StoreReq&) override;
};

// Provider's side: serves ProviderPlugin on the server's call queues and forwards every call to
// the implementation. A field already computed, a heartbeat or a command line is answered on the
// queue's thread that took the call; the others run on the worker pool, connects apart from the
// calls, and the data requests of one connection in its lane. When the host gives up on a call
// (deadline or cancel) the call is answered at once and its token is cancelled; the work behind it
// ends on its own. A throw inside the implementation is logged and answered with status 13; the
// process goes on serving.
class GRPCServer : public goplugin::MethodTable {
 public:
  // Without a pool the server makes its own.
  GRPCServer(std::shared_ptr<ProviderPlugin> impl, BrokerOps broker,
             std::shared_ptr<WorkerPool> pool = nullptr);
  std::shared_ptr<ProviderPlugin> Impl;

 private:
  BrokerOps broker_;
  std::shared_ptr<WorkerPool> pool_;
};

// Provider's side of the host's callback, over the dialled-back connection.
class GRPCProviderCallbackClient final : public ProviderCallback {
 public:
  explicit GRPCProviderCallbackClient(std::shared_ptr<grpc::Channel> channel)
      : channel_(std::move(channel)) {}
  kyt::Status Collect(const pb::DataRes& req) override;
  Reply<pb::DataRes> GetData(const pb::DataReq& req) override;
  Reply<pb::ResourceData> GetRecording(const pb::DataReq& req) override;

 private:
  std::shared_ptr<grpc::Channel> channel_;
};

// Host's side: serves the host's ProviderCallback implementation.
class GRPCProviderCallbackServer : public goplugin::MethodTable {
 public:
  explicit GRPCProviderCallbackServer(std::shared_ptr<ProviderCallback> impl);
  std::shared_ptr<ProviderCallback> Impl;
};

// Host's side: ProviderPlugin over the connection to a provider process. Connect and MockConnect
// first serve the given callback under a new broker id and send that id along. Every connect with
// the same callback object shares one callback service, and so the broker's one server for it.
class GRPCClient final : public ProviderPlugin {
 public:
  GRPCClient(BrokerOps broker, std::shared_ptr<grpc::Channel> channel);
  ~GRPCClient() override;

  Reply<pb::ConnectRes> Connect(pb::ConnectReq& req,
                                std::shared_ptr<ProviderCallback> callback) override;
  Reply<pb::DisconnectRes> Disconnect(pb::DisconnectReq& req) override;
  Reply<pb::DataRes> GetData(pb::DataReq& req) override;
  Reply<pb::HeartbeatRes> Heartbeat(pb::HeartbeatReq& req) override;
  Reply<pb::ConnectRes> MockConnect(pb::ConnectReq& req,
                                    std::shared_ptr<ProviderCallback> callback) override;
  Reply<pb::ParseCLIRes> ParseCLI(pb::ParseCLIReq& req) override;
  Reply<pb::ShutdownRes> Shutdown(pb::ShutdownReq& req) override;
  Reply<pb::StoreRes> StoreData(pb::StoreReq& req) override;

 private:
  void ServeCallback(pb::ConnectReq& req, std::shared_ptr<ProviderCallback> callback);

  BrokerOps broker_;
  std::shared_ptr<grpc::Channel> channel_;
  struct Announcement {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  // Each holds its callback, so the key stays valid; the broker holds them too while it serves
  // them, so this client may go before the broker closes.
  std::map<const ProviderCallback*, std::shared_ptr<GRPCProviderCallbackServer>> callbacks_;
  std::vector<Announcement> serving_;
};

// The plug-in record of the gRPC protocol.
struct ProviderPluginImpl {
  std::shared_ptr<ProviderPlugin> Impl;
  // The service to put on the plug-in's gRPC server; calls that wait run on `pool`.
  std::unique_ptr<grpc::Service> GRPCServer(BrokerOps broker,
                                            std::shared_ptr<WorkerPool> pool = nullptr) const;
  std::shared_ptr<ProviderPlugin> GRPCClient(BrokerOps broker,
                                             std::shared_ptr<grpc::Channel> channel) const;
};

}  // namespace kyt::plugin
