// Faulty devices under load: the healthy devices' reads with a quarter of the devices faulty.
#include <atomic>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

struct Fault {
  const char* kind;
  std::vector<std::string> args;
};

// The simulator's fault switches that this benchmark mixes in; those the simulator does not know
// are reported and left out.
const std::vector<Fault>& faults() {
  static const std::vector<Fault> f = {
      {"hang", {"--fault", "hang"}},
      {"drop", {"--fault", "drop"}},
      {"oversize", {"--fault", "oversize"}},
      {"trickle", {"--fault", "trickle"}},
  };
  return f;
}

struct LoadResult {
  std::vector<double> healthy_calls;
  double healthy_wall_ms = 0;
  int healthy_failures = 0;
};

// Healthy devices are 0 .. healthy-1; the rest are served by the faulty pools in turn.
LoadResult runLoad(const Config& c, const SimPool& healthy_sims, int healthy,
                   const std::vector<const SimPool*>& faulty_sims, int faulty) {
  auto host = launch(c.provider, c.provider_env);
  int n = healthy + faulty;
  std::vector<DeviceRun> runs(n);
  std::vector<uint32_t> conns(n, 0);
  std::atomic<int> healthy_left{healthy};
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  std::atomic<int64_t> healthy_done_ns{0};
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      bool ok = i < healthy;
      const Devsim& sim = ok ? healthy_sims.ForDevice(i)
                             : faulty_sims[(i - healthy) % faulty_sims.size()]->ForDevice(
                                   (i - healthy) / faulty_sims.size());
      ConnectDevice(*host, sim, static_cast<uint32_t>(i + 1), runs[i], conns[i]);
      if (runs[i].connected) WalkDevice(*host, conns[i], ok, runs[i]);
      if (ok && --healthy_left == 0) {
        healthy_done_ns = (Clock::now() - t0).count();
      }
    });
  }
  // Faulty walks may take long; the healthy ones decide the end. The provider is killed rather
  // than closed, as the faulty walks still use it: their calls then fail at once.
  while (healthy_left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(host->Pid(), SIGKILL);
  for (auto& th : threads) th.join();
  host->Close();
  LoadResult r;
  r.healthy_wall_ms = static_cast<double>(healthy_done_ns) / 1e6;
  for (int i = 0; i < healthy; ++i) {
    r.healthy_calls.insert(r.healthy_calls.end(), runs[i].call_ms.begin(), runs[i].call_ms.end());
    r.healthy_failures +=
        runs[i].call_failures + runs[i].field_errors + (runs[i].connected ? 0 : 1);
  }
  return r;
}

}  // namespace

void faultLoad(const Config& c) {
  int faulty = c.fault_devices / 4;
  int healthy = c.fault_devices - faulty;
  std::printf(
      "faulty devices under load: %d devices, a quarter faulty; latency of the healthy devices' "
      "reads (device delay %d ms; reply limits 2 s idle, 10 s whole, 32 MiB)\n",
      c.fault_devices, c.delay_ms);
  SimPool healthy_sims = delayedSims(c, (c.fault_devices + 49) / 50);
  std::vector<SimPool> pools;
  std::vector<std::string> kinds, missing;
  for (const auto& f : faults()) {
    auto pool = SimPool::Start({f.args, c.sample_data}, 1);
    if (!pool) {
      missing.emplace_back(f.kind);
      continue;
    }
    pools.push_back(std::move(*pool));
    kinds.emplace_back(f.kind);
  }
  if (pools.empty()) return note("the simulator knows none of the fault switches: skipped");
  std::vector<const SimPool*> faulty_sims;
  for (const auto& p : pools) faulty_sims.push_back(&p);
  std::string mix;
  for (const auto& k : kinds) mix += (mix.empty() ? "" : ", ") + k;
  note("faults mixed in: " + mix +
       (missing.empty()
            ? ""
            : "; not in this simulator: " + fmt::format("{}", fmt::join(missing, ", "))));

  LoadResult base = runLoad(c, healthy_sims, c.fault_devices, {}, 0);
  LoadResult load = runLoad(c, healthy_sims, healthy, faulty_sims, faulty);
  if (base.healthy_failures > 0 || load.healthy_failures > 0) {
    note(fmt::format("healthy devices' failures: {} without faults, {} with faults",
                     base.healthy_failures, load.healthy_failures));
  }
  figure("healthy reads p50, with faulty devices", quantile(load.healthy_calls, 0.5),
         "no faulty devices", quantile(base.healthy_calls, 0.5), "ms", "-");
  figure("healthy reads p99, with faulty devices", quantile(load.healthy_calls, 0.99),
         "no faulty devices", quantile(base.healthy_calls, 0.99), "ms", "<= 2.0x");
  figure("healthy devices' gathers, with faulty devices", load.healthy_wall_ms, "no faulty devices",
         base.healthy_wall_ms, "ms", "-");
}

}  // namespace kyt::bench
