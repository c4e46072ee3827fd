// One device's connects, and reads of connected devices while many others connect.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "tools/host/bench/bursts.h"
#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

// Cached reads of one connected device, one after another, until `stop`; each call's ms, and
// how many failed.
std::vector<double> readsUntil(host::ProviderHost& host, const pb::DataReq& req,
                               const std::atomic<bool>& stop, int& failed) {
  std::vector<double> out;
  auto mine = req.CloneVT();
  while (!stop) {
    auto t = Clock::now();
    auto res = host.Plugin().GetData(*mine);
    out.push_back(ms(Clock::now() - t));
    if (!res || !*res || !(*res)->Error.empty()) ++failed;
  }
  return out;
}

// The cached reads of `req`, one after another, for as long as `work` runs: their ms are added to
// `into`.
void readsWhile(host::ProviderHost& host, const pb::DataReq& req, int& failed,
                std::vector<double>& into, const std::function<void()>& work) {
  std::atomic<bool> stop{false};
  std::vector<double> during;
  std::thread reader([&] { during = readsUntil(host, req, stop, failed); });
  try {
    work();
  } catch (...) {
    // A failed connect ends the benchmark: the reader ends first.
    stop = true;
    reader.join();
    throw;
  }
  stop = true;
  reader.join();
  into.insert(into.end(), during.begin(), during.end());
}

// Reads for a while with nothing else going on.
void quietPause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

}  // namespace

// The first connect of a fresh provider pays for first uses (and may wait for libssh's loading,
// which starts after the handshake); the ones after it show what each connect costs by itself.
// Connect and disconnect in turns, one device, no id.
void connects(const Config& c) {
  const int runs = c.connect_runs;
  std::printf(
      "connects of one device, one at a time (device delay %d ms): the first of a fresh "
      "provider, then the median of %d more\n",
      c.delay_ms, runs);
  SimPool sims = delayedSims(c, 1);
  auto host = launch(c.provider, c.provider_env);
  auto once = [&] {
    DeviceRun run;
    uint32_t conn = 0;
    ConnectDevice(*host, sims.ForDevice(0), 0, run, conn);
    if (!run.connected) die("connect failed: " + run.error);
    (void)host->Disconnect(conn);
    return run.connect_ms;
  };
  double first = once();
  std::vector<double> walls;
  auto p0 = CpuTime(host->Pid()), s0 = sims.CpuTime(), h0 = CpuTime(getpid());
  SwitchCount provider_switches(host->Pid());
  for (int i = 0; i < runs; ++i) walls.push_back(once());
  Switches provider_switched = provider_switches.Since();
  auto per = [&](std::chrono::microseconds used) {
    return static_cast<double>(used.count()) / 1000 / runs;
  };
  double p = per(CpuTime(host->Pid()) - p0), s = per(sims.CpuTime() - s0),
         h = per(CpuTime(getpid()) - h0);
  // The host asks ParseCLI once for the same flags; what it would add to each connect if asked
  // every time.
  std::map<std::string, std::string> flags = {{"hostname", "127.0.0.1"},
                                              {"username", Devsim::kUser},
                                              {"password", Devsim::kPassword},
                                              {"port", sims.ForDevice(0).port_text()}};
  auto cli0 = CpuTime(host->Pid());
  for (int i = 0; i < runs; ++i) {
    if (!host->ParseCLI(flags)) die("ParseCLI failed");
  }
  double cli = per(CpuTime(host->Pid()) - cli0);
  // The provider's own part of a connect, without SSH: the same Connect to a port where nothing
  // listens, refused at once (its broker dial, hand-off and answer; no Disconnect follows).
  auto refused_flags = flags;
  refused_flags["port"] = std::to_string(closedPort());
  const auto options = DeviceOptions(sims.ForDevice(0));
  auto refused0 = CpuTime(host->Pid());
  for (int i = 0; i < runs; ++i) {
    if (host->Connect(refused_flags, options)) die("connected to a port where nothing listens");
  }
  double refused = per(CpuTime(host->Pid()) - refused0);
  host->Close();
  // What a connect needs at least: a bare libssh client's login, subsystem and hellos, timed
  // without its disconnect as ours is (a gather of no requests).
  std::vector<double> bare;
  auto bare_cpu0 = CpuTime(getpid());
  SwitchCount bare_switches(getpid());
  for (int i = 0; i < runs; ++i) bare.push_back(bareGather(sims.ForDevice(0), {}));
  Switches bare_switched = bare_switches.Since();
  double bare_cpu = per(CpuTime(getpid()) - bare_cpu0);
  // Every connect of ours also asks the device for its system information; the same client with
  // that one request is what such a connect needs at least.
  auto info_cpu0 = CpuTime(getpid());
  for (int i = 0; i < runs; ++i) (void)bareGather(sims.ForDevice(0), {"<get-system-information/>"});
  double info_cpu = per(CpuTime(getpid()) - info_cpu0);
  // The part of the floor that the protocol sets: the host's Connect and Disconnect answered by
  // the Go plug-in, which reaches no device.
  double go_cpu = 0, go_connect_cpu = 0;
  if (haveGo(c)) {
    auto go = launch(c.go_provider);
    auto cb = std::make_shared<host::NoRecordingCallback>();
    auto g0 = CpuTime(go->Pid());
    for (int i = 0; i < runs; ++i) (void)go->Disconnect(goConnect(*go, cb));
    go_cpu = per(CpuTime(go->Pid()) - g0);
    // Its Connect alone, beside our refused one.
    std::vector<uint32_t> ids;
    auto gc0 = CpuTime(go->Pid());
    for (int i = 0; i < runs; ++i) ids.push_back(goConnect(*go, cb));
    go_connect_cpu = per(CpuTime(go->Pid()) - gc0);
    for (uint32_t id : ids) (void)go->Disconnect(id);
    go->Close();
  }
  figure("first connect of a fresh provider", first, "later connects", median(walls), "ms", "-");
  figure("later connect (with the host's Connect call)", median(walls), "bare libssh connect",
         median(bare), "ms", "-");
  note(
      fmt::format("CPU per later connect (with its disconnect): provider {:.2f} ms, simulator "
                  "{:.2f} ms, host {:.2f} ms; bare client's connect {:.2f} ms, with the system "
                  "information request {:.2f} ms; the Go plug-in's Connect and Disconnect {:.2f} "
                  "ms; a ParseCLI of ours {:.2f} ms; a connect of ours refused at once {:.2f} ms",
                  p, s, h, bare_cpu, info_cpu, go_cpu, cli, refused));
  note(fmt::format(
      "context switches per connect (voluntary + preempted): provider {}, bare client {}",
      perUnit(provider_switched, runs), perUnit(bare_switched, runs)));
  figure("provider CPU per later connect", p, "bare libssh connect's CPU", bare_cpu, "ms",
         "<= 1.5x");
  if (go_connect_cpu > 0) {
    figure("provider CPU per refused connect", refused, "Go plug-in's Connect", go_connect_cpu,
           "ms", "-");
  }
  figure("provider CPU per later connect", p, "bare libssh + system information", info_cpu, "ms",
         "-");
  if (go_cpu > 0) {
    figure("provider CPU per later connect", p, "bare libssh + Go plug-in's calls",
           bare_cpu + go_cpu, "ms", "-");
    figure("provider CPU per later connect", p, "bare + system information + Go's calls",
           info_cpu + go_cpu, "ms", "-");
  }
}

