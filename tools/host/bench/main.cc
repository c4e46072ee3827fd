// kyt-host-bench: the provider measured as a host uses it, every figure a ratio to an anchor taken
// in the same run: a minimal Go plug-in for start-up and cached reads, a bare libssh NETCONF client
// for a device's full gather, one device for many, a run without faulty devices for one with them.
//
//   kyt-host-bench [--only startup,exit,cached,gather,connects,storm,fleet,faults] [--rounds N]
//                  [--delay MS] [--in-flight N] [--storm N] [--devices-nice N]
//                  [--fleet 1,50,200,1000] [--fleet-no-ids LIST] [--fault-devices N]
//                  [--devices-per-simulator N]
//                  [--seconds S] [--callers-per-connection N] [--ports N] [--connect-runs N]
//                  [--go-provider PATH]
//                  [--provider PATH] [--commit TEXT]
//                  [--provider-env NAME=VALUE ...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "goplugin/codec.h"
#include "goplugin/process.h"
#include "plugin/grpc_adapter.h"
#include "tools/host/bench/async_load.h"
#include "tools/host/bench/bare_netconf.h"
#include "tools/host/bench/dataset.h"
#include "tools/host/bench/fixed_server.h"
#include "tools/host/bench/fleet.h"
#include "tools/host/bench/proc_stats.h"
#include "tools/host/bench/startup.h"
#include "tools/host/provider_host.h"
#include "types/primitive.h"

// Set by the interop build when it builds the Go plug-in.
#ifndef KYT_GO_PROVIDER
#define KYT_GO_PROVIDER ""
#endif

namespace kyt::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Devsim;
namespace pb = ::tarvoln::providers::v1;

struct Config {
  std::set<std::string> only;
  int rounds = 5;
  int delay_ms = 20;
  int in_flight = 8;  // calls at once of the gather's second walk
  std::vector<int> fleet = {1, 50, 200, 1000};
  std::vector<int> fleet_no_ids;  // empty: the same as `fleet`
  int fault_devices = 200;
  int storm = 1000;  // connects at once to an address that never answers
  int seconds = 3;
  int callers_per_channel = 4;  // the cached reads' callers per HTTP/2 connection
  int ports = 120;
  int startup_runs = 20;
  // The fleet's devices served by one simulator, and so at one address: above the provider's
  // connects per address, a burst of connects goes in turns.
  int devices_per_sim = 50;
  int devices_nice = 0;  // the simulators' nice value, above 0 to stand for remote devices
  int cold_runs = 5;
  // The connects group's later connects; enough that the CPU figures, read in ticks of 10 ms,
  // resolve a tenth of a ms. More make runs long enough to profile.
  int connect_runs = 100;
  std::string provider = KYT_DEFAULT_PROVIDER;
  std::string go_provider = KYT_GO_PROVIDER;
  std::string sample_data = KYT_DEVSIM_DATA;
  std::string commit;
  std::vector<std::string> provider_env;  // e.g. LD_PRELOAD=... for an allocator
  bool wants(const std::string& what) const { return only.empty() || only.contains(what); }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::llround(q * static_cast<double>(v.size() - 1)));
  return v[std::min(i, v.size() - 1)];
}
double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

// The machine's load average over the last minute, said beside the figures it may skew.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// One figure: what was measured, its anchor from the same run, the ratio and the goal.
void figure(const std::string& what, double value, const std::string& anchor, double base,
            const std::string& unit, const std::string& goal) {
  std::printf("  %-52s %10.2f %-5s anchor %-28s %10.2f %-5s ratio %6.2fx  goal %-10s load %s\n",
              what.c_str(), value, unit.c_str(), anchor.c_str(), base, unit.c_str(),
              base > 0 ? value / base : 0.0, goal.c_str(), load().c_str());
  std::fflush(stdout);
}

void note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

// Thrown and caught in main, so that the simulators and providers started so far are stopped.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void die(const std::string& what) { throw Failed(what); }

