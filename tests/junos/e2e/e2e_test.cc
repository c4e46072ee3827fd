// The provider binary end to end: launched through the plug-in host side, connected to the device
// simulator, its resources read over gRPC, concurrently too, then disconnected and shut down.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "goplugin/service.h"
#include "junos/e2e/testing/answers.h"
#include "junos/e2e/testing/provider.h"
#include "junos/testing/devsim_fixture.h"
#include "plugin/grpc_adapter.h"
#include "plugin/worker_pool.h"
#include "tools/host/provider_host.h"
#include "types/convert.h"
#include "types/testing/deep_value.h"
#include "types/type.h"
#include "utils/strings.h"

namespace kyt::host {
namespace {

using kyt::testing::Devsim;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = Devsim::Start();
    ASSERT_TRUE(sim) << sim.error().Message();
    sim_ = std::move(*sim);
    auto host = testing::LaunchProvider();
    ASSERT_TRUE(host) << host.error().Message();
    host_ = std::move(*host);
  }

  std::map<std::string, std::string> flags(std::string password = Devsim::kPassword) {
    return flagsOf(*sim_, std::move(password));
  }
  static std::map<std::string, std::string> flagsOf(const Devsim& sim,
                                                    std::string password = Devsim::kPassword) {
    return {{"hostname", "127.0.0.1"},
            {"username", Devsim::kUser},
            {"password", std::move(password)},
            {"port", sim.port_text()}};
  }
  std::map<std::string, std::string> options() { return optionsOf(*sim_); }
  static std::map<std::string, std::string> optionsOf(const Devsim& sim) {
    return {{"known-hosts-file", sim.known_hosts_file()}, {"global-known-hosts-file", ""}};
  }

  // Connects and creates the `junos` instance, as a host does before reading its fields.
  uint32_t connect() {
    auto res = host_->Connect(flags(), options());
    EXPECT_TRUE(res) << res.error().Message();
    if (!res) return 0;
    auto root = host_->Get((*res)->Id, "junos");
    EXPECT_TRUE(root && (*root)->Data);
    return (*res)->Id;
  }

  types::RawDataPtr value(uint32_t conn, const std::string& resource, const std::string& id,
                          const std::string& field) {
    return testing::FieldValue(*host_, conn, resource, id, field);
  }

  std::vector<std::string> ids(const types::RawDataPtr& list) { return testing::ResourceIds(list); }

  std::unique_ptr<Devsim> sim_;
  std::unique_ptr<ProviderHost> host_;
};

