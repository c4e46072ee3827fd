// The test provider as a real child process behind the plug-in process layer: the host's side of
// the adapter drives it, its callback is dialled back through the real broker, and the heartbeat
// watchdog ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "goplugin/client.h"
#include "goplugin/handshake.h"
#include "goplugin/process.h"
#include "goplugin/server.h"
#include "goplugin/testing/plugin_run.h"
#include "plugin/grpc_adapter.h"
#include "plugin/testing/fixture.h"
#include "types/primitive.h"
#include "utils/test_slowdown.h"
#include "utils/testing/child_reports.h"

namespace kyt::plugin {
namespace {

using namespace std::chrono_literals;
using test::Scaled;

// The lines the provider logs, gathered from its standard error as they come.
struct Log {
  std::mutex mu;
  std::string text;
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu);
      text.append(line).append("\n");
    };
  }
  std::string Text() {
    std::lock_guard lock(mu);
    return text;
  }
};

// The test provider's start, its standard error shown with the test's output and handed to
// `also`.
goplugin::ClientConfig ProviderConfig(std::function<void(std::string_view)> also = {}) {
  goplugin::ClientConfig cfg;
  cfg.path = TESTPROVIDER_PATH;
  cfg.startTimeout = Scaled(cfg.startTimeout);
  cfg.onStderr = kyt::testing::ChildStderr("testprovider", std::move(also));
  return cfg;
}

std::unique_ptr<goplugin::Client> Launch(bool mtls, Log* log = nullptr) {
  goplugin::ClientConfig cfg = ProviderConfig(log != nullptr ? log->Sink() : nullptr);
  cfg.autoMTLS = mtls;
  if (log != nullptr) cfg.args = {"--log-level", "info"};
  auto c = goplugin::Client::Start(std::move(cfg));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Message());
  return c ? std::move(*c) : nullptr;
}

// Threads of process `pid` whose name starts with `prefix`.
int ThreadsNamed(pid_t pid, std::string_view prefix) {
  int n = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++n;
  }
  return n;
}

class ProcessTest : public ::testing::TestWithParam<bool> {};

TEST_P(ProcessTest, ConnectCallbackDataAndShutdown) {
  auto proc = Launch(GetParam());
  ASSERT_TRUE(proc);
  ASSERT_TRUE(proc->Ping().has_value());
  ProviderPluginImpl record;
  auto host = record.GRPCClient(BrokerOpsOf(proc->GetBroker()), proc->Channel());

  auto recording = std::make_shared<testing::RecordingCallback>();
  auto rec = std::make_shared<pb::ResourceData>();
  rec->Name = "test.item";
  rec->Id = "r";
  rec->Fields["id"] = std::make_unique<llx::Result>();
  rec->Fields["id"]->Data = types::StringPrimitive("r");
  rec->Fields["size"] = std::make_unique<llx::Result>();
  rec->Fields["size"]->Data = types::IntPrimitive(12);
  recording->records[CacheKey("test.item", "r")] = rec;

  pb::ConnectReq req;
  req.HasRecording = true;
  req.Asset = std::make_unique<pb::Asset>();
  req.Asset->Connections.push_back(std::make_unique<pb::Config>());
  auto conn = host->Connect(req, recording);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_EQ((*conn)->Id, 1u);

  // Read from the host's recording through the dialled-back callback.
  pb::DataReq field;
  field.Connection = 1;
  field.Resource = "test.item";
  field.ResourceId = "r";
  field.Field = "size";
  auto got = host->GetData(field);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ((*got)->GetData().Value, types::IntPrimitive(12)->Value);
  // Every method of the provider's server is served on its call queue: gRPC runs no threads of
  // its synchronous server there, which would take the transport's events from the queue.
  EXPECT_EQ(ThreadsNamed(proc->Pid(), "grpcpp_sync"), 0);

  pb::ConnectReq mreq;
  auto mock = host->MockConnect(mreq, recording);
  ASSERT_FALSE(mock.has_value());
  EXPECT_EQ(mock.error().Message(),
            "rpc error: code = Unknown desc = mock connect not yet implemented");

  pb::ShutdownReq sd;
  ASSERT_TRUE(host->Shutdown(sd).has_value());
  ASSERT_TRUE(proc->Ping().has_value());  // the service's shutdown leaves the process running
  // The host's callback services must outlive the broker that serves them: kill (which closes
  // the broker) before they go with the host.
  EXPECT_EQ(proc->Kill(Scaled(2s)), 0);
  EXPECT_FALSE(proc->Forced());
  host.reset();
}

