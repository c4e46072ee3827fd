// Our host against our test plug-in over real sockets: health, broker dial-back, standard I/O,
// controller shutdown, and refusal of peers without the right certificate.
#include "goplugin/client.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "goplugin/health.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/service.h"
#include "goplugin/testing.kyt.h"
#include "goplugin/testing/plugin_run.h"
#include "utils/test_slowdown.h"
#include "utils/testing/child_reports.h"

namespace kyt::goplugin {
namespace {

using namespace std::chrono_literals;
using kyt::test::Scaled;
using testing::EchoReply;
using testing::EchoRequest;

constexpr char kRoundtrip[] = "/kyt.goplugin.testing.Test/Roundtrip";

// What the plug-in's standard streams carried; a test waits for given text to arrive.
struct Collected {
  std::mutex mu;
  std::condition_variable arrived;
  std::string out, err;
  void Add(StdioData_Channel ch, std::string_view data) {
    {
      std::lock_guard lock(mu);
      (ch == StdioData_Channel::STDOUT ? out : err) += data;
    }
    arrived.notify_all();
  }
  // True once both texts have arrived, false when `limit` passed first.
  bool AwaitBoth(const std::string& o, const std::string& e, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return arrived.wait_for(lock, limit, [&] {
      return out.find(o) != std::string::npos && err.find(e) != std::string::npos;
    });
  }
};

ClientConfig BaseConfig(bool mtls) {
  ClientConfig cfg;
  cfg.path = kyt::goplugin::testing::PluginPath();
  cfg.autoMTLS = mtls;
  cfg.inheritEnv = false;
  cfg.env = kyt::testing::WithChildReports({});
  cfg.place.dir = ::testing::TempDir();
  cfg.startTimeout = Scaled(cfg.startTimeout);
  // The plug-in's log, shown with the test's output when something fails.
  cfg.onStderr = kyt::testing::ChildStderr("plugin");
  return cfg;
}

grpc::Status Roundtrip(Client& c, uint32_t id, const std::string& text, EchoReply* reply,
                       uint32_t waitMs = 0) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + Scaled(10s));
  EchoRequest req;
  req.BrokerId = id;
  req.Text = text;
  req.DialWaitMs = waitMs;
  return CallUnary(c.Channel().get(), kRoundtrip, &ctx, req, reply);
}

class HostAndPlugin : public ::testing::TestWithParam<bool> {};

TEST_P(HostAndPlugin, FullLife) {
  Collected io;
  ClientConfig cfg = BaseConfig(GetParam());
  cfg.onStdio = [&io](StdioData_Channel ch, std::string_view data) { io.Add(ch, data); };
  auto started = Client::Start(cfg);
  ASSERT_TRUE(started) << started.error().Message();
  Client& c = **started;
  EXPECT_EQ(c.Handshake().network, "unix");
  EXPECT_EQ(c.Tls() != nullptr, GetParam());
  ASSERT_TRUE(c.Ping(Scaled(5s))) << c.Ping(Scaled(5s)).error().Message();

  // The callback the plug-in dials back through the broker, which holds it while it serves it.
  auto callback = std::make_shared<MethodTable>();
  callback->AddUnary<EchoRequest, EchoReply>(
      "/kyt.goplugin.testing.Callback/Echo",
      [](grpc::ServerContext*, const EchoRequest& req, EchoReply* res) {
        res->Text = "host echo: " + req.Text;
        return grpc::Status::OK;
      });
  uint32_t id = c.GetBroker().NextId();
  ASSERT_TRUE(c.GetBroker().AcceptAndServe(id, {callback}));
  EchoReply reply;
  grpc::Status st = Roundtrip(c, id, "hi", &reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.Text, "plugin got: host echo: hi");

  // What the plug-in wrote to its standard streams after the handshake reaches the host.
  EXPECT_TRUE(io.AwaitBoth("stdout-marker:hi\n", "stderr-marker:hi\n", Scaled(10s)));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Kill(Scaled(2s)), 0);
  EXPECT_FALSE(c.Forced());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(2s));
}

