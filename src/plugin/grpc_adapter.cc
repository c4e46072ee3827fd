#include "plugin/grpc_adapter.h"

#include <execinfo.h>

#include <exception>
#include <optional>

#include <grpcpp/client_context.h>
#include <grpcpp/server_context.h>

#include "logger/logger.h"
#include "plugin/sanitize.h"
#include "rpc/code.h"
#include "utils/cancel.h"
#include "utils/strings.h"

namespace kyt::plugin {

namespace {

// gRPC numbers its codes as the in-house library does; past the known ones, "Unknown".
std::string CodeName(grpc::StatusCode code) {
  auto c = static_cast<uint32_t>(code);
  return c < rpc::kCodeCount ? rpc::String(static_cast<rpc::Code>(c)) : "Unknown";
}

std::string StackText() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  free(symbols);
  return out;
}

grpc::Status Recovered(const char* name, const std::string& what) {
  logger::Error()
      .Str("method", name)
      .Str("panic", what)
      .Str("stack", StackText())
      .Msg("recovered panic in provider");
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      fmt::format("panic in provider {}: {}", name, what));
}

// The boundary: nothing thrown inside a handler reaches the call queue or a worker.
template <class F>
grpc::Status Guard(const char* name, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return Recovered(name, e.what());
  } catch (...) {
    return Recovered(name, "unknown panic");
  }
}

template <class Res>
void SanitizeReply(Res&) {}
void SanitizeReply(pb::DataRes& res) { SanitizeFieldError(res.Error); }

// The status of an implementation's answer; a present reply is moved into `out`.
template <class Res>
grpc::Status Answer(Reply<Res> got, Res& out) {
  if (!got) return ToStatus(got.error());
  if (*got) {
    SanitizeReply(**got);
    out = std::move(**got);
  }
  return grpc::Status::OK;
}

// One unary method of the host's callback service, on the synchronous API: the call gets the
// request that gRPC decoded for it, and a present reply is moved into gRPC's reply record.
template <class Req, class Res, class Call>
void Bind(goplugin::MethodTable& table, const char* path, const char* name, Call call) {
  table.AddUnary<Req, Res>(path, [name, call](grpc::ServerContext*, const Req& req, Res* out) {
    // gRPC made this request object for this call alone; the implementation may change it.
    return Guard(name, [&] { return Answer(call(const_cast<Req&>(req)), *out); });
  });
}

// Answers on the call queue's thread; for work that never waits.
template <class Req, class Res, class Call>
void RunHere(const char* name, Req& req, goplugin::UnaryAnswer<Res> answer, const Call& call) {
  Res reply;
  grpc::Status st = Guard(name, [&] { return Answer(call(req), reply); });
  answer.Finish(st, std::move(reply));
}

// Where a call waits for its worker: a connect with the others to its address, a call of one
// connection in that connection's lane, anything else with the calls.
struct WaitsWith {
  const std::string* connectAddress = nullptr;
  std::optional<uint32_t> lane;
};

// Runs the work on the pool, with the call's token as the worker thread's current one.
template <class Req, class Res, class Call>
void RunPooled(WorkerPool& pool, const char* name, Req& req, goplugin::UnaryAnswer<Res> answer,
               Call call, WaitsWith where = {}) {
  // The call may end before the work does: the work owns the request from here on.
  auto owned = std::make_shared<Req>(std::move(req));
  auto held = std::make_shared<goplugin::UnaryAnswer<Res>>(std::move(answer));
  auto work = [held, owned, name, call = std::move(call)] {
    // The host gave up while the call waited its turn: the queue answers it.
    if (held->Token().Cancelled()) return;
    Res reply;
    grpc::Status st;
    {
      kyt::ScopedCancelToken current(&held->Token());
      st = Guard(name, [&] { return Answer(call(*owned), reply); });
    }
    // A connect's device work ran at a lower priority; its answer goes out at the usual one.
    WorkerPool::EndLowPriority();
    // Dropped when the call was answered meanwhile.
    held->Finish(st, std::move(reply));
  };
  // `held` keeps the token while the pool registers with it.
  kyt::Status queued =
      where.connectAddress ? pool.SubmitConnect(*where.connectAddress, std::move(work))
      : where.lane         ? pool.SubmitInLane(*where.lane, std::move(work), &held->Token())
                           : pool.Submit(std::move(work));
  if (!queued) held->Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, queued.error().Message()));
}

template <class Req, class Res, class Call>
void BindHere(goplugin::MethodTable& table, const char* path, const char* name, Call call) {
  table.AddAsyncUnary<Req, Res>(path, [name, call](Req& req, goplugin::UnaryAnswer<Res> answer) {
    RunHere(name, req, std::move(answer), call);
  });
}

