// Many devices through one provider: connects at once, then the full gather of each.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "goplugin/process.h"
#include "tools/host/bench/bursts.h"
#include "tools/host/bench/fleet_reads.h"
#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

struct FleetResult {
  double connect_ms = 0, walk_ms = 0, total_ms = 0;
  // CPU used while the devices connected, in ms.
  double connect_cpu_provider = 0, connect_cpu_sims = 0, connect_cpu_host = 0;
  int connected = 0, fields = 0, errors = 0;
  std::string first_error;
  ProcessStats idle, peak, after_1s, after_4s;  // memory after the disconnects
};

FleetResult runFleet(const Config& c, const SimPool& sims, int n, bool ids) {
  auto host = launch(c.provider, c.provider_env);
  FleetResult r;
  r.idle = ReadStats(host->Pid());
  std::vector<DeviceRun> runs(n);
  std::vector<uint32_t> conns(n, 0);
  std::barrier sync(n + 1);
  std::vector<std::thread> threads;
  {
    PeakSampler sampler(host->Pid(), std::chrono::milliseconds(20));
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        sync.arrive_and_wait();
        ConnectDevice(*host, sims.ForDevice(i), ids ? static_cast<uint32_t>(i + 1) : 0, runs[i],
                      conns[i]);
        sync.arrive_and_wait();
        if (runs[i].connected) WalkDevice(*host, conns[i], false, runs[i]);
        sync.arrive_and_wait();
      });
    }
    auto cpu = [&] { return std::array{CpuTime(host->Pid()), sims.CpuTime(), CpuTime(getpid())}; };
    auto cpu0 = cpu();
    auto t0 = Clock::now();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    auto t1 = Clock::now();
    auto cpu1 = cpu();
    auto used = [&](int k) { return static_cast<double>((cpu1[k] - cpu0[k]).count()) / 1000; };
    r.connect_cpu_provider = used(0);
    r.connect_cpu_sims = used(1);
    r.connect_cpu_host = used(2);
    sync.arrive_and_wait();
    auto t2 = Clock::now();
    for (auto& th : threads) th.join();
    r.connect_ms = ms(t1 - t0);
    r.walk_ms = ms(t2 - t1);
    r.total_ms = ms(t2 - t0);
    r.peak = sampler.Peak();
  }
  for (int i = 0; i < n; ++i) {
    if (runs[i].connected) {
      ++r.connected;
      (void)host->Disconnect(conns[i]);
    } else if (r.first_error.empty()) {
      r.first_error = runs[i].error;
    }
    r.fields += runs[i].fields;
    r.errors += runs[i].field_errors + runs[i].call_failures;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  r.after_1s = ReadStats(host->Pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  r.after_4s = ReadStats(host->Pid());
  host->Close();
  return r;
}

// The floor the protocol allows for a fleet's walks: as many callers as devices, each making as
// many calls as a walk makes, every one answered from the Go plug-in's cache. Wall time in ms.
double goWalks(const Config& c, int callers, int calls_each) {
  auto go = launch(c.go_provider);
  pb::DataReq req = goCachedField(*go);
  std::atomic<long> failures{0};
  double took = atOnce(callers, [&](int) {
    auto mine = req.CloneVT();
    for (int k = 0; k < calls_each; ++k) {
      auto res = go->Plugin().GetData(*mine);
      if (!res || !*res) ++failures;
    }
  });
  go->Close();
  if (failures > 0) die(fmt::format("{} cached reads of the Go plug-in failed", failures.load()));
  return took;
}

// `n` bare connects at once from a process of their own, just started.
double freshBareConnectsAtOnce(const SimPool& sims, int n) {
  std::vector<std::string> args{std::string(kBareBurst)};
  for (int i = 0; i < n; ++i) {
    const Devsim& d = sims.ForDevice(static_cast<size_t>(i));
    args.push_back(fmt::format("{}:{}", d.port(), d.known_hosts_file()));
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  auto child = goplugin::ChildProcess::Spawn(
      std::filesystem::read_symlink("/proc/self/exe").string(), args, env);
  if (!child) die("bare burst process: " + child.error().Message());
  std::string rest;
  auto line = goplugin::ReadLine(child->StdoutFd(), std::chrono::seconds(60), rest);
  auto status = child->Wait(std::chrono::seconds(10));
  if (!line || !status || *status != 0) die("the bare burst process failed");
  return std::stod(*line);
}

// `n` devices connecting at once, without ids, to a provider just started, in turns with as many
// bare libssh connects at once from this process and from one just started, `rounds` times, a new
// provider each time. The medians' wall times in ms.
struct FreshBursts {
  double ours = 0;
  double bare = 0;       // from this process, whose first uses are paid
  double bareFresh = 0;  // from a process just started
};
FreshBursts freshBursts(const Config& c, const SimPool& sims, int n, int rounds) {
  std::vector<double> ours, bare, bareFresh;
  for (int round = 0; round < rounds; ++round) {
    auto host = launch(c.provider, c.provider_env);
    ours.push_back(connectsAtOnce(*host, sims, n, 0));
    host->Close();
    bare.push_back(bareConnectsAtOnce(sims, n));
    bareFresh.push_back(freshBareConnectsAtOnce(sims, n));
  }
  return {median(ours), median(bare), median(bareFresh)};
}

// `n` devices connecting at once, without ids, to a provider that has already made one connect
// and let it go, as the bare clients' process has its libraries loaded and first uses paid; in
// turns with as many bare libssh connects at once, `rounds` times. The medians' wall times in ms:
// ours, then the bare clients'.
std::pair<double, double> warmBursts(const Config& c, const SimPool& sims, int n, int rounds) {
  auto host = launch(c.provider, c.provider_env);
  DeviceRun first;
  uint32_t conn = 0;
  ConnectDevice(*host, sims.ForDevice(0), 0, first, conn);
  if (!first.connected) die("connect failed: " + first.error);
  (void)host->Disconnect(conn);
  std::vector<double> ours, bare;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(connectsAtOnce(*host, sims, n, 0));
    bare.push_back(bareConnectsAtOnce(sims, n));
  }
  host->Close();
  return {median(ours), median(bare)};
}

// Every device asked at once, each far away: the provider keeps a read in flight for each, as the
// same number of bare clients do.
void fleetReads(const Config& c, int n) {
  constexpr int kAwayMs = 200;
  const int perSim = c.devices_per_sim;
  std::printf("many devices %d ms away, one uncached read each, all at once (%d per simulator)\n",
              kAwayMs, perSim);
  auto far =
      SimPool::Start({delayed(kAwayMs), c.sample_data, c.devices_nice}, (n + perSim - 1) / perSim);
  if (!far) die(far.error().Message());
  auto host = launch(c.provider, c.provider_env);
  FleetReads ours = ProviderReadsAtOnce(*host, *far, n);
  host->Close();
  FleetReads bare = BareReadsAtOnce(*far, n);
  for (const FleetReads* r : {&ours, &bare}) {
    if (r->failures > 0)
      die(fmt::format("{} of {} reads failed: {}", r->failures, n, r->first_error));
  }
  figure(fmt::format("{:4} devices {} ms away, read at once", n, kAwayMs), ours.ms,
         "as many bare libssh at once", bare.ms, "ms", "-");
  note(fmt::format("provider peak while reading: {} threads, {} open files, {} MB",
                   ours.peak.threads, ours.peak.open_files, ours.peak.hwm_kib / 1024));
}

}  // namespace