// The providers' latest log lines, shown when the bench fails: a provider that left by itself
// says why there.
struct ProviderLog {
  static constexpr size_t kLines = 40;
  std::mutex mu;
  std::deque<std::string> lines;

  void Add(std::string_view line) {
    std::lock_guard lock(mu);
    if (lines.size() == kLines) lines.pop_front();
    lines.emplace_back(line.substr(0, 500));
  }
  void Print() {
    std::lock_guard lock(mu);
    if (lines.empty()) return;
    std::fprintf(stderr, "kyt-host-bench: the providers' last log lines:\n");
    for (const auto& l : lines) std::fprintf(stderr, "  %s\n", l.c_str());
  }
};
// Never freed: a provider's log reader may still hand over a line while the bench exits.
ProviderLog& providerLog = *new ProviderLog();

std::unique_ptr<host::ProviderHost> launch(const std::string& path,
                                           const std::vector<std::string>& env = {}) {
  host::LaunchOptions o;
  o.provider = path;
  o.env = env;
  o.on_log = [](std::string_view line) { providerLog.Add(line); };
  auto h = host::ProviderHost::Launch(o);
  if (!h) die(h.error().Message());
  return std::move(*h);
}

bool haveGo(const Config& c) {
  return !c.go_provider.empty() && access(c.go_provider.c_str(), X_OK) == 0;
}

// ---- start-up
// -------------------------------------------------------------------------------------

void startup(const Config& c) {
  std::printf(
      "start-up: process start to handshake line, and to the answer of a first health "
      "check (median of %d warm, %d cold)\n",
      c.startup_runs, c.cold_runs);
  if (!haveGo(c)) return note("no Go plug-in built (Go or its plug-in packages missing): skipped");
  auto ours = MappedFiles(c.provider);
  auto go = MappedFiles(c.go_provider);
  if (!ours || !go) die("cannot start the plug-ins to list their files");
  note(fmt::format("junos-provider maps {} files, the Go plug-in {}", ours->size(), go->size()));
  for (bool cold : {false, true}) {
    std::vector<double> a, b, a1, b1;
    int runs = cold ? c.cold_runs : c.startup_runs;
    for (int i = 0; i < runs; ++i) {
      // Side by side, in turns, so that both see the same machine.
      auto x = TimeStart(c.provider, *ours, cold);
      auto y = TimeStart(c.go_provider, *go, cold);
      if (!x || !y) die((!x ? x.error() : y.error()).Message());
      a.push_back(std::chrono::duration<double, std::milli>(x->line).count());
      b.push_back(std::chrono::duration<double, std::milli>(y->line).count());
      a1.push_back(std::chrono::duration<double, std::milli>(x->firstCall).count());
      b1.push_back(std::chrono::duration<double, std::milli>(y->firstCall).count());
    }
    figure(cold ? "start-up, cold (binary and libraries not cached)" : "start-up, warm", median(a),
           "Go plug-in", median(b), "ms", "<= 1.0x");
    figure(cold ? "start-up to first answer, cold" : "start-up to first answer, warm", median(a1),
           "Go plug-in", median(b1), "ms", "<= 1.0x");
  }
}

// ---- start, a failing connect, exit -------------------------------------------------------------

// A loopback port where nothing listens: bound once and let go.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    die("cannot find a free loopback port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// What kyt-host does against an address where nothing listens: start the provider, ParseCLI and
// Connect (the dial fails at once), shut it down and wait for its exit. The Go plug-in's same run
// fails at its ParseCLI, which it does not offer.
void exitRun(const Config& c) {
  constexpr int kRuns = 20;
  std::printf(
      "start, one failing connect, exit: from the launch until the provider has exited "
      "(median of %d)\n",
      kRuns);
  if (!haveGo(c)) return note("no Go plug-in built: skipped");
  std::map<std::string, std::string> flags = {{"hostname", "127.0.0.1"},
                                              {"username", "nobody"},
                                              {"password", "nothing"},
                                              {"port", std::to_string(closedPort())}};
  auto once = [&](const std::string& path, const std::vector<std::string>& env) {
    auto t = Clock::now();
    auto host = launch(path, env);
    if (host->Connect(flags, {})) die(path + " connected to an address where nothing listens");
    int status = host->Close();
    double took = ms(Clock::now() - t);
    if (status != 0) die(fmt::format("{} exited with status {}", path, status));
    return took;
  };
  std::vector<double> ours, go;
  for (int i = 0; i < kRuns; ++i) {
    // In turns, so that both see the same machine.
    ours.push_back(once(c.provider, c.provider_env));
    go.push_back(once(c.go_provider, {}));
  }
  figure("start, failing connect, exit", median(ours), "Go plug-in's same run", median(go), "ms",
         "<= 1.5x");
}

