// Reads of a cached field: from many callers over several HTTP/2 connections, over one, from one
// caller, and kept in flight by a load generator.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "goplugin/codec.h"
#include "tools/host/bench/async_load.h"
#include "tools/host/bench/fixed_server.h"
#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

struct CallRate {
  double per_second = 0;
  double plugin_cpu_us = 0, host_cpu_us = 0;  // per call
  Switches plugin_switches, host_switches;    // in all
  double calls = 0;
};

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

}  // namespace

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

}  // namespace kyt::bench