TEST_F(EndToEnd, ConnectReadAndDisconnect) {
  auto res = host_->Connect(flags(), options());
  ASSERT_TRUE(res) << res.error().Message();
  uint32_t conn = (*res)->Id;
  EXPECT_EQ(conn, 1u);
  EXPECT_EQ((*res)->Name, "junos");
  ASSERT_TRUE((*res)->Asset && (*res)->Asset->Platform);
  EXPECT_EQ((*res)->Asset->Name, "edge-fw-01");
  EXPECT_EQ((*res)->Asset->Platform->Version, "21.4R3-S5.4");

  auto root = host_->Get(conn, "junos");
  ASSERT_TRUE(root) << root.error().Message();
  ASSERT_TRUE((*root)->Data);
  EXPECT_EQ((*root)->Data->Type, types::Resource("junos").Code());
  EXPECT_EQ((*root)->Data->Value, "junos");

  auto system = value(conn, "junos", "junos", "system");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->Type, types::Resource("junos.system"));
  for (auto [field, want] :
       std::vector<std::pair<std::string, std::string>>{{"hostname", "edge-fw-01"},
                                                        {"model", "srx345"},
                                                        {"serialNumber", "CZ4219AF0123"},
                                                        {"version", "21.4R3-S5.4"},
                                                        {"osName", "junos"}}) {
    auto v = value(conn, "junos.system", "junos.system/CZ4219AF0123", field);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Value.As<std::string>(), want) << field;
  }

  auto interfaces = value(conn, "junos", "junos", "interfaces");
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(interfaces->Type, types::Array(types::Resource("junos.interface")));
  EXPECT_EQ(ids(interfaces),
            (std::vector<std::string>{"junos.interface/ge-0/0/0", "junos.interface/ge-0/0/1",
                                      "junos.interface/ge-0/0/2", "junos.interface/ge-0/0/3",
                                      "junos.interface/lo0", "junos.interface/irb",
                                      "junos.interface/st0"}));
  auto mtu = value(conn, "junos.interface", "junos.interface/ge-0/0/0", "mtu");
  ASSERT_TRUE(mtu);
  EXPECT_EQ(mtu->Value.As<int64_t>(), 1514);
  auto descr = value(conn, "junos.interface", "junos.interface/ge-0/0/0", "description");
  ASSERT_TRUE(descr);
  EXPECT_EQ(descr->Value.As<std::string>(), "uplink to isp-a");

  auto engines = value(conn, "junos", "junos", "routingEngines");
  EXPECT_EQ(ids(engines), std::vector<std::string>{"junos.routingEngine/0"});
  auto model = value(conn, "junos.routingEngine", "junos.routingEngine/0", "model");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->Value.As<std::string>(), "RE-SRX345");

  auto alarms = value(conn, "junos", "junos", "alarms");
  ASSERT_EQ(ids(alarms).size(), 2u);
  auto cls = value(conn, "junos.alarm", ids(alarms)[1], "class");
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->Value.As<std::string>(), "Major");

  auto asset = host_->Get(conn, "asset");
  ASSERT_TRUE(asset && (*asset)->Data);
  auto purl = value(conn, "asset", (*asset)->Data->Value, "purl");
  ASSERT_TRUE(purl);
  EXPECT_EQ(purl->Value.As<std::string>(), "pkg:platform/junos@21.4R3-S5.4?runtime=srx345");

  auto unknown = host_->Get(conn, "junos", "junos", "nope");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)->Error, "cannot find 'nope' in resource 'junos'");

  ASSERT_TRUE(host_->Disconnect(conn));
  auto gone = host_->Get(conn, "junos", "junos", "interfaces");
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().Message(), HasSubstr("connection 1 not found"));
  EXPECT_EQ(host_->Close(), 0);
}

TEST_F(EndToEnd, EveryJunosFieldAnswersWithoutError) {
  uint32_t conn = connect();
  ASSERT_NE(conn, 0u);
  nlohmann::json all = host_->ReadResource(conn, "junos", "junos");
  EXPECT_EQ(all.size(), 28u + 2);  // the fields plus the resource's name and id
  testing::ExpectNoFieldErrors(all, "junos");
}