// ---- cached-field reads -----------------------------------------------------------------------

struct CallRate {
  double per_second = 0;
  double plugin_cpu_us = 0, host_cpu_us = 0;  // per call
  Switches plugin_switches, host_switches;    // in all
  double calls = 0;
};

// Context switches per unit, voluntary and preempted: "2.10 (1.90 + 0.20)".
std::string perUnit(const Switches& s, double units) {
  units = std::max(units, 1.0);
  return fmt::format("{:.2f} ({:.2f} + {:.2f})", static_cast<double>(s.total()) / units,
                     static_cast<double>(s.voluntary) / units,
                     static_cast<double>(s.involuntary) / units);
}

using Clients = std::vector<std::shared_ptr<plugin::ProviderPlugin>>;

// What `run` measures (its calls' rate per second, and their number), with the CPU and the
// switches of `server`, the process that answers, and of this one, per call.
template <class Run>
CallRate measured(pid_t server, Run run) {
  auto plugin_cpu = CpuTime(server);
  auto host_cpu = CpuTime(getpid());
  SwitchCount plugin_switches(server), host_switches(getpid());
  auto [per_second, calls] = run();
  double n = static_cast<double>(std::max(calls, 1L));
  return {per_second,
          static_cast<double>((CpuTime(server) - plugin_cpu).count()) / n,
          static_cast<double>((CpuTime(getpid()) - host_cpu).count()) / n,
          plugin_switches.Since(),
          host_switches.Since(),
          n};
}

// `callers` threads calling at once for `seconds`, caller i over clients[i % size]; `server` is
// the process that answers, whose CPU is counted per call.
CallRate callRate(const Clients& clients, pid_t server, const pb::DataReq& req, int callers,
                  int seconds) {
  return measured(server, [&] {
    std::atomic<long> calls{0}, failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        auto mine = req.CloneVT();  // each caller sends its own request
        plugin::ProviderPlugin& client = *clients[static_cast<size_t>(i) % clients.size()];
        while (!stop) {
          auto res = client.GetData(*mine);
          if (!res || !*res || !(*res)->Error.empty()) ++failures;
          ++calls;
        }
      });
    }
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& th : threads) th.join();
    double took = ms(Clock::now() - t) / 1000;
    if (failures > 0) {
      die(fmt::format("{} of {} cached reads failed", failures.load(), calls.load()));
    }
    return std::pair{static_cast<double>(calls) / took, calls.load()};
  });
}

// `count` clients of the provider, each over an HTTP/2 connection of its own; the first is the
// host's own.
Clients clientsOf(host::ProviderHost& host, int count) {
  Clients out{std::shared_ptr<plugin::ProviderPlugin>(std::shared_ptr<void>(), &host.Plugin())};
  while (static_cast<int>(out.size()) < count) {
    auto more = host.Dial();
    if (!more) die("another connection to the plug-in: " + more.error().Message());
    out.push_back(std::move(*more));
  }
  return out;
}

Clients clientsOf(FixedReplyServer& server, int count) {
  Clients out;
  while (static_cast<int>(out.size()) < count) {
    auto more = server.Dial();
    if (!more) die("a connection to the fixed-reply server: " + more.error().Message());
    out.push_back(std::move(*more));
  }
  return out;
}

