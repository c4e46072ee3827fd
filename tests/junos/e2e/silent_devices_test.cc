// Many devices that never answer, through the provider binary: waiting for a reply holds no worker
// thread, so every connected device can have a request in flight and the others still get theirs.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include "goplugin/codec.h"
#include "junos/e2e/testing/answers.h"
#include "junos/e2e/testing/provider.h"
#include "junos/testing/devsim_fixture.h"
#include "plugin/grpc_adapter.h"
#include "tools/host/provider_host.h"

namespace kyt::host {
namespace {

using kyt::testing::Devsim;
using namespace std::chrono_literals;

std::map<std::string, std::string> FlagsOf(const Devsim& sim) {
  return {{"hostname", "127.0.0.1"},
          {"username", Devsim::kUser},
          {"password", Devsim::kPassword},
          {"port", sim.port_text()}};
}

std::map<std::string, std::string> OptionsOf(const Devsim& sim) {
  return {{"known-hosts-file", sim.known_hosts_file()},
          {"global-known-hosts-file", ""},
          // Far past the test: the silent devices' reads end when the provider is shut down.
          {"reply-idle-timeout", "10m"}};
}

// The requests a simulator's --log-requests file holds that contain `what`.
int Logged(const std::string& file, std::string_view what) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) break;
    if (std::string_view(all).substr(at, end - at).find(what) != std::string_view::npos) ++n;
    at = end + 1;
  }
  return n;
}

int ThreadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Data requests sent at once and answered whenever they are, on one completion queue.
class CallsInFlight {
 public:
  explicit CallsInFlight(std::shared_ptr<grpc::Channel> channel) : stub_(std::move(channel)) {}
  ~CallsInFlight() {
    for (auto& c : calls_) c->ctx.TryCancel();
    cq_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq_.Next(&tag, &ok)) {
    }
  }

  void Send(const pb::DataReq& req) {
    grpc::ByteBuffer body;
    ASSERT_TRUE(goplugin::EncodeRecord(req, &body).ok());
    auto c = std::make_unique<Call>();
    c->rpc = stub_.PrepareUnaryCall(&c->ctx, plugin::method::kGetData, body, &cq_);
    c->rpc->StartCall();
    c->rpc->Finish(&c->reply, &c->status, c.get());
    calls_.push_back(std::move(c));
  }
  // How many have been answered, after waiting up to `limit` for all of them.
  size_t AwaitAnswers(std::chrono::milliseconds limit) {
    auto until = std::chrono::system_clock::now() + limit;
    while (answered_ < calls_.size()) {
      void* tag = nullptr;
      bool ok = false;
      if (cq_.AsyncNext(&tag, &ok, until) != grpc::CompletionQueue::GOT_EVENT) break;
      ++answered_;
    }
    return answered_;
  }
  size_t Answered() { return AwaitAnswers(0ms); }

 private:
  struct Call {
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> rpc;
    grpc::ByteBuffer reply;
    grpc::Status status;
  };
  grpc::GenericStub stub_;
  grpc::CompletionQueue cq_;
  std::vector<std::unique_ptr<Call>> calls_;
  size_t answered_ = 0;
};