TEST_F(EndToEnd, ConcurrentGetDataOnOneConnection) {
  uint32_t conn = connect();
  ASSERT_NE(conn, 0u);
  const std::vector<std::string> fields = {"system", "interfaces", "routingEngines", "alarms",
                                           "routes", "users",      "vlans",          "chassis"};
  constexpr int kThreads = 8;
  std::vector<std::map<std::string, std::string>> seen(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < fields.size(); i++) {
        // Each thread starts at a different field, so first reads overlap on every field.
        const std::string& field = fields[(i + t) % fields.size()];
        auto res = host_->Get(conn, "junos", "junos", field);
        if (!res || !(*res)->Error.empty() || !(*res)->Data) {
          failures++;
          continue;
        }
        std::string shape = (*res)->Data->Type + "|" + (*res)->Data->Value;
        for (const auto& el : (*res)->Data->Array) shape += "|" + el->Value;
        seen[t][field] = shape;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (int t = 1; t < kThreads; t++) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
  auto iface = host_->Get(conn, "junos.interface", "junos.interface/lo0", "name");
  ASSERT_TRUE(iface && (*iface)->Data);
  EXPECT_EQ((*iface)->Data->Value, "lo0");
}

// Devices connecting at once, without ids and with ids the host assigns, each get their own
// connection, and every connection keeps only its device's socket (and the duplicate that
// interrupts it) open: the callbacks to the host share one connection.
TEST_F(EndToEnd, ManyDevicesConnectAtOnce) {
  // The provider's descriptors, each with what it refers to, so that a count over the bound shows
  // them. One on a file the provider has mapped (its program or a library) is not the provider's
  // own: ThreadSanitizer's symbolizer opens those for a while, on any thread, as it reads the
  // stacks of a race (one in a library it then finds suppressed too).
  auto openFiles = [&] {
    const std::string proc = "/proc/" + std::to_string(host_->Pid());
    std::set<std::string> mapped;
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
      if (auto at = line.find('/'); at != std::string::npos) mapped.insert(line.substr(at));
    }
    std::map<std::string, std::string> open;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
      std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (!mapped.contains(target)) open[e.path().filename().string()] = std::move(target);
    }
    return open;
  };
  uint32_t first = connect();  // the callback connection and libssh are set up once
  ASSERT_NE(first, 0u);
  const auto before = openFiles();
  constexpr int kDevices = 24;
  std::vector<uint32_t> got(kDevices, 0);
  std::vector<std::string> names(kDevices);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      // Every other device comes with an id of the host's, far from those the provider draws.
      uint32_t id = i % 2 == 0 ? 0 : static_cast<uint32_t>(1000 + i);
      auto res = host_->Connect(flags(), options(), id);
      if (!res || !(*res)->Asset) return;
      got[i] = (*res)->Id;
      names[i] = (*res)->Asset->Name;
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> distinct(got.begin(), got.end());
  distinct.insert(first);
  EXPECT_EQ(distinct.size(), kDevices + 1u);
  EXPECT_FALSE(distinct.contains(0u));
  for (int i = 0; i < kDevices; ++i) {
    EXPECT_EQ(names[i], "edge-fw-01") << "device " << i;
    if (i % 2 == 1) {
      EXPECT_EQ(got[i], 1000u + i);
    }
  }
  const auto after = openFiles();
  std::string added;
  for (const auto& [fd, target] : after) {
    if (!before.contains(fd)) added += " " + fd + "->" + target;
  }
  EXPECT_LE(std::ssize(after) - std::ssize(before), 2 * kDevices) << "opened since:" << added;
  for (uint32_t id : distinct) {
    SCOPED_TRACE("connection " + std::to_string(id));
    ASSERT_TRUE(host_->Get(id, "junos"));
    auto system = value(id, "junos", "junos", "system");  // asks the device
    ASSERT_TRUE(system);
    EXPECT_EQ(system->Type, types::Resource("junos.system"));
  }
}

// A storm of connects to an address where nothing answers, more than the provider has threads:
// the provider dials only a few of them at once, and a connected device's read that asks the
// device answers while they all still wait, long before the first of them can end.
TEST_F(EndToEnd, ReadsDoNotWaitBehindAStormOfConnects) {
  constexpr int kStorm = 2 * static_cast<int>(plugin::WorkerPool::kDefaultThreads);
  constexpr int kAtOnce = static_cast<int>(plugin::WorkerPool::kDefaultConnectsPerAddress);
  // Connects complete in its backlog and then hear nothing until their limit.
  auto silent = kyt::testing::SilentPort::Open(kStorm + 16);
  ASSERT_TRUE(silent) << silent.error().Message();
  const auto limit = test::Scaled(std::chrono::milliseconds(6000));
  uint32_t conn = connect();
  ASSERT_NE(conn, 0u);

  auto stormFlags = flags();
  stormFlags["port"] = (*silent)->port_text();
  auto stormOptions = options();
  stormOptions["handshake-timeout"] = std::to_string(limit.count()) + "ms";
  std::atomic<int> ended{0};
  std::vector<std::thread> storm;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kStorm; ++i) {
    storm.emplace_back([&] {
      (void)host_->Connect(stormFlags, stormOptions);
      ++ended;
    });
  }
  int most = 0;
  auto dialling = [&] {
    int n = kyt::testing::EstablishedTo((*silent)->port(), host_->Pid());
    most = std::max(most, n);
    return n;
  };
  while (dialling() < kAtOnce && std::chrono::steady_clock::now() < start + limit / 2) {
    std::this_thread::sleep_for(5ms);
  }
  // Meanwhile the whole storm reaches the provider; it dials no more of it.
  for (auto until = std::chrono::steady_clock::now() + limit / 6;
       std::chrono::steady_clock::now() < until;) {
    dialling();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(dialling(), kAtOnce);

  std::atomic<bool> answered{false};
  std::thread watch([&] {
    while (!answered) {
      dialling();
      std::this_thread::sleep_for(5ms);
    }
  });
  auto asked = std::chrono::steady_clock::now();
  auto interfaces = value(conn, "junos", "junos", "interfaces");
  auto took = std::chrono::steady_clock::now() - asked;
  int endedThen = ended;
  answered = true;
  watch.join();
  EXPECT_THAT(ids(interfaces), ::testing::Contains("junos.interface/lo0"));
  EXPECT_EQ(endedThen, 0);
  EXPECT_LT(took, limit / 3);
  EXPECT_LE(most, kAtOnce);
  // The connects still waiting fail at once with the provider; closing it would pull the client
  // from under them.
  ::kill(host_->Pid(), SIGKILL);
  for (auto& t : storm) t.join();
}