// The encoded bytes of a message, as they travel.
template <class Message>
std::string encoded(const Message& res) {
  grpc::ByteBuffer buf;
  if (!goplugin::EncodeRecord(res, &buf).ok()) die("cannot encode a message");
  grpc::Slice slice;
  if (!buf.DumpToSingleSlice(&slice).ok()) die("cannot encode a message");
  return {reinterpret_cast<const char*>(slice.begin()), slice.size()};
}

// A Connect of the Go plug-in, which reaches no device: the id of its connection.
uint32_t goConnect(host::ProviderHost& go, std::shared_ptr<plugin::ProviderCallback> cb) {
  pb::ConnectReq req;
  req.Asset = std::make_unique<pb::Asset>();
  req.Asset->Connections.push_back(std::make_unique<pb::Config>());
  auto connected = go.Plugin().Connect(req, std::move(cb));
  if (!connected || !*connected) die("the Go plug-in refused the connect");
  return (*connected)->Id;
}

// Connects the Go plug-in and reads `req`'s field once, so that it is cached; `req` then names
// that connection.
void connectGo(host::ProviderHost& go, pb::DataReq& req) {
  req.Connection = goConnect(go, std::make_shared<host::NoRecordingCallback>());
  (void)go.Plugin().GetData(req);
}

// The Go plug-in connected, with junos.system's hostname read once: the request of that cached
// field.
pb::DataReq goCachedField(host::ProviderHost& go) {
  pb::DataReq req;
  req.Resource = "junos.system";
  req.ResourceId = "junos.system";
  req.Field = "hostname";
  connectGo(go, req);
  return req;
}

// The request of a field of `conn` that the provider has cached: junos.system's hostname.
pb::DataReq cachedField(host::ProviderHost& host, uint32_t conn) {
  (void)host.Get(conn, "junos");
  auto system = host.Get(conn, "junos", "junos", "system");
  if (!system || !(*system)->Data) die("no junos.system");
  pb::DataReq req;
  req.Connection = conn;
  req.Resource = "junos.system";
  req.ResourceId = (*system)->Data->Value;
  req.Field = "hostname";
  (void)host.Plugin().GetData(req);
  return req;
}

