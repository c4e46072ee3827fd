/*
 * Measures one read from each of many devices, all sent at the same moment, through the provider
 * or through bare clients. Both measures hand AtOnce an untimed step that connects and a timed
 * step that reads. The steps share a slot per device, which the first fills and the second skips
 * when it is empty, while failures from the threads gather in one locked record.
 */
#include "tools/host/bench/fleet_reads.h"

#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/host/bench/bare_netconf.h"
#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

// Runs `prepare(i)` on `n` threads, then `each(i)` on all of them at once: ms from that moment
// until the last `each` ends.
template <class Prepare, class Each>
double AtOnce(int n, Prepare prepare, Each each) {
  // The extra place is for the calling thread, which holds the clock. A step must return normally
  // even on failure, as a thread that missed a meeting would leave the others waiting.
  std::barrier sync(n + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      prepare(i);
      // Two meetings in a row: the first says that all are prepared, the second releases them. The
      // caller reads the clock between the two, so no read can begin before the time starts.
      sync.arrive_and_wait();
      sync.arrive_and_wait();
      each(i);
      sync.arrive_and_wait();
    });
  }
  sync.arrive_and_wait();  // all prepared
  auto t = Clock::now();
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  double took = ms(Clock::now() - t);
  for (auto& th : threads) th.join();
  return took;
}

// Keeps the first failure of many threads.
struct Failures {
  std::mutex mu;
  int count = 0;
  std::string first;
  void Add(const std::string& why) {
    std::lock_guard lock(mu);
    // The count includes failed connects as well as failed reads.
    if (count++ == 0) first = why;
  }
};

}  // namespace

FleetReads ProviderReadsAtOnce(host::ProviderHost& host, const SimPool& sims, int n) {
  FleetReads r;
  Failures failed;
  std::vector<uint32_t> conns(static_cast<size_t>(n), 0);
  std::atomic<int> connected{0};
  // Samples the provider's process; the bare run samples this one, where its clients live.
  PeakSampler sampler(host.Pid(), std::chrono::milliseconds(20));
  r.ms = AtOnce(
      n,
      [&](int i) {
        DeviceRun run;
        uint32_t conn = 0;
        ConnectDevice(host, sims.ForDevice(static_cast<size_t>(i)), 0, run, conn);
        if (!run.connected) return failed.Add("connect: " + run.error);
        // The root is read here, ahead of the timed step, so that its cost stays out of the
        // figure.
        if (auto root = host.Get(conn, "junos"); !root) {
          return failed.Add("junos: " + root.error().Message());
        }
        // Each thread writes only its own slot, so no lock is needed; 0 stays as the mark of a
        // device that is not ready.
        conns[static_cast<size_t>(i)] = conn;
        ++connected;
      },
      [&](int i) {
        uint32_t conn = conns[static_cast<size_t>(i)];
        if (conn == 0) return;
        auto got = host.Get(conn, "junos", "junos", "interfaces");
        if (!got) return failed.Add(got.error().Message());
        // A call can succeed and still carry an error for the field, which counts as a failure
        // too.
        if (!(*got)->Error.empty()) failed.Add((*got)->Error);
      });
  r.peak = sampler.Peak();
  r.connected = connected;
  r.failures = failed.count;
  r.first_error = failed.first;
  for (uint32_t conn : conns) {
    if (conn != 0) (void)host.Disconnect(conn);
  }
  return r;
}

FleetReads BareReadsAtOnce(const SimPool& sims, int n) {
  FleetReads r;
  Failures failed;
  std::vector<std::unique_ptr<BareNetconf>> clients(static_cast<size_t>(n));
  std::atomic<int> connected{0};
  PeakSampler sampler(::getpid(), std::chrono::milliseconds(20));
  r.ms = AtOnce(
      n,
      [&](int i) {
        const testing::Devsim& sim = sims.ForDevice(static_cast<size_t>(i));
        auto c =
            BareNetconf::Connect(BareLogin{"127.0.0.1", sim.port(), testing::Devsim::kUser,
                                           testing::Devsim::kPassword, sim.known_hosts_file()});
        if (!c) return failed.Add("connect: " + c.error().Message());
        clients[static_cast<size_t>(i)] = std::move(*c);
        ++connected;
      },
      [&](int i) {
        auto& c = clients[static_cast<size_t>(i)];
        if (!c) return;
        if (auto got = c->Request("<get-interface-information/>"); !got) {
          failed.Add(got.error().Message());
        }
      });
  r.peak = sampler.Peak();
  r.connected = connected;
  r.failures = failed.count;
  r.first_error = failed.first;
  return r;
}

}  // namespace kyt::bench