// 200 data requests wait on a device that answers each request in 400 ms (longer in slow builds,
// so that they still outlast the test's look). They hold only a few of the provider's workers and
// wait without one otherwise, so another device's read that asks its device answers at once;
// disconnecting the slow device answers those still waiting.
TEST_F(EndToEnd, CallsWaitingOnASlowDeviceLeaveWorkersToTheOthers) {
  const std::string requestLog = ::testing::TempDir() + "/slow-device-requests";
  std::filesystem::remove(requestLog);
  kyt::testing::DevsimOptions slowOptions;
  slowOptions.args = {"--fault",        "delay",
                      "--delay",        std::to_string(test::Scaled(400ms).count()),
                      "--log-requests", requestLog};
  auto slowSim = Devsim::Start(slowOptions);
  ASSERT_TRUE(slowSim) << slowSim.error().Message();
  uint32_t healthy = connect();
  ASSERT_NE(healthy, 0u);
  auto slowConnected = host_->Connect(flagsOf(**slowSim), optionsOf(**slowSim));
  ASSERT_TRUE(slowConnected) << slowConnected.error().Message();
  const uint32_t slow = (*slowConnected)->Id;
  ASSERT_TRUE(host_->Get(slow, "junos"));

  // The root's fields that ask the device: each needs a request of its own at first, 27 of the
  // device's replies in all, far longer than the test looks.
  const std::vector<std::string> fields = {"interfaces",
                                           "routingEngines",
                                           "alarms",
                                           "securityPolicies",
                                           "securityZones",
                                           "natRules",
                                           "ipsecSecurityAssociations",
                                           "screenProfiles",
                                           "routes",
                                           "bgpNeighbors",
                                           "ospfNeighbors",
                                           "users",
                                           "ntpPeers",
                                           "syslogHosts",
                                           "snmpCommunities",
                                           "dns",
                                           "licenses",
                                           "vlans",
                                           "lags",
                                           "chassis",
                                           "chassisEnvironment",
                                           "redundancyGroups",
                                           "certificates",
                                           "sshConfig",
                                           "loginClasses",
                                           "services",
                                           "firewallFilters"};
  constexpr int kCalls = 200;
  std::atomic<int> sent{0}, answered{0};
  std::vector<std::string> callErrors(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&, i] {
      ++sent;
      auto res = host_->Get(slow, "junos", "junos", fields[i % fields.size()]);
      if (!res) callErrors[i] = res.error().Message();
      ++answered;
    });
  }
  auto requestsLogged = [&] {
    std::ifstream in(requestLog, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::count(all.begin(), all.end(), '\0');
  };
  // Once the device has answered a request (beyond the connect's), every call has long reached
  // the provider.
  const auto arrivedBy = std::chrono::steady_clock::now() + test::Scaled(10s);
  while ((sent < kCalls || requestsLogged() < 3) && std::chrono::steady_clock::now() < arrivedBy) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(requestsLogged(), 3);

  auto workers = [&] {
    int n = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(host_->Pid()) + "/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "provider-work") ++n;
    }
    return n;
  };
  // The slow device's lane, and those that ran the two connects and may not have ended yet.
  EXPECT_LE(workers(), static_cast<int>(plugin::WorkerPool::kDefaultCallsPerLane) + 3);

  auto asked = std::chrono::steady_clock::now();
  auto interfaces = value(healthy, "junos", "junos", "interfaces");
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_THAT(ids(interfaces), ::testing::Contains("junos.interface/lo0"));
  EXPECT_LT(took, test::Scaled(2s));
  EXPECT_LT(answered, kCalls);

  ASSERT_TRUE(host_->Disconnect(slow));
  const auto releasedBy = std::chrono::steady_clock::now() + test::Scaled(3s);
  while (answered < kCalls && std::chrono::steady_clock::now() < releasedBy) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(answered, kCalls);
  // Calls still stuck would otherwise hold the join.
  if (answered < kCalls) ::kill(host_->Pid(), SIGKILL);
  for (auto& t : calls) t.join();
  const std::string gone = "connection " + std::to_string(slow) + " not found";
  int released = 0;
  for (const std::string& e : callErrors) {
    if (e.empty()) continue;
    EXPECT_THAT(e, HasSubstr(gone));
    ++released;
  }
  EXPECT_GT(released, 0);
}