void cached(const Config& c, const std::string& self) {
  constexpr int kCallers = 32;
  constexpr int kLoadThreads = 4;
  const int channels = (kCallers + c.callers_per_channel - 1) / c.callers_per_channel;
  std::printf(
      "cached-field GetData from %d callers over %d HTTP/2 connections, then over one, then from "
      "one caller (a host's walk), %d s each\n",
      kCallers, channels, c.seconds);
  if (!haveGo(c)) return note("no Go plug-in built: skipped");
  auto sim = Devsim::Start();
  if (!sim) die(sim.error().Message());
  auto ours = launch(c.provider, c.provider_env);
  DeviceRun run;
  uint32_t conn = 0;
  ConnectDevice(*ours, **sim, 0, run, conn);
  if (!run.connected) die(run.error);
  pb::DataReq req = cachedField(*ours, conn);
  auto go = launch(c.go_provider);
  auto goReq = req.CloneVT();
  connectGo(*go, *goReq);
  // The host's ceiling answers with our very reply, prepared once.
  auto reply = ours->Plugin().GetData(req);
  if (!reply || !*reply) die("no cached reply");
  auto fixed = FixedReplyServer::Start(self, encoded(**reply));
  if (!fixed) die(fixed.error().Message());

  struct Run {
    CallRate ours, go, ceiling;
  };
  // The three side by side, in turns, so that they see the same machine.
  auto three = [&](int callers, int connections) {
    Run r;
    r.ours = callRate(clientsOf(*ours, connections), ours->Pid(), req, callers, c.seconds);
    r.go = callRate(clientsOf(*go, connections), go->Pid(), *goReq, callers, c.seconds);
    r.ceiling = callRate(clientsOf(**fixed, connections), (*fixed)->Pid(), req, callers, c.seconds);
    return r;
  };
  Run spread = three(kCallers, channels);
  Run shared = three(kCallers, 1);
  Run one = three(1, 1);
  // The same calls kept in flight by a few threads: the callers' threads above each block on
  // their call, and at this rate the host spends more CPU per call than the servers do.
  auto loaded = [&](auto& server, pid_t pid, const pb::DataReq& r) {
    std::vector<std::shared_ptr<grpc::Channel>> chans;
    for (int i = 0; i < channels; ++i) {
      auto ch = server.DialChannel();
      if (!ch) die("a channel for the load generator: " + ch.error().Message());
      chans.push_back(std::move(*ch));
    }
    return measured(pid, [&] {
      auto got = RunAsyncLoad(chans, plugin::method::kGetData, encoded(r), kCallers, kLoadThreads,
                              std::chrono::seconds(c.seconds));
      if (!got) die("cached reads from the load generator: " + got.error().Message());
      return std::pair{got->per_second, got->calls};
    });
  };
  Run async;
  async.ours = loaded(*ours, ours->Pid(), req);
  async.go = loaded(*go, go->Pid(), *goReq);
  async.ceiling = loaded(**fixed, (*fixed)->Pid(), req);
  ours->Close();
  go->Close();
  fixed->reset();

  auto rates = [&](const std::string& what, const Run& r, const std::string& goal) {
    figure(what, r.ours.per_second, "Go plug-in", r.go.per_second, "/s", goal);
    figure("  the same", r.ours.per_second, "host's ceiling (fixed reply)", r.ceiling.per_second,
           "/s", "-");
    figure("  Go plug-in, the same", r.go.per_second, "host's ceiling (fixed reply)",
           r.ceiling.per_second, "/s", "-");
  };
  rates(fmt::format("cached-field GetData, {} callers, {} connections", kCallers, channels), spread,
        ">= 1.5x");
  rates(fmt::format("cached-field GetData, {} callers, 1 connection", kCallers), shared, "-");
  // One caller in turn is how a host walks a device's fields: each call a whole round trip.
  rates("cached-field GetData, 1 caller", one, "-");
  rates(fmt::format("cached-field GetData, {} in flight from {} threads, {} connections", kCallers,
                    kLoadThreads, channels),
        async, ">= 1.5x");
  auto cpu = [](const std::string& what, const Run& r) {
    note(fmt::format(
        "CPU per call, {}: junos-provider {:.1f} us (host {:.1f} us), Go plug-in {:.1f} us (host "
        "{:.1f} us), fixed-reply server {:.1f} us (host {:.1f} us)",
        what, r.ours.plugin_cpu_us, r.ours.host_cpu_us, r.go.plugin_cpu_us, r.go.host_cpu_us,
        r.ceiling.plugin_cpu_us, r.ceiling.host_cpu_us));
  };
  cpu(fmt::format("{} callers, {} connections", kCallers, channels), spread);
  cpu(fmt::format("{} callers, 1 connection", kCallers), shared);
  cpu("1 caller", one);
  cpu(fmt::format("{} in flight from {} threads", kCallers, kLoadThreads), async);
  figure(
      fmt::format("provider CPU per cached call, {} callers, {} connections", kCallers, channels),
      spread.ours.plugin_cpu_us, "Go plug-in", spread.go.plugin_cpu_us, "us", "-");
  // Each switch is a thread that waited or was preempted: the hand-offs a call costs.
  auto switches = [](const char* who, const CallRate& r) {
    return fmt::format("{} {} (host {})", who, perUnit(r.plugin_switches, r.calls),
                       perUnit(r.host_switches, r.calls));
  };
  note(fmt::format(
      "context switches per call (voluntary + preempted), 1 caller: {}, {}; {} callers, {} "
      "connections: {}, {}",
      switches("junos-provider", one.ours), switches("Go plug-in", one.go), kCallers, channels,
      switches("junos-provider", spread.ours), switches("Go plug-in", spread.go)));
}

// ---- one device's full gather -------------------------------------------------------------------

// The simulator's switches for a device that answers each request after `ms`.
std::vector<std::string> delayed(int ms) {
  return {"--fault", "delay", "--delay", std::to_string(ms)};
}

