/*
 * Starts pools of device simulators and runs the host's side of a device's life against them:
 * connect, then a walk over its fields. A pool is started first and outlives the devices it
 * serves. ConnectDevice yields the connection id that WalkDevice needs, and both put their times
 * and failures into the same DeviceRun, so one device's record is filled in that order.
 */
#include "tools/host/bench/fleet.h"

#include <sys/resource.h>

#include <chrono>

#include "tools/host/bench/proc_stats.h"

namespace kyt::bench {
namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

std::map<std::string, std::string> DeviceOptions(const testing::Devsim& sim) {
  return {{"known-hosts-file", sim.known_hosts_file()},
          {"global-known-hosts-file", ""},
          {"connect-timeout", "10s"},
          {"handshake-timeout", "30s"},
          {"hello-timeout", "10s"},
          {"reply-idle-timeout", "2s"},
          {"reply-timeout", "10s"},
          {"max-message-size", "32MiB"}};
}

Result<SimPool> SimPool::Start(const SimSettings& settings, int count) {
  SimPool pool;
  for (int i = 0; i < count; ++i) {
    testing::DevsimOptions o;
    o.args = settings.args;
    o.args.insert(o.args.end(), {"--lifetime", "3600"});
    o.data_dir = settings.data_dir;
    // A failure returns early, and the simulators already started go with the local pool that owns
    // them.
    KYT_ASSIGN_OR_RETURN(std::unique_ptr<testing::Devsim> sim, testing::Devsim::Start(o));
    // Every thread it has; the threads it starts later take their starter's priority.
    if (settings.nice > 0) {
      // On Linux setpriority acts on a single thread when given a thread id, hence the loop over
      // the threads.
      for (pid_t tid : ThreadsOf(sim->pid())) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), settings.nice);
      }
    }
    pool.sims_.push_back(std::move(sim));
  }
  return pool;
}

std::chrono::microseconds SimPool::CpuTime() const {
  std::chrono::microseconds all{};
  for (const auto& s : sims_) all += bench::CpuTime(s->pid());
  return all;
}

void ConnectDevice(host::ProviderHost& host, const testing::Devsim& sim, uint32_t id,
                   DeviceRun& run, uint32_t& conn) {
  std::map<std::string, std::string> flags = {{"hostname", "127.0.0.1"},
                                              {"username", testing::Devsim::kUser},
                                              {"password", testing::Devsim::kPassword},
                                              {"port", sim.port_text()}};
  auto t = Clock::now();
  auto res = host.Connect(flags, DeviceOptions(sim), id);
  // Taken before the result is looked at, so a failed connect has its time too; conn is written
  // only on success.
  run.connect_ms = ms(Clock::now() - t);
  if (!res) {
    run.error = res.error().Message();
    return;
  }
  run.connected = true;
  conn = (*res)->Id;
}

void WalkDevice(host::ProviderHost& host, uint32_t conn, bool keep_latencies, DeviceRun& run,
                int in_flight) {
  auto observe = [&](Clock::duration took, const Status& call, std::string_view field_error) {
    // A failed call counts as a field as well, so the failures are a part of `fields`, not an
    // addition to it.
    ++run.fields;
    if (!call) ++run.call_failures;
    if (!field_error.empty()) ++run.field_errors;
    if (keep_latencies) run.call_ms.push_back(ms(took));
  };
  auto t = Clock::now();
  auto root = host.Get(conn, "junos");
  // Without the root there is nothing to walk: the run then shows one failed call and no fields.
  if (!root) {
    ++run.call_failures;
  } else {
    (void)host.ReadResource(conn, "junos", "junos", observe, in_flight);
  }
  run.walk_ms = ms(Clock::now() - t);
}

}  // namespace kyt::bench