// A connected device's cached reads while many other devices connect at once, against the same
// reads with nothing else going on: no read should wait for another device's dial.
void readsDuringConnects(const Config& c) {
  constexpr int kDevices = 50;
  constexpr int kBursts = 10;
  std::printf("cached reads of one device while %d others connect at once (no ids), %d times\n",
              kDevices, kBursts);
  SimPool sims = delayedSims(c, 1);
  auto host = launch(c.provider, c.provider_env);
  DeviceRun run;
  uint32_t conn = 0;
  ConnectDevice(*host, sims.ForDevice(0), 0, run, conn);
  if (!run.connected) die(run.error);
  pb::DataReq req = cachedField(*host, conn);
  std::vector<double> quiet, busy;
  int failed = 0;
  readsWhile(*host, req, failed, quiet, quietPause);
  // One burst's connects last some tens of ms, too few reads for a p99: the bursts are
  // repeated, each device disconnected before the next, and the reads during them taken together.
  // The devices that connect are 1 to kDevices; 0 is the one read.
  double took = 0;
  for (int burst = 0; burst < kBursts; ++burst) {
    readsWhile(*host, req, failed, busy, [&] { took += connectsAtOnce(*host, sims, kDevices, 1); });
  }
  // The floor for this very provider: its reads while as many bare libssh clients log in to the
  // same simulator, the CPUs as loaded but no connect of its own.
  std::vector<double> bareBusy;
  auto bareBurst = [&] { (void)bareConnectsAtOnce(sims, kDevices); };
  for (int burst = 0; burst < kBursts; ++burst) readsWhile(*host, req, failed, bareBusy, bareBurst);
  if (failed > 0) die(fmt::format("{} cached reads failed", failed));
  host->Close();
  note(fmt::format(
      "{} reads during {} bursts of connects, {:.0f} ms in all; {} with nothing else going on; {} "
      "during as many bare libssh connects",
      busy.size(), kBursts, took, quiet.size(), bareBusy.size()));
  figure("cached read p50, while others connect", quantile(busy, 0.5), "nothing else going on",
         quantile(quiet, 0.5), "ms", "-");
  figure("cached read p99, while others connect", quantile(busy, 0.99), "nothing else going on",
         quantile(quiet, 0.99), "ms", "<= 2.0x");
  figure("cached read, slowest, while others connect", quantile(busy, 1.0), "nothing else going on",
         quantile(quiet, 1.0), "ms", "-");
  figure("  floor: the same reads' p99, bare connects", quantile(bareBusy, 0.99),
         "nothing else going on", quantile(quiet, 0.99), "ms", "-");
  figure("  cached read p99, while others connect", quantile(busy, 0.99),
         "the floor: ours, bare connects", quantile(bareBusy, 0.99), "ms", "-");
  if (!haveGo(c)) return;
  // The floor this machine sets: the Go plug-in's cached reads while as many bare libssh clients
  // log in to the same simulator, the same load on the CPUs without any provider's connects.
  auto go = launch(c.go_provider);
  pb::DataReq goReq = goCachedField(*go);
  std::vector<double> goQuiet, goBusy;
  readsWhile(*go, goReq, failed, goQuiet, quietPause);
  for (int burst = 0; burst < kBursts; ++burst) readsWhile(*go, goReq, failed, goBusy, bareBurst);
  go->Close();
  if (failed > 0) die(fmt::format("{} cached reads of the Go plug-in failed", failed));
  figure("  floor: Go plug-in's cached read p99, bare connects", quantile(goBusy, 0.99),
         "nothing else going on", quantile(goQuiet, 0.99), "ms", "-");
  figure("  cached read p99, while others connect", quantile(busy, 0.99),
         "the floor: Go's, bare connects", quantile(goBusy, 0.99), "ms", "-");
}