template <class Req, class Res, class Call>
void BindPooled(goplugin::MethodTable& table, std::shared_ptr<WorkerPool> pool, const char* path,
                const char* name, Call call) {
  table.AddAsyncUnary<Req, Res>(
      path, [pool = std::move(pool), name, call](Req& req, goplugin::UnaryAnswer<Res> answer) {
        RunPooled(*pool, name, req, std::move(answer), call);
      });
}

// Connects of the same device share its address's limit: the host and port of the asset's
// first connection, as given.
std::string ConnectAddress(const pb::ConnectReq& req) {
  if (!req.Asset || req.Asset->Connections.empty() || !req.Asset->Connections[0]) return "";
  const pb::Config& conf = *req.Asset->Connections[0];
  std::string port = conf.Port != 0 ? std::to_string(conf.Port) : "";
  if (auto it = conf.Options.find("port"); port.empty() && it != conf.Options.end()) {
    port = it->second;
  }
  return conf.Host + '\n' + port;
}

template <class Call>
void BindConnect(goplugin::MethodTable& table, std::shared_ptr<WorkerPool> pool, const char* path,
                 const char* name, Call call) {
  table.AddAsyncUnary<pb::ConnectReq, pb::ConnectRes>(
      path, [pool = std::move(pool), name, call](pb::ConnectReq& req,
                                                 goplugin::UnaryAnswer<pb::ConnectRes> answer) {
        std::string address = ConnectAddress(req);
        RunPooled(*pool, name, req, std::move(answer), call,
                  {.connectAddress = &address, .lane = {}});
      });
}

std::unique_ptr<grpc::ClientContext> CallContext() {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + kCallTimeout);
  return ctx;
}

template <class Req, class Res>
Reply<Res> Call(const std::shared_ptr<grpc::Channel>& channel, const char* path, const Req& req) {
  auto res = std::make_unique<Res>();
  auto ctx = CallContext();
  grpc::Status st = goplugin::CallUnary<Req, Res>(channel.get(), path, ctx.get(), req, res.get());
  if (!st.ok()) return kyt::Fail(FromStatus(st));
  return res;
}

kyt::Error Unimplemented(const char* name) {
  return NewStatusError(grpc::StatusCode::UNIMPLEMENTED,
                        fmt::format("method {} not implemented", name));
}

}  // namespace

kyt::Error NewStatusError(grpc::StatusCode code, std::string message) {
  return kyt::Error(std::make_shared<StatusError>(code, std::move(message)));
}

grpc::Status ToStatus(const kyt::Error& err) {
  const StatusError* se = err.As<StatusError>();
  return grpc::Status(se ? se->Code() : grpc::StatusCode::UNKNOWN, err.Message());
}

kyt::Error FromStatus(const grpc::Status& status) {
  return NewStatusError(status.error_code(),
                        fmt::format("rpc error: code = {} desc = {}", CodeName(status.error_code()),
                                    status.error_message()));
}

// ---- unimplemented ------------------------------------------------------------------------------

Reply<pb::ConnectRes> UnimplementedProviderPlugin::Connect(pb::ConnectReq&,
                                                           std::shared_ptr<ProviderCallback>) {
  return kyt::Fail(Unimplemented("Connect"));
}
Reply<pb::DisconnectRes> UnimplementedProviderPlugin::Disconnect(pb::DisconnectReq&) {
  return kyt::Fail(Unimplemented("Disconnect"));
}
Reply<pb::DataRes> UnimplementedProviderPlugin::GetData(pb::DataReq&) {
  return kyt::Fail(Unimplemented("GetData"));
}
Reply<pb::HeartbeatRes> UnimplementedProviderPlugin::Heartbeat(pb::HeartbeatReq&) {
  return kyt::Fail(Unimplemented("Heartbeat"));
}
Reply<pb::ConnectRes> UnimplementedProviderPlugin::MockConnect(pb::ConnectReq&,
                                                               std::shared_ptr<ProviderCallback>) {
  return kyt::Fail(Unimplemented("MockConnect"));
}
Reply<pb::ParseCLIRes> UnimplementedProviderPlugin::ParseCLI(pb::ParseCLIReq&) {
  return kyt::Fail(Unimplemented("ParseCLI"));
}
Reply<pb::ShutdownRes> UnimplementedProviderPlugin::Shutdown(pb::ShutdownReq&) {
  return kyt::Fail(Unimplemented("Shutdown"));
}
Reply<pb::StoreRes> UnimplementedProviderPlugin::StoreData(pb::StoreReq&) {
  return kyt::Fail(Unimplemented("StoreData"));
}

// ---- provider's side ----------------------------------------------------------------------------