// `count` simulators of the sample data that answer after the run's delay; the run ends when they
// cannot start.
SimPool delayedSims(const Config& c, int count) {
  auto sims = SimPool::Start({delayed(c.delay_ms), c.sample_data, c.devices_nice}, count);
  if (!sims) die(sims.error().Message());
  return std::move(*sims);
}

// A simulator's login on the loopback, by its port and known_hosts file.
BareLogin loginAt(int port, std::string known_hosts) {
  return {"127.0.0.1", port, Devsim::kUser, Devsim::kPassword, std::move(known_hosts)};
}

BareLogin loginTo(const Devsim& sim) { return loginAt(sim.port(), sim.known_hosts_file()); }

double bareGather(const Devsim& sim, const std::vector<std::string>& requests) {
  auto t = Clock::now();
  auto client = BareNetconf::Connect(loginTo(sim));
  if (!client) die("bare client: " + client.error().Message());
  for (const auto& r : requests) {
    if (auto got = (*client)->Request(r); !got) die("bare client: " + got.error().Message());
  }
  return ms(Clock::now() - t);
}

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

// ---- many devices
// ---------------------------------------------------------------------------------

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

// Runs `each(i)` on `n` threads that all start together; ms from the start until the last ends.
double atOnce(int n, const std::function<void(int)>& each) {
  std::barrier sync(n + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      sync.arrive_and_wait();
      each(i);
      sync.arrive_and_wait();
    });
  }
  sync.arrive_and_wait();
  auto t = Clock::now();
  sync.arrive_and_wait();
  double took = ms(Clock::now() - t);
  for (auto& th : threads) th.join();
  return took;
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

// Bare libssh clients, a thread each, logging in at once: ms from the start until the last is
// connected. The clients stay until they are all in; `failures` counts those that failed.
double bareLoginsAtOnce(const std::vector<BareLogin>& logins, int& failures) {
  std::vector<std::unique_ptr<BareNetconf>> clients(logins.size());
  std::atomic<int> failed{0};
  double took = atOnce(static_cast<int>(logins.size()), [&](int i) {
    auto c = BareNetconf::Connect(logins[static_cast<size_t>(i)]);
    if (c) {
      clients[static_cast<size_t>(i)] = std::move(*c);
    } else {
      ++failed;
    }
  });
  failures = failed;
  return took;
}

// What `n` connects at once cost with no provider, gRPC or host in the way: bare libssh clients
// logging in to the same simulators.
double bareConnectsAtOnce(const SimPool& sims, int n) {
  std::vector<BareLogin> logins;
  for (int i = 0; i < n; ++i) logins.push_back(loginTo(sims.ForDevice(static_cast<size_t>(i))));
  int failures = 0;
  double took = bareLoginsAtOnce(logins, failures);
  if (failures > 0) die(fmt::format("{} of {} bare connects failed", failures, n));
  return took;
}

// Devices first .. first + n - 1 connected at once, without ids, then disconnected: the connects'
// wall time in ms. Any connect that fails ends the benchmark.
double connectsAtOnce(host::ProviderHost& host, const SimPool& sims, int n, size_t first) {
  std::vector<DeviceRun> runs(n);
  std::vector<uint32_t> conns(n, 0);
  double took = atOnce(n, [&](int i) {
    ConnectDevice(host, sims.ForDevice(first + static_cast<size_t>(i)), 0, runs[i], conns[i]);
  });
  for (int i = 0; i < n; ++i) {
    if (!runs[i].connected) die("connect failed: " + runs[i].error);
    (void)host.Disconnect(conns[i]);
  }
  return took;
}

// A process of this program just started runs as many bare connects at once as it is given
// devices ("port:known_hosts" each) and prints their wall time in ms: the bare side of a provider
// just started, with its first uses inside the burst too.
constexpr std::string_view kBareBurst = "--bare-burst";

