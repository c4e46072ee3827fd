// Requests that wait on their devices, run on fibers as the provider's calls are: each wait parks
// its fiber and leaves the thread to the others, and still ends by its limit, its call's cancel or
// the connection's close. Against the device simulator over real SSH.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "junos/connection/connection_fixture.h"
#include "junos/connection/junos_connection.h"
#include "junos/connection/netconf_session.h"
#include "junos/testing/devsim_fixture.h"
#include "utils/cancel.h"
#include "utils/testing/fiber_runner.h"

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using kyt::testing::Devsim;
using testing::StartDevsim;

std::unique_ptr<JunosConnection> Connect(const Devsim& d, const std::string& idle_limit) {
  auto o = testing::Options(d);
  o.options["reply-idle-timeout"] = idle_limit;
  auto conn = NewJunosConnection(o);
  EXPECT_TRUE(conn) << conn.error().Message();
  return conn ? std::move(*conn) : nullptr;
}

// The requests a simulator's --log-requests file holds.
int Logged(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return static_cast<int>(std::count(all.begin(), all.end(), '\0'));
}

template <class F>
bool Eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + test::Scaled(10s);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return done();
}

// Requests to devices that never answer all wait at once on one thread, and closing each
// connection from another thread ends its wait.
TEST(Waits, RequestsOfManyDevicesWaitOnOneThread) {
  constexpr int kDevices = 16;
  const std::string log = ::testing::TempDir() + "/waits-many";
  std::remove(log.c_str());
  auto d = StartDevsim({"--fault", "hang", "--log-requests", log});
  ASSERT_TRUE(d);
  std::vector<std::unique_ptr<JunosConnection>> conns;
  for (int i = 0; i < kDevices; ++i) {
    conns.push_back(Connect(*d, "10m"));
    ASSERT_TRUE(conns.back());
  }
  const int connects = Logged(log);  // each connect's own request
  std::mutex mu;
  std::vector<std::string> errors;
  {
    kyt::testing::FiberRunner runner;
    for (auto& conn : conns) {
      runner.Start([&, c = conn.get()] {
        auto r = c->ExecRPC("<get-interface-information/>");
        std::lock_guard lock(mu);
        errors.push_back(r ? "answered" : r.error().Message());
      });
    }
    ASSERT_TRUE(Eventually([&] { return Logged(log) == connects + kDevices; }));
    {
      std::lock_guard lock(mu);
      EXPECT_TRUE(errors.empty());
    }
    for (auto& conn : conns) conn->Close();
  }
  ASSERT_EQ(errors.size(), static_cast<size_t>(kDevices));
  for (const auto& e : errors) EXPECT_EQ(e, "NETCONF RPC failed: netconf session closed");
}

// A cancel reaches a request parked on its device at once: it gives up before the reply comes,
// and the next request reads that late reply, drops it and gets its own.
TEST(Waits, ACancelReachesAParkedRequestAtOnce) {
  const std::string log = ::testing::TempDir() + "/waits-cancel";
  std::remove(log.c_str());
  const auto delay = test::Scaled(1500ms);
  auto d = StartDevsim(
      {"--fault", "delay", "--delay", std::to_string(delay.count()), "--log-requests", log});
  ASSERT_TRUE(d);
  auto conn = Connect(*d, "30s");
  ASSERT_TRUE(conn);
  const int connects = Logged(log);
  CancelToken token;
  std::promise<Result<std::string>> first;
  std::atomic<bool> returned{false};
  {
    kyt::testing::FiberRunner runner;
    runner.Start([&] {
      ScopedCancelToken current(&token);
      first.set_value(conn->ExecRPC("<get-interface-information/>"));
      returned = true;
    });
    ASSERT_TRUE(Eventually([&] { return Logged(log) == connects + 1; }));
    token.Cancel();
    // Before the device answers, which would have made the request succeed.
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
  }
  auto r = first.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "NETCONF RPC failed: " + NetconfSession::Abandoned().Message());
  auto next = conn->ExecRPC("<get-chassis-inventory/>");
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_NE(next->find("chassis-inventory"), std::string::npos);
}

// A device that stops reading fills its window: the write waits for it parked, leaving the thread
// to others, and fails at its limit.
TEST(Waits, AWriteToADeviceThatStopsReadingEndsAtItsLimit) {
  auto d = StartDevsim({"--fault", "deaf"});
  ASSERT_TRUE(d);
  auto conn = Connect(*d, "1s");
  ASSERT_TRUE(conn);
  std::mutex mu;
  std::vector<std::string> ended;  // in the order the fibers ended
  std::promise<void> answered;
  {
    kyt::testing::FiberRunner runner;
    runner.Start([&] {
      // Answered; the device reads nothing after it.
      auto first = conn->ExecRPC("<get-interface-information/>");
      EXPECT_TRUE(first) << first.error().Message();
      answered.set_value();
      // Far more than the window of a device that does not read.
      auto big = conn->ExecRPC("<get-configuration>" + std::string(16 << 20, ' ') +
                               "</get-configuration>");
      std::lock_guard lock(mu);
      ended.push_back(big ? "answered" : big.error().Message());
    });
    ASSERT_EQ(answered.get_future().wait_for(test::Scaled(10s)), std::future_status::ready);
    runner.Start([&] {
      std::lock_guard lock(mu);
      ended.push_back("other");
    });
  }
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0], "other");
  EXPECT_EQ(ended[1], "NETCONF RPC failed: ssh: write failed: the device took no more within 1s");
}

}  // namespace
}  // namespace kyt::junos