INSTANTIATE_TEST_SUITE_P(Tls, ProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MutualTLS" : "Plain"; });

void Heartbeat(ProviderPlugin& host, std::chrono::nanoseconds interval) {
  pb::HeartbeatReq hb;
  hb.Interval = static_cast<uint64_t>(interval.count());
  auto r = host.Heartbeat(hb);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
}

// Every way the process ends takes its socket file with it, and says why in one line of its log.
TEST(ProcessEnd, EveryWayOutTakesTheSocketFileAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(goplugin::Client&, ProviderPlugin&)> end;
    int status;
    std::string line;  // the line's message and fields
  };
  std::vector<Case> cases = {
      {"the host stops heartbeating",
       [](goplugin::Client&, ProviderPlugin& host) { Heartbeat(host, 100ms); }, 4,
       "no heartbeat from the host within its interval: the provider ends interval=100 status=4"},
      {"termination signal", [](goplugin::Client& c, ProviderPlugin&) { ::kill(c.Pid(), SIGTERM); },
       128 + SIGTERM, "the provider ends on a signal signal=SIGTERM"},
      {"hang-up signal", [](goplugin::Client& c, ProviderPlugin&) { ::kill(c.Pid(), SIGHUP); },
       128 + SIGHUP, "the provider ends on a signal signal=SIGHUP"},
      {"the host's broker stream ends",
       [](goplugin::Client& c, ProviderPlugin&) { c.GetBroker().Close(); }, 3,
       "the host's broker stream ended (the host closed it or went away): the provider stops "
       "status=3"},
      {"the host's controller", [](goplugin::Client& c, ProviderPlugin&) { (void)c.Kill(); }, 0,
       "the host asked the provider to stop"},
      {"an abort", [](goplugin::Client& c, ProviderPlugin&) { ::kill(c.Pid(), SIGABRT); },
       128 + SIGABRT, "the provider ends on a fatal signal signal=SIGABRT"},
      {"an exception nothing caught",
       [](goplugin::Client&, ProviderPlugin& host) {
         pb::ParseCLIReq req;
         req.Connector = "terminate";
         (void)host.ParseCLI(req);
       },
       128 + SIGABRT,
       "the provider ends: std::terminate was called error=\"thrown on the test's request\""},
  };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer keeps the crash signals to itself, and reports them in its own words.
  cases.push_back({"a crash",
                   [](goplugin::Client& c, ProviderPlugin&) { ::kill(c.Pid(), SIGSEGV); },
                   128 + SIGSEGV, "the provider ends on a fatal signal signal=SIGSEGV"});
#endif
  // The crashes leave no core file behind.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  core.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    auto proc = Launch(false, &log);
    ASSERT_TRUE(proc);
    const std::string socket = proc->Handshake().address;
    ASSERT_TRUE(std::filesystem::exists(socket));
    ProviderPluginImpl record;
    auto host = record.GRPCClient(BrokerOpsOf(proc->GetBroker()), proc->Channel());
    c.end(*proc, *host);
    EXPECT_EQ(proc->Exited(Scaled(5s)), c.status);
    EXPECT_FALSE(proc->Forced());
    EXPECT_FALSE(std::filesystem::exists(socket));
    // The reader has the whole log once the process is gone.
    proc->Kill();
    std::string text = log.Text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// How the provider's start ends when it cannot serve, and what its log says.
TEST(ProcessStart, OptionsAndListenerFailures) {
  goplugin::HandshakeConfig hs;
  const std::string cookie = hs.cookieKey + "=" + hs.cookieValue;
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
    int status;
    std::vector<std::string> errHas;
  };
  const std::vector<Case> cases = {
      {"socket cannot be made",
       {},
       {cookie, "PLUGIN_UNIX_SOCKET_DIR=/proc"},
       1,
       {"x plugin init error", "could not listen on unix socket /proc/plugin"}},
      // The empty level shows no levelled line at all, so only the bare failure is missing too.
      {"empty log level is no level",
       {"--log-level="},
       {cookie, "PLUGIN_UNIX_SOCKET_DIR=/proc"},
       1,
       {}},
      {"log level without a value", {"--log-level"}, {cookie}, 2, {"--log-level"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = goplugin::testing::RunProgramToEnd(TESTPROVIDER_PATH, c.args, c.env);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.out, "");
    for (const std::string& want : c.errHas) {
      EXPECT_NE(f.err.find(want), std::string::npos) << f.err;
    }
    if (c.errHas.empty()) {
      EXPECT_EQ(f.err, "");
    }
  }
}

// The controller's shutdown ends the process within its grace period, even while a call waits on
// something that ignores being given up.
TEST(ProcessEnd, ShutdownIsNotHeldByAStuckCall) {
  std::mutex mu;
  std::condition_variable cv;
  bool stuck = false;
  goplugin::ClientConfig cfg = ProviderConfig([&](std::string_view line) {
    if (line.find("test provider call is stuck") == std::string_view::npos) return;
    {
      std::lock_guard lock(mu);
      stuck = true;
    }
    cv.notify_all();
  });
  auto proc = goplugin::Client::Start(std::move(cfg));
  ASSERT_TRUE(proc.has_value()) << proc.error().Message();
  ProviderPluginImpl record;
  auto host = record.GRPCClient(BrokerOpsOf((*proc)->GetBroker()), (*proc)->Channel());
  auto call = std::async(std::launch::async, [&] {
    pb::DataReq req;
    req.Resource = "test.stuck";
    return host->GetData(req).has_value();
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, Scaled(5s), [&] { return stuck; }));
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ((*proc)->Kill(Scaled(5s)), 0);
  EXPECT_FALSE((*proc)->Forced());
  // The host kills a plug-in still there two seconds after asking it to shut down. Of those, the
  // provider's own waits (the server's 1 s grace, 250 ms for stuck work) are limits and stay as
  // they are; only the rest, the work of the call and the exit, runs slower in a sanitizer build.
  constexpr auto kProviderWaits = 1250ms;
  EXPECT_LT(std::chrono::steady_clock::now() - start, kProviderWaits + Scaled(2s - kProviderWaits));
  EXPECT_FALSE(call.get());
}

// A grace far longer than needed is a limit, not a wait: after the host's shutdown the provider
// ends as soon as no call is in flight, and a call in flight is waited for and answered.
TEST(ProcessEnd, ShutdownWaitsForCallsInFlightNotForTheGrace) {
  const std::chrono::milliseconds grace = Scaled(20s);
  struct Case {
    const char* name;
    std::chrono::milliseconds call;  // 0: none in flight
  } cases[] = {{"no call in flight", 0ms}, {"a call in flight", 1500ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::condition_variable cv;
    bool running = false;
    goplugin::ClientConfig cfg = ProviderConfig([&](std::string_view line) {
      if (line.find("test provider call is slow") == std::string_view::npos) return;
      {
        std::lock_guard lock(mu);
        running = true;
      }
      cv.notify_all();
    });
    cfg.env = {"KYT_TESTPROVIDER_GRACE_MS=" + std::to_string(grace.count())};
    auto proc = goplugin::Client::Start(std::move(cfg));
    ASSERT_TRUE(proc.has_value()) << proc.error().Message();
    ProviderPluginImpl record;
    auto host = record.GRPCClient(BrokerOpsOf((*proc)->GetBroker()), (*proc)->Channel());
    std::future<Reply<pb::DataRes>> call;
    if (c.call > 0ms) {
      call = std::async(std::launch::async, [&] {
        pb::DataReq req;
        req.Resource = "test.slow";
        req.ResourceId = std::to_string(c.call.count());
        return host->GetData(req);
      });
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, Scaled(5s), [&] { return running; }));
    }
    auto start = std::chrono::steady_clock::now();
    // The host's own limit lies past the grace, so that a provider waiting it out is seen.
    EXPECT_EQ((*proc)->Kill(grace + Scaled(5s)), 0);
    EXPECT_FALSE((*proc)->Forced());
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.call + Scaled(2s));
    if (c.call > 0ms) {
      auto got = call.get();
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    }
  }
}