// A burst of output many chunks long arrives whole and in order, stdout's lines before the
// marker that follows them.
TEST_P(HostAndPlugin, StdioBurstArrivesInOrder) {
  constexpr int kLines = 20000;  // 220 KB: hundreds of chunks
  Collected io;
  ClientConfig cfg = BaseConfig(GetParam());
  cfg.env.push_back("KYT_TESTPLUGIN_BURST=" + std::to_string(kLines));
  cfg.onStdio = [&io](StdioData_Channel ch, std::string_view data) { io.Add(ch, data); };
  auto started = Client::Start(cfg);
  ASSERT_TRUE(started) << started.error().Message();
  Client& c = **started;
  auto callback = std::make_shared<MethodTable>();
  callback->AddUnary<EchoRequest, EchoReply>(
      "/kyt.goplugin.testing.Callback/Echo",
      [](grpc::ServerContext*, const EchoRequest& req, EchoReply* res) {
        res->Text = req.Text;
        return grpc::Status::OK;
      });
  uint32_t id = c.GetBroker().NextId();
  ASSERT_TRUE(c.GetBroker().AcceptAndServe(id, {callback}));
  EchoReply reply;
  grpc::Status st = Roundtrip(c, id, "burst", &reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ASSERT_TRUE(io.AwaitBoth("stdout-marker:burst\n", "stderr-marker:burst\n", Scaled(10s)));
  std::string want;
  for (int i = 0; i < kLines; ++i) want += fmt::format("line-{:06}\n", i);
  want += "stdout-marker:burst\n";
  {
    std::lock_guard lock(io.mu);
    EXPECT_TRUE(io.out == want) << io.out.size() << " bytes, " << want.size() << " expected";
  }
  EXPECT_EQ(c.Kill(Scaled(2s)), 0);
}

TEST_P(HostAndPlugin, UnservedCallbackFailsWithTheBrokersError) {
  auto started = Client::Start(BaseConfig(GetParam()));
  ASSERT_TRUE(started) << started.error().Message();
  EchoReply reply;
  auto t0 = std::chrono::steady_clock::now();
  grpc::Status st = Roundtrip(**started, 4242, "x", &reply, 300);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_NE(st.error_message().find("timeout waiting for connection info"), std::string::npos)
      << st.error_message();
  // The broker's own 300 ms is what is under test; the rest is room for a slow build.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms + Scaled(2700ms));
  EXPECT_EQ((*started)->Kill(Scaled(2s)), 0);
}

// Broker ids announced for the same set of services share one server and socket; another set gets
// its own. Every id reaches the service it was announced for.
TEST_P(HostAndPlugin, SharedAndSeparateCallbacksEachReachTheirOwnService) {
  ClientConfig cfg = BaseConfig(GetParam());
  cfg.place.dir = ::testing::TempDir() + "/shared-callbacks-" + std::to_string(getpid());
  std::filesystem::create_directories(cfg.place.dir);
  auto sockets = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(cfg.place.dir)) n += e.is_socket();
    return n;
  };
  auto started = Client::Start(cfg);
  ASSERT_TRUE(started) << started.error().Message();
  Client& c = **started;
  auto echo = [](const std::string& who) {
    auto table = std::make_shared<MethodTable>();
    table->AddUnary<EchoRequest, EchoReply>(
        "/kyt.goplugin.testing.Callback/Echo",
        [who](grpc::ServerContext*, const EchoRequest& req, EchoReply* res) {
          res->Text = who + ": " + req.Text;
          return grpc::Status::OK;
        });
    return table;
  };
  auto a = echo("a"), b = echo("b");
  int before = sockets();
  struct Case {
    std::shared_ptr<MethodTable> service;
    const char* reply;
    int newSockets;
  };
  for (const Case& k : {Case{a, "plugin got: a: x", 1}, Case{a, "plugin got: a: x", 1},
                        Case{b, "plugin got: b: x", 2}, Case{a, "plugin got: a: x", 2}}) {
    uint32_t id = c.GetBroker().NextId();
    ASSERT_TRUE(c.GetBroker().AcceptAndServe(id, {k.service}));
    EchoReply reply;
    grpc::Status st = Roundtrip(c, id, "x", &reply);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(reply.Text, k.reply) << "id " << id;
    EXPECT_EQ(sockets() - before, k.newSockets) << "id " << id;
  }
  EXPECT_EQ(c.Kill(Scaled(2s)), 0);
  EXPECT_EQ(sockets(), 0);
  std::filesystem::remove_all(cfg.place.dir);
}