// Reads the host gives up on, by a deadline shorter than the device's delay or by cancelling,
// keep the host's own status and leave the field uncomputed: a later read with a long deadline
// gets the device's value, and the one after answers it from the field at once.
TEST_F(EndToEnd, GivenUpReadsLeaveTheFieldToTheNextRead) {
  const auto delay = test::Scaled(2000ms);
  kyt::testing::DevsimOptions slowOptions;
  slowOptions.args = {"--fault",       "delay",
                      "--delay",       std::to_string(delay.count()),
                      "--fault-match", "<get-interface-information"};
  auto slowSim = Devsim::Start(slowOptions);
  ASSERT_TRUE(slowSim) << slowSim.error().Message();
  auto connected = host_->Connect(flagsOf(**slowSim), optionsOf(**slowSim));
  ASSERT_TRUE(connected) << connected.error().Message();
  const uint32_t conn = (*connected)->Id;
  ASSERT_TRUE(host_->Get(conn, "junos"));
  auto channel = host_->DialChannel();
  ASSERT_TRUE(channel) << channel.error().Message();

  // Five at once, each waiting for the device or for the one before it, then one cancelled.
  auto givenUp = [&](bool cancel) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + (cancel ? test::Scaled(30s) : 1s));
    std::thread canceller;
    if (cancel) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(300ms);
        ctx.TryCancel();
      });
    }
    pb::DataReq req;
    req.Connection = conn;
    req.Resource = "junos";
    req.ResourceId = "junos";
    req.Field = "interfaces";
    pb::DataRes res;
    grpc::Status st = goplugin::CallUnary<pb::DataReq, pb::DataRes>(
        channel->get(), plugin::method::kGetData, &ctx, req, &res);
    if (canceller.joinable()) canceller.join();
    return st.error_code();
  };
  std::vector<std::future<grpc::StatusCode>> late;
  for (int i = 0; i < 5; ++i) late.push_back(std::async(std::launch::async, givenUp, false));
  for (auto& f : late) EXPECT_EQ(f.get(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(givenUp(true), grpc::StatusCode::CANCELLED);

  auto interfaces = value(conn, "junos", "junos", "interfaces");
  EXPECT_THAT(ids(interfaces), ::testing::Contains("junos.interface/lo0"));
  EXPECT_EQ(ids(interfaces).size(), 7u);
  auto asked = std::chrono::steady_clock::now();
  auto again = value(conn, "junos", "junos", "interfaces");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, delay);
  EXPECT_EQ(ids(again), ids(interfaces));
}

// The host's first connect comes right after the handshake: by then the provider is loading
// libssh on its own, so that the connect need not.
TEST_F(EndToEnd, SshLibraryIsLoadedWithoutAConnect) {
  auto mapped = [&] {
    std::ifstream maps("/proc/" + std::to_string(host_->Pid()) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find("/libssh.so") != std::string::npos) return true;
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(10));
  while (!mapped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(mapped());
  EXPECT_NE(connect(), 0u);
}

TEST_F(EndToEnd, ErrorsTravelOverTheWire) {
  auto bad = host_->Connect(flags("wrong"), options());
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("could not connect to Junos device via NETCONF"));

  pb::ParseCLIReq cli;
  cli.Connector = "junos";
  auto parsed = host_->Plugin().ParseCLI(cli);
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error().Message(), HasSubstr("hostname is required"));

  pb::ConnectReq mock;
  auto mocked = host_->Plugin().MockConnect(mock, std::make_shared<NoRecordingCallback>());
  ASSERT_FALSE(mocked);
  EXPECT_THAT(mocked.error().Message(), HasSubstr("mock connect not yet implemented"));

  // The provider still serves a good connection afterwards.
  EXPECT_EQ(connect(), 1u);
}

