// Time from starting the test plug-in to its handshake line, plain and with automatic mutual TLS
// (which adds a key and certificate), and framework round trips over the Unix socket.
#include <benchmark/benchmark.h>

#include <chrono>

#include "goplugin/client.h"
#include "goplugin/health.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/process.h"
#include "goplugin/service.h"
#include "goplugin/tls.h"

namespace gp = kyt::goplugin;

// Measures plug-in start-up and call latency separately, with argument 0 for plain and 1 for
// mutual TLS. The first benchmark spawns a new child in each iteration and sets the time by hand,
// from before the spawn until the read of its first line returns. The second starts one client and
// repeats a health call on its channel, so start-up stays out of its figures.
static void BM_StartToHandshakeLine(benchmark::State& state) {
  const bool mtls = state.range(0) != 0;
  gp::HandshakeConfig hs;
  std::vector<std::string> env = {hs.cookieKey + "=" + hs.cookieValue,
                                  "PLUGIN_PROTOCOL_VERSIONS=1"};
  // Made once before the loop, so generating the client's certificate is not part of the measured
  // time.
  if (mtls) env.push_back("PLUGIN_CLIENT_CERT=" + gp::GenerateCertificate().value().certPem);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto child = gp::ChildProcess::Spawn(TESTPLUGIN_PATH, {}, env);
    if (!child) {
      state.SkipWithError(child.error().Message().c_str());
      break;
    }
    std::string rest;
    auto line = gp::ReadLine(child->StdoutFd(), std::chrono::seconds(10), rest);
    auto t1 = std::chrono::steady_clock::now();
    if (!line) {
      state.SkipWithError("no handshake line");
      break;
    }
    // Needed in each completed iteration because of UseManualTime; the value is in seconds.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Destruction kills and reaps the child, outside the timed part.
  }
}
BENCHMARK(BM_StartToHandshakeLine)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_HealthRoundTrip(benchmark::State& state) {
  gp::ClientConfig cfg;
  cfg.path = TESTPLUGIN_PATH;
  cfg.autoMTLS = state.range(0) != 0;
  auto client = gp::Client::Start(cfg);
  if (!client) {
    state.SkipWithError(client.error().Message().c_str());
    return;
  }
  auto channel = (*client)->Channel();
  gp::HealthCheckRequest req;
  req.Service = "plugin";
  for (auto _ : state) {
    // gRPC allows a client context to serve only one call, so each iteration needs its own.
    grpc::ClientContext ctx;
    gp::HealthCheckResponse res;
    grpc::Status st = gp::CallUnary(channel.get(), gp::kHealthCheckPath, &ctx, req, &res);
    if (!st.ok()) {
      state.SkipWithError(st.error_message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Drops this function's hold on the channel before the plug-in behind it is stopped.
  channel.reset();
  (*client)->Kill();
}
BENCHMARK(BM_HealthRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
