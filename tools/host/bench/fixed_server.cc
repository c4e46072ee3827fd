/*
 * Runs a gRPC server in a child process that answers each call with the same prepared bytes, and
 * gives the parent clients connected to it. The parent makes a directory for the socket, starts
 * its own binary again with the socket path and the reply in hexadecimal, and dials until the
 * child takes the connection. The child decodes the reply once, then a completion queue drives one
 * object per call, which arms its successor, answers and deletes itself. The directory must exist
 * before the child listens and is removed only after the child is killed.
 */
#include "tools/host/bench/fixed_server.h"

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "goplugin/unix_socket.h"
#include "plugin/grpc_adapter.h"

namespace kyt::bench {
namespace {

// The loop variable is unsigned so that a byte above 0x7f is not formatted as a negative number:
// 0xff gives "ff". The digits are lowercase, the only letters bytesOf takes back.
std::string hexOf(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Reverses hexOf: "0aff" gives the bytes 0*16+10 = 10 and 15*16+15 = 255. Uppercase digits are
// refused, and an empty text gives an empty reply.
Result<std::string> bytesOf(const std::string& hex) {
  // With an even length, hex[i + 1] below stays inside the text.
  if (hex.size() % 2 != 0) return Fail("odd number of hexadecimal digits");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return Fail("not a hexadecimal digit");
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// GetData as raw bytes, served on a completion queue.
class FixedService final : public grpc::Service {
 public:
  FixedService() {
    // The service owns the method object from here on. It gets no handler because calls are taken
    // from the completion queue; being the first method added, it has index 0, which MarkMethodRaw
    // and RequestAsyncUnary use.
    AddMethod(new grpc::internal::RpcServiceMethod(plugin::method::kGetData,
                                                   grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
    MarkMethodRaw(0);
  }
  void Request(grpc::ServerContext* ctx, grpc::ByteBuffer* req,
               grpc::ServerAsyncResponseWriter<grpc::ByteBuffer>* answer,
               grpc::ServerCompletionQueue* cq, void* tag) {
    // The same queue is given for the call's arrival and for its later events, so a thread waiting
    // on that one queue sees both.
    RequestAsyncUnary(0, ctx, req, answer, cq, cq, tag);
  }
};

// One call on the async API, as a provider answering from a cache serves it: asked for, then
// answered with the prepared reply on the queue's thread that took it.
class FixedCall {
 public:
  // Arms itself for the next incoming call with its own address as the tag. It must be made with
  // new, since Proceed deletes it.
  FixedCall(FixedService& service, grpc::ServerCompletionQueue& cq, const grpc::ByteBuffer& reply)
      : service_(service), cq_(cq), reply_(reply) {
    service_.Request(&ctx_, &request_, &answer_, &cq_, this);
  }
  void Proceed(bool ok) {
    // An object sees at most two events: the arrival of its call, then the end of Finish. It is
    // deleted on the second, or on the first if that comes with ok false.
    if (!ok || answered_) return delete this;
    // The successor is armed before this call is answered, so that another call can be taken while
    // this reply is still going out.
    new FixedCall(service_, cq_, reply_);
    // Set before Finish, whose completion brings the same tag back and must find the flag set.
    // Nothing may touch the object after Finish, as that event deletes it.
    answered_ = true;
    answer_.Finish(reply_, grpc::Status::OK, this);
  }

 private:
  // The service and the queue are only referred to, so they must outlive the calls.
  FixedService& service_;
  grpc::ServerCompletionQueue& cq_;
  grpc::ByteBuffer reply_;  // shares the prepared slice
  grpc::ServerContext ctx_;
  grpc::ByteBuffer request_;
  // Declared after ctx_, whose address it takes, so that it is destroyed first.
  grpc::ServerAsyncResponseWriter<grpc::ByteBuffer> answer_{&ctx_};
  bool answered_ = false;
};

}  // namespace

Result<std::unique_ptr<FixedReplyServer>> FixedReplyServer::Start(const std::string& self,
                                                                  std::string_view reply) {
  // The process id keeps benchmarks running side by side out of each other's directories.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kyt-bench-fixed-{}", getpid());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail("cannot make " + dir.string() + ": " + ec.message());
  auto socket = (dir / "s").string();
  // The reply goes as hexadecimal because a program argument cannot hold a zero byte. The order of
  // switch, socket and reply is the one main reads them in.
  KYT_ASSIGN_OR_RETURN(goplugin::ChildProcess child,
                       goplugin::ChildProcess::Spawn(
                           self, {std::string(kServeFixedReply), socket, hexOf(reply)}, {}));
  // From here the object owns the child and the directory, so a failed probe below cleans up both
  // through the destructor.
  std::unique_ptr<FixedReplyServer> server(new FixedReplyServer(std::move(child), dir.string()));
  // It takes calls once its socket answers.
  KYT_ASSIGN_OR_RETURN(auto probe, server->Dial());
  (void)probe;
  return server;
}

FixedReplyServer::~FixedReplyServer() {
  // The child is killed and waited for before its directory goes, so that it cannot still be using
  // the socket there.
  child_.Kill();
  (void)child_.Wait(std::chrono::seconds(5));
  std::error_code ec;
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::filesystem::remove_all(dir_, ec);
}

Result<std::shared_ptr<grpc::Channel>> FixedReplyServer::DialChannel() {
  auto socket = dir_ + "/s";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The socket appears once the server listens.
  while (!std::filesystem::exists(socket)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return Fail("the fixed-reply server did not start");
    }
    // A zero wait only asks whether the child has ended, so a failed start is reported at once and
    // not after the ten seconds.
    if (child_.Wait(std::chrono::milliseconds(0))) return Fail("the fixed-reply server ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel,
                       goplugin::DialPeer("unix", socket, nullptr));
  // The socket's file alone does not prove that a connection succeeds, so the channel gets up to
  // five seconds to connect.
  KYT_RETURN_IF_ERROR(goplugin::WaitConnected(*channel, std::chrono::seconds(5)));
  return channel;
}

Result<std::shared_ptr<plugin::ProviderPlugin>> FixedReplyServer::Dial() {
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel, DialChannel());
  return plugin::ProviderPluginImpl{}.GRPCClient(plugin::BrokerOps{}, std::move(channel));
}

int ServeFixedReply(const std::string& socket, const std::string& hex) {
  // Ends with the benchmark, however that ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto reply = bytesOf(hex);
  if (!reply) {
    std::fprintf(stderr, "fixed-reply server: %s\n", reply.error().Message().c_str());
    return 2;
  }
  // The slice copies the bytes once; copies of the buffer made from it share them by reference
  // count, so a call does not copy the reply's text.
  grpc::Slice slice(reply->data(), reply->size());
  grpc::ByteBuffer prepared(&slice, 1);
  FixedService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  // The queue has to be added before BuildAndStart, and calls can be requested only after it.
  auto cq = builder.AddCompletionQueue();
  auto server = builder.BuildAndStart();
  if (!server) {
    std::fprintf(stderr, "fixed-reply server: cannot listen on %s\n", socket.c_str());
    return 2;
  }
  // One thread on one queue, as the provider's cached answers have; a second one measured no
  // cheaper per call here, and in the provider it cost twice the CPU per call.
  constexpr int kThreads = 1;
  // One armed call per thread starts the chain; each then arms its own successor.
  for (int i = 0; i < kThreads; ++i) new FixedCall(service, *cq, prepared);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      void* tag = nullptr;
      bool ok = false;
      while (cq->Next(&tag, &ok)) static_cast<FixedCall*>(tag)->Proceed(ok);
    });
  }
  // Killed by the benchmark; the threads never end before that.
  for (auto& t : threads) t.join();
  return 0;
}

}  // namespace kyt::bench
