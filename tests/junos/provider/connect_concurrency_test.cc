// Connects without an id run their dials in parallel: a device that hangs while being connected
// holds up neither another device's connect nor its reads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "junos/provider/service.h"
#include "junos/testing/devsim_fixture.h"

namespace kyt::junos::provider {
namespace {

using kyt::testing::Devsim;
using kyt::testing::DevsimOptions;
using kyt::testing::EstablishedTo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks that one Service can finish a connect and reads for a healthy simulated device while its
// connect to a faulty one is still blocked. Request turns a running simulator into a connect
// request that carries no connection id. For each fault the test starts the slow connect on a
// second thread, waits until the simulator's port has an established connection, then times the
// healthy device's work on the main thread. Both threads share the Service, so a lock held across
// a dial would show up as a slow healthy connect.
std::unique_ptr<pb::ConnectReq> Request(const Devsim& sim,
                                        const std::map<std::string, std::string>& extra = {}) {
  auto conf = std::make_unique<pb::Config>();
  conf->Type = "junos";
  conf->Host = "127.0.0.1";
  conf->Options = {{"port", sim.port_text()},
                   {"known-hosts-file", sim.known_hosts_file()},
                   {"global-known-hosts-file", ""}};
  // Assigning by key lets a case replace one of the options above as well as add a new one.
  for (auto& [k, v] : extra) conf->Options[k] = v;
  auto cred = std::make_unique<pb::Credential>();
  cred->Type = pb::CredentialType::password;
  cred->User = Devsim::kUser;
  cred->Password = Devsim::kPassword;
  conf->Credentials.push_back(std::move(cred));
  auto req = std::make_unique<pb::ConnectReq>();
  req->Asset = std::make_unique<pb::Asset>();
  req->Asset->Connections.push_back(std::move(conf));
  return req;
}

TEST(ConnectConcurrency, HangingDialDelaysNoOtherDevice) {
  auto healthy = Devsim::Start();
  ASSERT_TRUE(healthy) << healthy.error().Message();

  struct Case {
    const char* what;
    std::vector<std::string> simArgs;
    std::map<std::string, std::string> limits;  // how long the faulty connect lasts at most
    bool connects;
  };
  const std::vector<Case> cases = {
      {"takes the TCP connection and never speaks SSH",
       {"--hang-after-accept"},
       {{"handshake-timeout", "3s"}},
       false},
      {"never sends its hello", {"--no-hello"}, {{"hello-timeout", "3s"}}, false},
      {"answers the system information late",
       {"--fault", "delay", "--delay", "3000", "--fault-match", "get-system-information"},
       {},
       true},
      {"never answers the system information",
       {"--fault", "hang", "--fault-match", "get-system-information"},
       {{"reply-idle-timeout", "3s"}},
       false},
  };
  // Shared by all cases and without a disconnect between them, so each case adds one more
  // connection to the healthy device.
  Service svc{memoize::New()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DevsimOptions opts;
    opts.args = c.simArgs;
    auto faulty = Devsim::Start(opts);
    ASSERT_TRUE(faulty) << faulty.error().Message();

    auto slow = Request(**faulty, c.limits);
    auto slowStart = Clock::now();
    // The lambda holds references to slow and svc. A future from std::async waits in its
    // destructor, and this one is destroyed before either of them, so an early return from a
    // failed ASSERT does not leave the thread with dangling references.
    auto slowConnect = std::async(std::launch::async, [&] {
      auto res = svc.Connect(*slow, nullptr);
      return std::make_pair(res.has_value(), Clock::now());
    });
    // Without this wait the healthy connect could be over before the faulty dial had begun, and
    // the timings would prove nothing. The deadline ends the loop when no connection appears.
    const auto waitUntil = Clock::now() + 5s;
    while (EstablishedTo((*faulty)->port()) == 0 && Clock::now() < waitUntil) {
      std::this_thread::yield();
    }
    ASSERT_GT(EstablishedTo((*faulty)->port()), 0);

    // Another device: connect it and read a field that asks the device.
    auto start = Clock::now();
    auto fast = Request(**healthy);
    auto connected = svc.Connect(*fast, nullptr);
    ASSERT_TRUE(connected) << connected.error().Message();
    pb::DataReq read;
    read.Connection = (*connected)->Id;
    read.Resource = "junos";
    ASSERT_TRUE(svc.GetData(read).has_value());  // the root resource
    read.ResourceId = "junos";
    read.Field = "interfaces";
    auto interfaces = svc.GetData(read);
    ASSERT_TRUE(interfaces.has_value()) << interfaces.error().Message();
    EXPECT_EQ((*interfaces)->Error, "");
    auto took = Clock::now() - start;

    auto [ok, slowEnd] = slowConnect.get();
    EXPECT_EQ(ok, c.connects);
    EXPECT_GE(slowEnd - slowStart, 2500ms);  // the fault really held its connect
    // Each fault lasts about 3 s, so healthy work that had to wait for it would clearly exceed 1.5
    // s.
    EXPECT_LT(took, 1500ms);
    // Start plus duration is the moment the healthy work ended. It must lie before the end of the
    // faulty connect, which shows that the two overlapped.
    EXPECT_LT(start + took, slowEnd);
  }
}

}  // namespace
}  // namespace kyt::junos::provider