// A host that ends its broker stream without a shutdown, as one that went away does, is not
// waited for: the provider ends by itself.
TEST(ProcessEnd, EndsWhenTheHostGoesAway) {
  goplugin::ClientConfig cfg = ProviderConfig();
  cfg.env = {"KYT_TESTPROVIDER_GRACE_MS=" +
             std::to_string(std::chrono::milliseconds(Scaled(20s)).count())};
  auto proc = goplugin::Client::Start(std::move(cfg));
  ASSERT_TRUE(proc.has_value()) << proc.error().Message();
  ASSERT_TRUE((*proc)->Ping().has_value());
  (*proc)->GetBroker().Close();
  EXPECT_EQ((*proc)->Exited(Scaled(2s)), std::optional<int>(goplugin::kStreamEndedStatus));
}

// Each device holds a socket: a provider started under a low soft limit on open files runs with
// the hard one.
TEST(ProcessStart, OpenFilesLimitRaisedToTheHardOne) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max <= 64) GTEST_SKIP() << "hard open-files limit too low to lower the soft one";
  rlimit low = mine;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  goplugin::HandshakeConfig cookie;
  auto child = goplugin::ChildProcess::Spawn(TESTPROVIDER_PATH, {},
                                             {cookie.cookieKey + "=" + cookie.cookieValue});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  std::string rest;
  auto line = goplugin::ReadLine(child->StdoutFd(), Scaled(10s), rest);
  ASSERT_TRUE(line.has_value()) << line.error().Message();
  rlimit theirs{};
  ASSERT_EQ(::prlimit(child->Pid(), RLIMIT_NOFILE, nullptr, &theirs), 0);
  EXPECT_EQ(theirs.rlim_cur, mine.rlim_max);
  EXPECT_EQ(theirs.rlim_max, mine.rlim_max);
}

// A host that went away leaves our log writes failing; that must not end the process.
TEST(ProcessEnd, ClosedStandardErrorIsAWriteError) {
  goplugin::HandshakeConfig cookie;
  auto child = goplugin::ChildProcess::Spawn(TESTPROVIDER_PATH, {},
                                             {cookie.cookieKey + "=" + cookie.cookieValue});
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  std::string rest;
  auto line = goplugin::ReadLine(child->StdoutFd(), Scaled(10s), rest);
  ASSERT_TRUE(line.has_value()) << line.error().Message();
  auto handshake = goplugin::ParseHandshake(*line);
  ASSERT_TRUE(handshake.has_value());
  ::close(child->StderrFd());
  child->StderrFd() = -1;

  auto channel = goplugin::DialPeer("unix", handshake->address, nullptr);
  ASSERT_TRUE(channel.has_value());
  ProviderPluginImpl record;
  auto host = record.GRPCClient(BrokerOps{}, *channel);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    pb::ParseCLIReq req;
    req.Connector = "log";  // the test provider logs a line for it
    auto got = host->ParseCLI(req);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
  }
  EXPECT_FALSE(child->Wait(0ms).has_value());
}

}  // namespace
}  // namespace kyt::plugin
