// Reads their callers give up on, over a real NETCONF session to the device simulator: the field
// keeps no outcome of theirs, and the next read with time enough answers the device's value.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "junos/connection/junos_connection.h"
#include "junos/resources/collector_table.h"
#include "junos/resources/testing/fixture.h"
#include "junos/testing/devsim_fixture.h"
#include "utils/cancel.h"

namespace kyt::junos::resources {
namespace {

using kyt::testing::Devsim;
using namespace std::chrono_literals;

constexpr const char* kInterfaces = "<get-interface-information";

// How many interface requests the simulator has read.
int InterfaceRequests(const std::string& log) {
  std::ifstream in(log, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  for (size_t at = all.find(kInterfaces); at != std::string::npos;
       at = all.find(kInterfaces, at + 1)) {
    ++n;
  }
  return n;
}

// Waits, within a limit, until the simulator has read `n` interface requests.
bool WaitForRequests(const std::string& log, int n) {
  auto until = std::chrono::steady_clock::now() + test::Scaled(10s);
  while (InterfaceRequests(log) < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(GivenUpRead, LeavesTheFieldToTheNextRead) {
  struct Case {
    const char* form;
    bool session_busy;  // another request holds the session's turn
  };
  for (const Case& c : {Case{"request on the wire", false}, Case{"waiting its turn", true}}) {
    SCOPED_TRACE(c.form);
    const std::string log = ::testing::TempDir() + "/given-up-requests";
    std::filesystem::remove(log);
    kyt::testing::DevsimOptions so;
    so.args = {"--fault",        "delay",
               "--delay",        std::to_string(test::Scaled(1000ms).count()),
               "--fault-match",  kInterfaces,
               "--log-requests", log};
    auto sim = Devsim::Start(so);
    ASSERT_TRUE(sim) << sim.error().Message();
    ConnectionOptions o;
    o.host = "127.0.0.1";
    LoginCredential cred;
    cred.type = LoginCredential::Type::kPassword;
    cred.user = Devsim::kUser;
    cred.password = Devsim::kPassword;
    o.credentials = {cred};
    o.options = {{"port", (*sim)->port_text()},
                 {"known-hosts-file", (*sim)->known_hosts_file()},
                 {"global-known-hosts-file", ""},
                 {"reply-idle-timeout", "30s"}};
    auto conn = NewJunosConnection(o);
    ASSERT_TRUE(conn) << conn.error().Message();
    std::shared_ptr<JunosConnection> device = std::move(*conn);
    auto rt = testing::NewTestRuntime(device);
    std::shared_ptr<const Bindings> b = JunosBindings();
    auto made = b->NewResource(rt, "junos", {});
    ASSERT_TRUE(made) << made.error().Message();
    const Record& root = dynamic_cast<const Record&>(**made);

    std::thread busy;
    if (c.session_busy) {
      busy = std::thread([&] { (void)device->ExecRPC("<get-interface-information/>"); });
      ASSERT_TRUE(WaitForRequests(log, 1));
    }
    // Given up once the request is on the wire, or while it waits behind the busy one.
    CancelToken token;
    std::thread canceller([&] {
      if (c.session_busy) {
        std::this_thread::sleep_for(100ms);
      } else {
        (void)WaitForRequests(log, 1);
      }
      token.Cancel();
    });
    std::unique_ptr<pb::DataRes> given_up;
    {
      ScopedCancelToken current(&token);
      given_up = b->GetData(root, "interfaces");
    }
    canceller.join();
    if (busy.joinable()) busy.join();
    EXPECT_EQ(given_up->Error,
              "get-interface-information failed: NETCONF RPC failed: request abandoned: the call "
              "was cancelled");
    // Waiting its turn, it sent nothing.
    EXPECT_EQ(InterfaceRequests(log), 1);
    EXPECT_EQ(b->PeekData(root, "interfaces"), nullptr);

    std::unique_ptr<pb::DataRes> read = b->GetData(root, "interfaces");
    EXPECT_EQ(read->Error, "");
    ASSERT_TRUE(read->Data);
    ASSERT_EQ(read->Data->Array.size(), 7u);
    EXPECT_EQ(read->Data->Array[4]->Value, "junos.interface/lo0");
    EXPECT_EQ(InterfaceRequests(log), 2);
    // Stored now: later reads answer from it.
    std::unique_ptr<pb::DataRes> stored = b->PeekData(root, "interfaces");
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->Data);
    EXPECT_EQ(stored->Data->Array.size(), 7u);
    testing::DropRuntimes();
  }
}

}  // namespace
}  // namespace kyt::junos::resources
