// One device's full gather, walked in turn and with several calls at once, against a bare client
// sending the same requests.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "tools/host/bench/dataset.h"
#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

// The requests the simulator wrote to its log, in the order it answered them.
std::vector<std::string> loggedRequests(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::vector<std::string> out;
  for (std::string r; std::getline(in, r, '\0');) out.push_back(r);
  return out;
}

// One gather through the provider: connect, walk, disconnect; with what each process spent.
struct Gathered {
  double ms = 0, host_cpu_ms = 0;
  std::chrono::microseconds plugin_cpu{}, host_cpu{};
  Switches plugin_switches, host_switches;
  int fields = 0;
};

Gathered gatherOnce(host::ProviderHost& host, const Devsim& sim, int in_flight) {
  DeviceRun run;
  uint32_t conn = 0;
  Gathered g;
  auto cpu0 = CpuTime(host.Pid());
  auto self0 = CpuTime(getpid());
  SwitchCount plugin_count(host.Pid()), host_count(getpid());
  auto t = Clock::now();
  ConnectDevice(host, sim, 0, run, conn);
  if (!run.connected) die(run.error);
  WalkDevice(host, conn, false, run, in_flight);
  g.ms = ms(Clock::now() - t);
  g.host_cpu = CpuTime(getpid()) - self0;
  g.plugin_cpu = CpuTime(host.Pid()) - cpu0;
  g.host_cpu_ms = static_cast<double>(g.host_cpu.count()) / 1000;
  g.plugin_switches = plugin_count.Since();
  g.host_switches = host_count.Since();
  if (run.call_failures > 0 || run.field_errors > 0) {
    die(fmt::format("gather: {} calls failed, {} fields failed", run.call_failures,
                    run.field_errors));
  }
  g.fields = run.fields;
  (void)host.Disconnect(conn);
  return g;
}

}  // namespace

void gather(const Config& c) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kyt-bench-data-{}", getpid());
  auto data = RealSizeData(c.sample_data, dir.string(), c.ports);
  if (!data) die(data.error().Message());
  std::printf(
      "full gather of one device: every field of every resource; interface reply of %d ports "
      "(%zu KB), %zu requests; median of %d rounds; walked in turn, then with %d calls at once\n",
      c.ports, data->interface_reply_bytes / 1024, data->requests.size(), c.rounds, c.in_flight);
  // The asked delay, then an instant device; once when the delay asked is none.
  std::vector<int> delays = {c.delay_ms};
  if (c.delay_ms > 0) delays.push_back(0);
  for (int delay : delays) {
    auto log = dir / fmt::format("requests-{}.log", delay);
    SimSettings settings{{"--log-requests", log.string()}, data->dir};
    if (delay > 0) {
      auto more = delayed(delay);
      settings.args.insert(settings.args.end(), more.begin(), more.end());
    }
    auto pool = SimPool::Start(settings, 1);
    if (!pool) die(pool.error().Message());
    const Devsim& sim = pool->ForDevice(0);
    auto host = launch(c.provider, c.provider_env);
    // A first gather, untimed, learns which requests the provider sends, so that the bare client
    // sends the very same ones; it also takes the provider's one-time loading out of the rounds.
    (void)gatherOnce(*host, sim, 1);
    std::vector<std::string> sent = loggedRequests(log);
    if (sent.empty()) die("gather: the simulator logged no request");
    std::vector<double> ours, at_once, same, once, host_ms;
    std::vector<size_t> at_once_requests;
    int fields = 0;
    std::chrono::microseconds plugin_cpu{}, host_cpu{};
    Switches plugin_switches, host_switches;
    for (int i = 0; i < c.rounds; ++i) {
      same.push_back(bareGather(sim, sent));
      once.push_back(bareGather(sim, data->requests));
      Gathered g = gatherOnce(*host, sim, 1);
      ours.push_back(g.ms);
      host_ms.push_back(g.host_cpu_ms);
      plugin_cpu += g.plugin_cpu;
      host_cpu += g.host_cpu;
      plugin_switches += g.plugin_switches;
      host_switches += g.host_switches;
      fields = g.fields;
      size_t before = loggedRequests(log).size();
      Gathered p = gatherOnce(*host, sim, c.in_flight);
      at_once.push_back(p.ms);
      at_once_requests.push_back(loggedRequests(log).size() - before);
      if (p.fields != fields) {
        die(fmt::format("gather: {} fields walked in turn, {} at once", fields, p.fields));
      }
    }
    host->Close();
    double a = median(ours), b = median(same);
    figure(fmt::format("full gather, {} fields, device delay {} ms", fields, delay), a,
           fmt::format("bare client, same {} requests", sent.size()), b, "ms",
           delay > 0 ? "<= 1.2x" : "-");
    figure("  the same gather", a,
           fmt::format("bare client, {} requests once", data->requests.size()), median(once), "ms",
           "-");
    // The host's own work runs in turn with each call: no provider could gather faster than the
    // device's time plus the host's CPU.
    double floor = median(host_ms) + b;
    figure(fmt::format("  floor: host CPU {:.0f} ms + the device's time", median(host_ms)), floor,
           "bare client, same requests", b, "ms", "-");
    figure("  full gather against the floor", a, "provider that cost nothing", floor, "ms", "-");
    // A host whose lookups answer later keeps several calls going: the round trips of cached
    // fields then overlap the device's waits.
    figure(fmt::format("full gather, {} calls at once, device delay {} ms", c.in_flight, delay),
           median(at_once), fmt::format("bare client, same {} requests", sent.size()), b, "ms",
           delay > 0 ? "<= 1.2x" : "-");
    auto [fewest, most] = std::minmax_element(at_once_requests.begin(), at_once_requests.end());
    note(fmt::format("requests of a gather with calls at once: {}-{} (in turn: {})", *fewest, *most,
                     sent.size()));
    if (delay == 0) {
      note(fmt::format("instant device: {:.0f} us per field beyond the bare client",
                       (a - b) * 1000 / std::max(fields, 1)));
    }
    // Each field is one GetData in turn: the cached-field figure for one caller is its price.
    double per_field = 1.0 / (std::max(c.rounds, 1) * std::max(fields, 1));
    note(
        fmt::format("CPU per field (connect and walk in turn): junos-provider {:.0f} us, host "
                    "{:.0f} us",
                    static_cast<double>(plugin_cpu.count()) * per_field,
                    static_cast<double>(host_cpu.count()) * per_field));
    double all_fields = static_cast<double>(std::max(c.rounds, 1) * std::max(fields, 1));
    note(fmt::format(
        "context switches per field (voluntary + preempted): junos-provider {}, host {}",
        perUnit(plugin_switches, all_fields), perUnit(host_switches, all_fields)));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace kyt::bench