void fleet(const Config& c) {
  int most = *std::max_element(c.fleet.begin(), c.fleet.end());
  for (int n : c.fleet_no_ids) most = std::max(most, n);
  const int kPerSim = c.devices_per_sim;
  std::printf(
      "many devices through one provider: connect all at once, then the full gather of each "
      "(sample data, device delay %d ms, %d devices per simulator)\n",
      c.delay_ms, kPerSim);
  SimPool sims = delayedSims(c, (most + kPerSim - 1) / kPerSim);
  for (bool ids : {true, false}) {
    std::string mode = ids ? "host-assigned ids" : "no ids";
    FleetResult one;
    const auto& sizes = ids || c.fleet_no_ids.empty() ? c.fleet : c.fleet_no_ids;
    for (int n : sizes) {
      FleetResult r = runFleet(c, sims, n, ids);
      if (n == sizes.front()) one = r;
      std::string anchor = fmt::format("{} device", sizes.front());
      figure(fmt::format("{:4} devices, {}: whole run", n, mode), r.total_ms, anchor, one.total_ms,
             "ms", n == 1000 ? "<= 3.0x" : "-");
      figure(fmt::format("{:4} devices, {}: connects", n, mode), r.connect_ms, anchor,
             one.connect_ms, "ms", !ids && n == 50 ? "<= 2.0x" : "-");
      if (!ids) {
        // The same connects' floor on this machine: the simulators and SSH alone, all at once.
        double bare = bareConnectsAtOnce(sims, n);
        figure(fmt::format("{:4} bare libssh connects at once", n), bare, anchor, one.connect_ms,
               "ms", "-");
        figure(fmt::format("{:4} devices, {}: connects", n, mode), r.connect_ms,
               "as many bare libssh at once", bare, "ms", n == 50 ? "<= 1.5x" : "-");
        // The bare clients' process is warm; the provider above had just started. One burst
        // each swings by a third from run to run: the medians of several, in turns, against new
        // providers and against one that has connected before.
        constexpr int kBurstRounds = 7;
        FreshBursts fresh = freshBursts(c, sims, n, kBurstRounds);
        figure(fmt::format("{:4} devices, {}, provider fresh: connects", n, mode), fresh.ours,
               fmt::format("bare libssh, medians of {}", kBurstRounds), fresh.bare, "ms",
               n == 50 ? "<= 1.5x" : "-");
        figure(fmt::format("{:4} devices, {}, provider fresh: connects", n, mode), fresh.ours,
               "bare libssh, process just started", fresh.bareFresh, "ms", "-");
        auto [warm, bareAgain] = warmBursts(c, sims, n, kBurstRounds);
        figure(fmt::format("{:4} devices, {}, provider warm: connects", n, mode), warm,
               fmt::format("bare libssh, medians of {}", kBurstRounds), bareAgain, "ms",
               n == 50 ? "<= 1.5x" : "-");
      }
      note(
          fmt::format("{} of {} connected ({}), {} fields, {} failed, {:.0f} fields/s; provider "
                      "peak: {} threads, {} open files, {} MB",
                      r.connected, n, r.connected == n ? "all" : "first error: " + r.first_error,
                      r.fields, r.errors, r.fields / (r.walk_ms / 1000), r.peak.threads,
                      r.peak.open_files, r.peak.hwm_kib / 1024));
      note(fmt::format(
          "CPU while connecting, per device: provider {:.1f} ms, simulators {:.1f} ms, host {:.1f} "
          "ms; all of it over the connects' wall time: {:.1f} cores",
          r.connect_cpu_provider / n, r.connect_cpu_sims / n, r.connect_cpu_host / n,
          (r.connect_cpu_provider + r.connect_cpu_sims + r.connect_cpu_host) /
              std::max(r.connect_ms, 1e-3)));
      if (haveGo(c) && r.connected > 0) {
        double floor = goWalks(c, n, r.fields / r.connected);
        figure(fmt::format("{:4} devices, {}: walks", n, mode), r.walk_ms,
               "Go plug-in, same calls cached", floor, "ms", "-");
      }
      if (n == sizes.back()) {
        figure(fmt::format("{} devices: provider memory at the peak", n), r.peak.hwm_kib / 1024.0,
               "idle provider", r.idle.rss_kib / 1024.0, "MB", "<= 500 MB");
        figure(fmt::format("{} devices: provider memory 1 s after disconnect", n),
               r.after_1s.rss_kib / 1024.0, "idle provider", r.idle.rss_kib / 1024.0, "MB",
               "returned");
        figure(fmt::format("{} devices: provider memory 4 s after disconnect", n),
               r.after_4s.rss_kib / 1024.0, "idle provider", r.idle.rss_kib / 1024.0, "MB",
               "returned");
        figure(fmt::format("{} devices: provider threads at the peak", n), r.peak.threads,
               "idle provider", r.idle.threads, "", "<= 100");
        figure(fmt::format("{} devices: provider open files at the peak", n), r.peak.open_files,
               "idle provider", r.idle.open_files, "", "-");
      }
    }
  }
  fleetReads(c, most);
}

}  // namespace kyt::bench