int BareBurst(int argc, char** argv) {
  std::vector<BareLogin> logins;
  for (int i = 2; i < argc; ++i) {
    std::string_view device = argv[i];
    auto colon = device.find(':');
    int port = 0;
    if (colon == std::string_view::npos ||
        std::from_chars(device.data(), device.data() + colon, port).ec != std::errc()) {
      std::fprintf(stderr, "kyt-host-bench: bad device %s\n", argv[i]);
      return 2;
    }
    logins.push_back(loginAt(port, std::string(device.substr(colon + 1))));
  }
  int failures = 0;
  double took = bareLoginsAtOnce(logins, failures);
  if (failures > 0) {
    std::fprintf(stderr, "kyt-host-bench: %d bare connects failed\n", failures);
    return 1;
  }
  std::printf("%.3f\n", took);
  return 0;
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

// ---- one device's connects ----------------------------------------------------------------------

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
}

// ---- faulty devices under load
// --------------------------------------------------------------------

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

std::vector<int> numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, ',');) out.push_back(std::stoi(item));
  if (out.empty()) die("empty list");
  return out;
}

Config parse(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--only") {
      std::stringstream s(value());
      for (std::string item; std::getline(s, item, ',');) c.only.insert(item);
    } else if (a == "--rounds") {
      c.rounds = std::stoi(value());
    } else if (a == "--delay") {
      c.delay_ms = std::stoi(value());
    } else if (a == "--in-flight") {
      c.in_flight = std::max(2, std::stoi(value()));
    } else if (a == "--fleet") {
      c.fleet = numbers(value());
    } else if (a == "--fleet-no-ids") {
      c.fleet_no_ids = numbers(value());
    } else if (a == "--devices-nice") {
      c.devices_nice = std::clamp(std::stoi(value()), 0, 19);
    } else if (a == "--devices-per-simulator") {
      c.devices_per_sim = std::max(1, std::stoi(value()));
    } else if (a == "--storm") {
      c.storm = std::stoi(value());
    } else if (a == "--fault-devices") {
      c.fault_devices = std::stoi(value());
    } else if (a == "--seconds") {
      c.seconds = std::stoi(value());
    } else if (a == "--callers-per-connection") {
      c.callers_per_channel = std::max(1, std::stoi(value()));
    } else if (a == "--ports") {
      c.ports = std::stoi(value());
    } else if (a == "--connect-runs") {
      c.connect_runs = std::max(1, std::stoi(value()));
    } else if (a == "--go-provider") {
      c.go_provider = value();
    } else if (a == "--provider") {
      c.provider = value();
    } else if (a == "--commit") {
      c.commit = value();
    } else if (a == "--provider-env") {
      c.provider_env.push_back(value());
    } else {
      die("unknown option " + a);
    }
  }
  return c;
}

}  // namespace
}  // namespace kyt::bench

int main(int argc, char** argv) {
  using namespace kyt::bench;
  if (argc == 4 && argv[1] == kServeFixedReply) return ServeFixedReply(argv[2], argv[3]);
  if (argc >= 2 && argv[1] == kBareBurst) return BareBurst(argc, argv);
  try {
    Config c = parse(argc, argv);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    std::printf("kyt-host-bench%s%s: %u cores, load %s, open-files limit %llu (hard %llu)\n",
                c.commit.empty() ? "" : " on commit ", c.commit.c_str(),
                std::thread::hardware_concurrency(), load().c_str(),
                static_cast<unsigned long long>(files.rlim_cur),
                static_cast<unsigned long long>(files.rlim_max));
    if (c.devices_nice > 0) {
      std::printf("  the device simulators run at nice %d, as devices elsewhere would\n",
                  c.devices_nice);
    }
    if (c.wants("startup")) startup(c);
    if (c.wants("exit")) exitRun(c);
    if (c.wants("cached")) cached(c, std::filesystem::read_symlink("/proc/self/exe").string());
    if (c.wants("gather")) gather(c);
    if (c.wants("connects")) {
      connects(c);
      readsDuringConnects(c);
    }
    if (c.wants("storm")) readsDuringStorm(c);
    if (c.wants("fleet")) fleet(c);
    if (c.wants("faults")) faultLoad(c);
  } catch (const Failed& e) {
    std::fprintf(stderr, "kyt-host-bench: %s\n", e.what());
    providerLog.Print();
    return 1;
  }
  return 0;
}
