// The test provider as a real child process behind the plug-in process layer: the host's side of
// the adapter drives it, its callback is dialled back through the real broker, and the heartbeat
// watchdog ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "goplugin/client.h"
#include "plugin/grpc_adapter.h"
#include "types/primitive.h"

namespace kyt::plugin {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<goplugin::Client> Launch(bool mtls) {
  goplugin::ClientConfig cfg;
  cfg.path = TESTPROVIDER_PATH;
  cfg.autoMTLS = mtls;
  auto c = goplugin::Client::Start(std::move(cfg));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Message());
  return c ? std::move(*c) : nullptr;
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

  pb::ConnectReq mreq;
  auto mock = host->MockConnect(mreq, recording);
  ASSERT_FALSE(mock.has_value());
  EXPECT_EQ(mock.error().Message(),
            "rpc error: code = Unknown desc = mock connect not yet implemented");

  pb::ShutdownReq sd;
  ASSERT_TRUE(host->Shutdown(sd).has_value());
  ASSERT_TRUE(proc->Ping().has_value());  // the service's shutdown leaves the process running
  host.reset();
  EXPECT_EQ(proc->Kill(2s), 0);
  EXPECT_FALSE(proc->Forced());
}

INSTANTIATE_TEST_SUITE_P(Tls, ProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MutualTLS" : "Plain"; });

void Heartbeat(ProviderPlugin& host, std::chrono::nanoseconds interval) {
  pb::HeartbeatReq hb;
  hb.Interval = static_cast<uint64_t>(interval.count());
  auto r = host.Heartbeat(hb);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
}

TEST(Watchdog, IntervalPassingExitsWith4) {
  auto proc = Launch(false);
  ASSERT_TRUE(proc);
  ProviderPluginImpl record;
  auto host = record.GRPCClient(BrokerOpsOf(proc->GetBroker()), proc->Channel());
  auto start = std::chrono::steady_clock::now();
  Heartbeat(*host, 200ms);
  host.reset();
  // Bounded: the watchdog fires at 200 ms; Kill waits for the exit and would signal after 3 s.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(proc->Kill(3s), 4);
  EXPECT_FALSE(proc->Forced());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Watchdog, NewerHeartbeatSuppressesOlder) {
  auto proc = Launch(false);
  ASSERT_TRUE(proc);
  ProviderPluginImpl record;
  auto host = record.GRPCClient(BrokerOpsOf(proc->GetBroker()), proc->Channel());
  Heartbeat(*host, 300ms);
  std::this_thread::sleep_for(100ms);
  auto second = std::chrono::steady_clock::now();
  Heartbeat(*host, 900ms);
  // Past the first interval: the first watchdog found the newer heartbeat and did nothing.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(proc->Ping(1s).has_value());
  // The second one ends the process 900 ms after it was armed.
  while (std::chrono::steady_clock::now() - second < 3s) {
    if (!proc->Ping(200ms).has_value()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - second, 850ms);
  host.reset();
  EXPECT_EQ(proc->Kill(2s), 4);
}

}  // namespace
}  // namespace kyt::plugin