// 1,000 connections each with a read its device never answers: every one of those requests
// reaches its device at once, a healthy connection's read that asks its device still answers
// within 2 s, and the provider keeps below 200 threads.
TEST(SilentDevices, AThousandUnansweredReadsLeaveTheOthersTheirAnswers) {
  constexpr int kSilent = 1000;
  constexpr int kSims = 4;  // each serves a share, so that none needs more than 1,024 files
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // The provider raises its soft limit to this; each connection holds two descriptors.
  if (files.rlim_max < 2 * kSilent + 256)
    GTEST_SKIP() << "open files limited to " << files.rlim_max;

  std::vector<std::unique_ptr<Devsim>> silent;
  std::vector<std::string> logs;
  for (int i = 0; i < kSims; ++i) {
    logs.push_back(::testing::TempDir() + "/silent-requests-" + std::to_string(i));
    std::filesystem::remove(logs.back());
    kyt::testing::DevsimOptions o;
    o.args = {"--fault", "hang", "--log-requests", logs.back()};
    auto sim = Devsim::Start(o);
    ASSERT_TRUE(sim) << sim.error().Message();
    silent.push_back(std::move(*sim));
  }
  auto healthySim = Devsim::Start();
  ASSERT_TRUE(healthySim) << healthySim.error().Message();
  auto launched = testing::LaunchProvider();
  ASSERT_TRUE(launched) << launched.error().Message();
  ProviderHost& host = **launched;

  auto healthyConnected = host.Connect(FlagsOf(**healthySim), OptionsOf(**healthySim));
  ASSERT_TRUE(healthyConnected) << healthyConnected.error().Message();
  const uint32_t healthy = (*healthyConnected)->Id;
  ASSERT_TRUE(host.Get(healthy, "junos"));

  // Connected in parallel, as a host does with an inventory.
  std::vector<uint32_t> conns(kSilent, 0);
  std::vector<std::string> errors(kSilent);
  std::atomic<int> next{0};
  std::vector<std::thread> connecting;
  for (int t = 0; t < 32; ++t) {
    connecting.emplace_back([&] {
      for (int i = next++; i < kSilent; i = next++) {
        const Devsim& sim = *silent[static_cast<size_t>(i % kSims)];
        auto res = host.Connect(FlagsOf(sim), OptionsOf(sim));
        if (!res) {
          errors[i] = res.error().Message();
          continue;
        }
        if (host.Get((*res)->Id, "junos")) conns[i] = (*res)->Id;
      }
    });
  }
  for (auto& t : connecting) t.join();
  for (int i = 0; i < kSilent; ++i) ASSERT_NE(conns[i], 0u) << "device " << i << ": " << errors[i];

  auto channel = host.DialChannel();
  ASSERT_TRUE(channel) << channel.error().Message();
  auto reads = std::make_unique<CallsInFlight>(*channel);
  for (uint32_t conn : conns) {
    pb::DataReq req;
    req.Connection = conn;
    req.Resource = "junos";
    req.ResourceId = "junos";
    req.Field = "interfaces";
    reads->Send(req);
  }
  auto asked = [&] {
    int n = 0;
    for (const auto& log : logs) n += Logged(log, "get-interface-information");
    return n;
  };
  const auto arrivedBy = std::chrono::steady_clock::now() + test::Scaled(30s);
  while (asked() < kSilent && std::chrono::steady_clock::now() < arrivedBy) {
    std::this_thread::sleep_for(20ms);
  }
  // Every silent device holds a request of its own, far more than the provider has workers.
  ASSERT_EQ(asked(), kSilent);
  EXPECT_EQ(reads->Answered(), 0u);

  auto start = std::chrono::steady_clock::now();
  auto interfaces = testing::FieldValue(host, healthy, "junos", "junos", "interfaces");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(testing::ResourceIds(interfaces), ::testing::Contains("junos.interface/lo0"));
  EXPECT_LT(took, test::Scaled(2s));
  const int threads = ThreadsOf(host.Pid());
  EXPECT_LT(threads, 200);
  RecordProperty(
      "healthy_read_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("provider_threads", threads);

  // Disconnecting ends the reads still waiting at once.
  std::vector<std::thread> disconnecting;
  for (int t = 0; t < 8; ++t) {
    disconnecting.emplace_back([&, t] {
      for (int i = t; i < kSilent; i += 8) (void)host.Disconnect(conns[i]);
    });
  }
  for (auto& t : disconnecting) t.join();
  EXPECT_EQ(reads->AwaitAnswers(test::Scaled(10s)), static_cast<size_t>(kSilent));
  reads.reset();
  EXPECT_EQ(host.Close(), 0);
}

}  // namespace
}  // namespace kyt::host