// A device whose reply is rooted in an element named with a mebibyte: the field that asked, and
// every later field of the broken session, fail with an error quoting a bounded piece of the
// name, and the provider goes on serving.
TEST_F(EndToEnd, HugeOutsideTextsGiveBoundedErrors) {
  kyt::testing::DevsimOptions o;
  o.args = {"--fault",       "root-name",
            "--size",        std::to_string(1 << 20),
            "--fault-match", "<get-chassis-inventory"};
  auto sim = Devsim::Start(o);
  ASSERT_TRUE(sim) << sim.error().Message();
  auto res = host_->Connect(flagsOf(**sim), optionsOf(**sim));
  ASSERT_TRUE(res) << res.error().Message();
  const uint32_t conn = (*res)->Id;
  ASSERT_TRUE(host_->Get(conn, "junos"));
  const std::string quoted =
      "expected an rpc-reply element, got " + std::string(kShownTextMax, 'r') + "\u2026";
  auto chassis = host_->Get(conn, "junos", "junos", "chassis");
  ASSERT_TRUE(chassis) << chassis.error().Message();
  EXPECT_THAT((*chassis)->Error, HasSubstr(quoted));
  EXPECT_LT((*chassis)->Error.size(), 1024u);
  auto later = host_->Get(conn, "junos", "junos", "interfaces");
  ASSERT_TRUE(later) << later.error().Message();
  EXPECT_THAT((*later)->Error, HasSubstr(quoted));
  // The whole walk's answer stays small: each failed field repeats a bounded text.
  nlohmann::json all = host_->ReadResource(conn, "junos", "junos");
  EXPECT_LT(all.dump().size(), std::size_t{64} << 10);
  // A host name of a megabyte: the connect's error quotes a bounded piece of it.
  auto named = flags();
  named["hostname"] = std::string(1000 * 1000, 'h');
  auto bad = host_->Connect(named, options());
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(),
              HasSubstr("dial tcp " + std::string(kShownTextMax, 'h') + "\u2026"));
  EXPECT_LT(bad.error().Message().size(), 1024u);
  EXPECT_NE(connect(), 0u);
}

TEST_F(EndToEnd, DeepValuesAreRefusedAndTheProcessAnswers) {
  uint32_t conn = connect();
  ASSERT_NE(conn, 0u);
  // About 150 KB: dicts in lists 10,000 deep, each dict's value bytes a message of their own.
  llx::Primitive deep;
  ASSERT_TRUE(deep.UnmarshalVT(types::testing::DeepDictPrimitiveBytes(10000)));

  pb::DataReq get;
  get.Connection = conn;
  get.Resource = "junos";
  get.ResourceId = "junos";
  get.Field = "system";
  get.Args.emplace("x", types::Copy(deep));
  auto got = host_->Plugin().GetData(get);
  ASSERT_TRUE(got) << got.error().Message();

  pb::StoreReq store;
  store.Connection = conn;
  auto item = std::make_unique<pb::ResourceData>();
  item->Name = "junos.interface";
  item->Id = "junos.interface/deep";
  auto field = std::make_unique<llx::Result>();
  field->Data = types::Copy(deep);
  item->Fields.emplace("description", std::move(field));
  store.Resources.push_back(std::move(item));
  auto stored = host_->Plugin().StoreData(store);
  ASSERT_TRUE(stored) << stored.error().Message();
  // The stored field carries the conversion's error to whoever reads it.
  auto read = host_->Get(conn, "junos.interface", "junos.interface/deep", "description");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ((*read)->Error, "value nested deeper than 100 levels");

  EXPECT_EQ(::kill(host_->Pid(), 0), 0);
  EXPECT_THAT(ids(value(conn, "junos", "junos", "interfaces")),
              ::testing::Contains("junos.interface/lo0"));
}

}  // namespace
}  // namespace kyt::host