// The plug-in waits only a moment after the broker's stream ends for the shutdown request, so a
// host whose callback servers are slow to stop (each still answering a call, up to its grace)
// must ask for the shutdown before it stops them: the plug-in then ends cleanly, with 0.
TEST_P(HostAndPlugin, SlowCallbackServersDoNotDelayTheShutdown) {
  auto started = Client::Start(BaseConfig(GetParam()));
  ASSERT_TRUE(started) << started.error().Message();
  Client& c = **started;
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  auto held = [&] {
    auto table = std::make_shared<MethodTable>();
    table->AddUnary<EchoRequest, EchoReply>(
        "/kyt.goplugin.testing.Callback/Echo",
        [&](grpc::ServerContext* ctx, const EchoRequest&, EchoReply*) {
          ++inside;
          const auto limit = std::chrono::steady_clock::now() + Scaled(10s);
          while (!release && !ctx->IsCancelled() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
          }
          return grpc::Status::OK;
        });
    return table;
  };
  // Three servers, three calls held in them: stopping them one after another takes their grace
  // three times over.
  std::vector<std::thread> calls;
  std::shared_ptr<grpc::Channel> channel = c.Channel();
  for (int i = 0; i < 3; ++i) {
    uint32_t id = c.GetBroker().NextId();
    ASSERT_TRUE(c.GetBroker().AcceptAndServe(id, {held()}));
    calls.emplace_back([channel, id] {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + Scaled(10s));
      EchoRequest req;
      req.BrokerId = id;
      req.Text = "held";
      EchoReply reply;
      (void)CallUnary(channel.get(), kRoundtrip, &ctx, req, &reply);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + Scaled(10s);
  while (inside < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(inside, 3);
  EXPECT_EQ(c.Kill(Scaled(5s)), 0);
  release = true;
  for (auto& t : calls) t.join();
}

INSTANTIATE_TEST_SUITE_P(Tls, HostAndPlugin, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MutualTls" : "Plain"; });

TEST(HostAndPluginHealth, OnlyThePluginServiceIsKnown) {
  auto started = Client::Start(BaseConfig(false));
  ASSERT_TRUE(started) << started.error().Message();
  for (auto [name, code] :
       {std::pair{"plugin", grpc::StatusCode::OK}, std::pair{"", grpc::StatusCode::OK},
        std::pair{"other", grpc::StatusCode::NOT_FOUND}}) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + Scaled(5s));
    HealthCheckRequest req;
    req.Service = name;
    HealthCheckResponse res;
    grpc::Status st = CallUnary((*started)->Channel().get(), kHealthCheckPath, &ctx, req, &res);
    EXPECT_EQ(st.error_code(), code) << name;
    if (st.ok()) {
      EXPECT_EQ(res.Status, HealthCheckResponse_ServingStatus::SERVING);
    }
  }
}

TEST(HostAndPluginTls, PeersWithoutTheAnnouncedCertificateAreRefused) {
  auto started = Client::Start(BaseConfig(true));
  ASSERT_TRUE(started) << started.error().Message();
  Client& c = **started;
  auto stranger = GenerateCertificate();
  ASSERT_TRUE(stranger);
  TlsConfig wrongClient{*stranger, c.Tls()->peerPem};  // right server, unknown client cert
  struct Case {
    const char* name;
    const TlsConfig* tls;
  };
  for (const Case& k : {Case{"plain", nullptr}, Case{"unknown client certificate", &wrongClient}}) {
    auto channel = DialPeer("unix", c.Handshake().address, k.tls);
    ASSERT_TRUE(channel);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(3));
    HealthCheckRequest req;
    req.Service = "plugin";
    HealthCheckResponse res;
    grpc::Status st = CallUnary((*channel).get(), kHealthCheckPath, &ctx, req, &res);
    EXPECT_FALSE(st.ok()) << k.name;
  }
  // A server whose certificate is not the announced one is not trusted by the client end.
  TlsConfig wrongServer{c.Tls()->own, stranger->certPem};
  auto channel = DialPeer("unix", c.Handshake().address, &wrongServer);
  ASSERT_TRUE(channel);
  EXPECT_FALSE(WaitConnected(**channel, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(c.Ping(Scaled(5s)));
  EXPECT_EQ(c.Kill(Scaled(2s)), 0);
}

TEST(HostStart, BoundedWaitForTheHandshake) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"never answers", "/bin/sleep", {"30"}, "timeout while waiting for plugin to start"},
      {"exits at once", "/bin/false", {}, "plugin exited before we could connect"},
      {"prints nonsense", "/bin/echo", {"hello"}, "unrecognized remote plugin message"},
      {"not there", "/nonexistent/plugin", {}, "could not start"},
  };
  for (const auto& k : cases) {
    ClientConfig cfg = BaseConfig(false);
    cfg.path = k.path;
    cfg.args = k.args;
    cfg.startTimeout = std::chrono::milliseconds(500);
    auto t0 = std::chrono::steady_clock::now();
    auto started = Client::Start(cfg);
    ASSERT_FALSE(started) << k.name;
    EXPECT_NE(started.error().Message().find(k.want), std::string::npos)
        << k.name << ": " << started.error().Message();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, cfg.startTimeout + Scaled(2500ms)) << k.name;
  }
}

TEST(HostStart, WrongCookieIsReportedFromStderr) {
  ClientConfig cfg = BaseConfig(false);
  cfg.handshake.cookieValue = "wrong";
  std::mutex mu;
  std::string err;
  cfg.onStderr = kyt::testing::ChildStderr("plugin", [&](std::string_view line) {
    std::lock_guard lock(mu);
    err += std::string(line) + "\n";
  });
  auto started = Client::Start(cfg);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().Message().find("exit status 1"), std::string::npos)
      << started.error().Message();
}

}  // namespace
}  // namespace kyt::goplugin
