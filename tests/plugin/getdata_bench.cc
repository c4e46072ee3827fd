// GetData round trips per second for a cached field, host to test provider over the Unix socket.
// Usage: kyt_plugin_getdata_bench [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "goplugin/client.h"
#include "plugin/grpc_adapter.h"
#include "plugin/testing/fixture.h"
#include "types/primitive.h"

// Starts the provider as a child process, connects to it through the adapter, makes one item and
// then reads one field of it in a loop until the time is up. The order matters: Connect comes
// before the first GetData, and the item is made before the loop asks for it by its id. A failed
// step ends the run with 1 and no figures.
int main(int argc, char** argv) {
  using namespace kyt::plugin;
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  kyt::goplugin::ClientConfig cfg;
  cfg.path = TESTPROVIDER_PATH;
  auto proc = kyt::goplugin::Client::Start(std::move(cfg));
  if (!proc) {
    std::fprintf(stderr, "start: %s\n", proc.error().Message().c_str());
    return 1;
  }
  ProviderPluginImpl record;
  auto host = record.GRPCClient(BrokerOpsOf((*proc)->GetBroker()), (*proc)->Channel());
  pb::ConnectReq req;
  req.Asset = std::make_unique<pb::Asset>();
  req.Asset->Connections.push_back(std::make_unique<pb::Config>());
  if (!host->Connect(req, std::make_shared<testing::RecordingCallback>())) return 1;
  pb::DataReq create;
  // The first Connect to a fresh provider gives connection 1, so the id is written out and not
  // taken from the reply.
  create.Connection = 1;
  create.Resource = "test.item";
  create.Args["id"] = kyt::types::StringPrimitive("a");
  if (!host->GetData(create)) return 1;

  pb::DataReq field;
  field.Connection = 1;
  field.Resource = "test.item";
  field.ResourceId = "a";
  field.Field = "lazy";
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  long n = 0;
  while (std::chrono::steady_clock::now() < end) {
    auto r = host->GetData(field);
    // Checking the value in each round keeps a failed or wrong answer from being counted as a fast
    // one.
    if (!r || (*r)->GetData().Value != "a-lazy") return 1;
    ++n;
  }
  // The clock is read again because the last call may finish after the planned end.
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("GetData cached field: %ld round trips in %.2f s = %.0f/s (%.1f us each)\n", n, took,
              n / took, took / n * 1e6);
  int status = (*proc)->Kill();
  host.reset();  // its callback services outlive the broker that Kill closed
  return status == 0 ? 0 : 1;
}