GRPCServer::GRPCServer(std::shared_ptr<ProviderPlugin> impl, BrokerOps broker,
                       std::shared_ptr<WorkerPool> pool)
    : Impl(std::move(impl)), broker_(std::move(broker)), pool_(std::move(pool)) {
  if (!pool_) pool_ = std::make_shared<WorkerPool>();
  // The work may outlive this server: it holds the implementation and the broker itself.
  std::shared_ptr<ProviderPlugin> p = Impl;
  auto connect = [p, broker = broker_](bool mock) {
    return [p, broker, mock](pb::ConnectReq& req) -> Reply<pb::ConnectRes> {
      if (!broker.Dial) return kyt::Fail("no connection broker");
      KYT_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel, broker.Dial(req.CallbackServer));
      // The device's dial and key exchange give way to the calls.
      WorkerPool::LowerPriority();
      auto callback = std::make_shared<GRPCProviderCallbackClient>(std::move(channel));
      return mock ? p->MockConnect(req, std::move(callback)) : p->Connect(req, std::move(callback));
    };
  };
  BindHere<pb::HeartbeatReq, pb::HeartbeatRes>(
      *this, method::kHeartbeat, "Heartbeat", [p](pb::HeartbeatReq& r) { return p->Heartbeat(r); });
  BindHere<pb::ParseCLIReq, pb::ParseCLIRes>(*this, method::kParseCLI, "ParseCLI",
                                             [p](pb::ParseCLIReq& r) { return p->ParseCLI(r); });
  BindConnect(*this, pool_, method::kConnect, "Connect", connect(false));
  BindPooled<pb::DisconnectReq, pb::DisconnectRes>(
      *this, pool_, method::kDisconnect, "Disconnect",
      [p](pb::DisconnectReq& r) { return p->Disconnect(r); });
  BindConnect(*this, pool_, method::kMockConnect, "MockConnect", connect(true));
  BindPooled<pb::ShutdownReq, pb::ShutdownRes>(*this, pool_, method::kShutdown, "Shutdown",
                                               [p](pb::ShutdownReq& r) { return p->Shutdown(r); });
  // A field already computed is answered at once, on the thread that took the call (the answer
  // queue's, when the server has one); anything else may wait and goes to the pool.
  AddAsyncUnary<pb::DataReq, pb::DataRes>(
      method::kGetData,
      [p, pool = pool_](pb::DataReq& req, goplugin::UnaryAnswer<pb::DataRes> answer) {
        std::optional<Reply<pb::DataRes>> now;
        grpc::Status st = Guard("GetData", [&] {
          now = p->GetDataNow(req);
          return grpc::Status::OK;
        });
        if (!st.ok() || now) {
          pb::DataRes reply;
          if (st.ok()) st = Answer(std::move(*now), reply);
          answer.Finish(st, std::move(reply));
          return;
        }
        // Its connection's device answers one request at a time: a few of its calls hold
        // workers, the others wait in its lane without one.
        uint32_t lane = req.Connection;
        RunPooled(*pool, "GetData", req, std::move(answer),
                  [p](pb::DataReq& r) { return p->GetData(r); },
                  {.connectAddress = nullptr, .lane = lane});
      },
      goplugin::Queues::kAnswer);
  BindPooled<pb::StoreReq, pb::StoreRes>(*this, pool_, method::kStoreData, "StoreData",
                                         [p](pb::StoreReq& r) { return p->StoreData(r); });
}

kyt::Status GRPCProviderCallbackClient::Collect(const pb::DataRes& req) {
  KYT_RETURN_IF_ERROR(Call<pb::DataRes, pb::CollectRes>(channel_, method::kCollect, req));
  return {};
}

Reply<pb::DataRes> GRPCProviderCallbackClient::GetData(const pb::DataReq& req) {
  auto res = Call<pb::DataReq, pb::DataRes>(channel_, method::kCallbackGetData, req);
  if (res && *res) SanitizeReply(**res);
  return res;
}

Reply<pb::ResourceData> GRPCProviderCallbackClient::GetRecording(const pb::DataReq& req) {
  return Call<pb::DataReq, pb::ResourceData>(channel_, method::kGetRecording, req);
}

// ---- host's side --------------------------------------------------------------------------------

GRPCProviderCallbackServer::GRPCProviderCallbackServer(std::shared_ptr<ProviderCallback> impl)
    : Impl(std::move(impl)) {
  ProviderCallback* cb = Impl.get();
  Bind<pb::DataRes, pb::CollectRes>(*this, method::kCollect, "Collect",
                                    [cb](pb::DataRes& r) -> Reply<pb::CollectRes> {
                                      KYT_RETURN_IF_ERROR(cb->Collect(r));
                                      return std::make_unique<pb::CollectRes>();
                                    });
  Bind<pb::DataReq, pb::ResourceData>(*this, method::kGetRecording, "GetRecording",
                                      [cb](pb::DataReq& r) { return cb->GetRecording(r); });
  Bind<pb::DataReq, pb::DataRes>(*this, method::kCallbackGetData, "GetData",
                                 [cb](pb::DataReq& r) { return cb->GetData(r); });
}