// Uncached reads of connected, healthy devices while a storm of connects to an address that never
// answers waits, each connect limited to 1 s, against the same reads with nothing else going on:
// a read must not queue behind connects, however many wait.
void readsDuringStorm(const Config& c) {
  constexpr int kReads = 5;
  std::printf(
      "uncached reads of connected devices while %d connects at once to an address that never "
      "answers wait (connect limit 1 s), device delay %d ms\n",
      c.storm, c.delay_ms);
  SimPool sims = delayedSims(c, 1);
  auto silent = testing::SilentPort::Open(0);
  if (!silent) die(silent.error().Message());
  auto host = launch(c.provider, c.provider_env);
  // Each read is the first of its fresh connection, so it asks the device.
  std::vector<uint32_t> conns(2 * kReads);
  for (auto& conn : conns) {
    DeviceRun run;
    ConnectDevice(*host, sims.ForDevice(0), 0, run, conn);
    if (!run.connected) die(run.error);
    if (!host->Get(conn, "junos")) die("no junos resource");
  }
  // Each set of reads at once, as a host reading several devices sends them.
  std::atomic<int> failed{0};
  auto reads = [&](int first) {
    std::vector<double> took(kReads);
    atOnce(kReads, [&](int i) {
      auto t = Clock::now();
      auto got = host->Get(conns[first + i], "junos", "junos", "interfaces");
      if (!got || !*got || !(*got)->Error.empty()) ++failed;
      took[i] = ms(Clock::now() - t);
    });
    return took;
  };
  std::vector<double> quiet = reads(0);

  std::map<std::string, std::string> flags = {{"hostname", "127.0.0.1"},
                                              {"username", Devsim::kUser},
                                              {"password", Devsim::kPassword},
                                              {"port", (*silent)->port_text()}};
  auto options = DeviceOptions(sims.ForDevice(0));
  options["connect-timeout"] = "1s";
  std::atomic<int> ended{0};
  std::vector<std::thread> storm;
  for (int i = 0; i < c.storm; ++i) {
    storm.emplace_back([&] {
      (void)host->Connect(flags, options);
      ++ended;
    });
  }
  // The reads go well into the storm, once its connects are all under way or waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(2400));
  int before = ended;
  std::vector<double> busy = reads(kReads);
  int after = ended;
  // The connects still waiting fail at once with the provider; closing it would pull the
  // client from under them.
  ::kill(host->Pid(), SIGKILL);
  for (auto& t : storm) t.join();
  host->Close();
  if (failed > 0) die(fmt::format("{} uncached reads failed", failed.load()));
  note(fmt::format("connects of the storm ended: {} when the reads began, {} when they ended",
                   before, after));
  figure(fmt::format("uncached read, {} connects waiting", c.storm), median(busy),
         "nothing else going on", median(quiet), "ms", "<= 2.0x");
  figure(fmt::format("uncached read, slowest, {} connects waiting", c.storm), quantile(busy, 1.0),
         "nothing else going on", quantile(quiet, 1.0), "ms", "<= 2.0x");
}

}  // namespace kyt::bench