GRPCClient::GRPCClient(BrokerOps broker, std::shared_ptr<grpc::Channel> channel)
    : broker_(std::move(broker)), channel_(std::move(channel)) {}

GRPCClient::~GRPCClient() {
  // Each announcement waits a bounded time for its dial.
  for (auto& a : serving_) a.thread.join();
}

namespace {

// Either way a callback comes to be served, its failure is only logged: the connect goes on, and
// the provider's dial reports it.
void ReportUnserved(uint32_t id, const Status& served) {
  if (!served) {
    logger::Error().Err(served.error()).Uint("id", id).Msg("could not serve the provider callback");
  }
}

}  // namespace

void GRPCClient::ServeCallback(pb::ConnectReq& req, std::shared_ptr<ProviderCallback> callback) {
  uint32_t id = broker_.NextId();
  req.CallbackServer = id;
  std::shared_ptr<grpc::Service> svc;
  std::vector<Announcement> ended;
  {
    std::lock_guard lock(mu_);
    auto& server = callbacks_[callback.get()];
    if (!server) server = std::make_shared<GRPCProviderCallbackServer>(std::move(callback));
    svc = server;
    // Announcements that ended are joined as connects go on, so a long run keeps few threads.
    for (auto it = serving_.begin(); it != serving_.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = serving_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& a : ended) a.thread.join();
  // Once the callback is served, announcing it again waits for nothing: done here, without a
  // thread start and a hand-over per connect.
  if (broker_.AnnounceServed) {
    if (auto announced = broker_.AnnounceServed(id, {svc})) {
      ReportUnserved(id, *announced);
      return;
    }
  }
  // Started outside the lock: connects at once do not queue behind each other's thread start. The
  // request goes out at once; the provider's dial waits on the broker for this announcement.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread announce([accept = broker_.AcceptAndServe, id, svc = std::move(svc), done] {
    ReportUnserved(id, accept(id, {svc}));
    *done = true;
  });
  std::lock_guard lock(mu_);
  serving_.push_back({std::move(announce), std::move(done)});
}

Reply<pb::ConnectRes> GRPCClient::Connect(pb::ConnectReq& req,
                                          std::shared_ptr<ProviderCallback> callback) {
  ServeCallback(req, std::move(callback));
  return Call<pb::ConnectReq, pb::ConnectRes>(channel_, method::kConnect, req);
}
Reply<pb::ConnectRes> GRPCClient::MockConnect(pb::ConnectReq& req,
                                              std::shared_ptr<ProviderCallback> callback) {
  ServeCallback(req, std::move(callback));
  return Call<pb::ConnectReq, pb::ConnectRes>(channel_, method::kMockConnect, req);
}
Reply<pb::DisconnectRes> GRPCClient::Disconnect(pb::DisconnectReq& req) {
  return Call<pb::DisconnectReq, pb::DisconnectRes>(channel_, method::kDisconnect, req);
}
Reply<pb::DataRes> GRPCClient::GetData(pb::DataReq& req) {
  return Call<pb::DataReq, pb::DataRes>(channel_, method::kGetData, req);
}
Reply<pb::HeartbeatRes> GRPCClient::Heartbeat(pb::HeartbeatReq& req) {
  return Call<pb::HeartbeatReq, pb::HeartbeatRes>(channel_, method::kHeartbeat, req);
}
Reply<pb::ParseCLIRes> GRPCClient::ParseCLI(pb::ParseCLIReq& req) {
  return Call<pb::ParseCLIReq, pb::ParseCLIRes>(channel_, method::kParseCLI, req);
}
Reply<pb::ShutdownRes> GRPCClient::Shutdown(pb::ShutdownReq& req) {
  return Call<pb::ShutdownReq, pb::ShutdownRes>(channel_, method::kShutdown, req);
}
Reply<pb::StoreRes> GRPCClient::StoreData(pb::StoreReq& req) {
  return Call<pb::StoreReq, pb::StoreRes>(channel_, method::kStoreData, req);
}

std::unique_ptr<grpc::Service> ProviderPluginImpl::GRPCServer(
    BrokerOps broker, std::shared_ptr<WorkerPool> pool) const {
  return std::make_unique<::kyt::plugin::GRPCServer>(Impl, std::move(broker), std::move(pool));
}

std::shared_ptr<ProviderPlugin> ProviderPluginImpl::GRPCClient(
    BrokerOps broker, std::shared_ptr<grpc::Channel> channel) const {
  return std::make_shared<::kyt::plugin::GRPCClient>(std::move(broker), std::move(channel));
}

}  // namespace kyt::plugin
