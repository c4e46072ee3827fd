// Many devices through one provider: device simulators, each serving several devices, and the
// host's walk over every field of every resource of a device, timed call by call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "junos/testing/devsim_fixture.h"
#include "tools/host/provider_host.h"

namespace kyt::bench {

// Connection options every benchmark device gets: limits that a healthy simulator never reaches,
// tighter than the defaults so that a faulty device's call ends within seconds.
std::map<std::string, std::string> DeviceOptions(const testing::Devsim& sim);

struct SimSettings {
  std::vector<std::string> args;  // e.g. {"--fault", "delay", "--delay", "20"}
  std::string data_dir;
  // Above 0: the simulators run at this lower priority, so that on one machine their work stands
  // more nearly for a remote device's, which takes no CPU from the host's.
  int nice = 0;
};

// Simulators started with the same settings; device i is served by simulator i % count.
class SimPool {
 public:
  static Result<SimPool> Start(const SimSettings& settings, int count);
  const testing::Devsim& ForDevice(size_t i) const { return *sims_[i % sims_.size()]; }
  // The CPU time all simulators of the pool have used so far.
  std::chrono::microseconds CpuTime() const;

 private:
  std::vector<std::unique_ptr<testing::Devsim>> sims_;
};

struct DeviceRun {
  bool connected = false;
  std::string error;  // of the connect, when it failed
  double connect_ms = 0;
  double walk_ms = 0;
  int fields = 0;               // GetData calls of the walk
  int field_errors = 0;         // fields answered with an error
  int call_failures = 0;        // calls that failed
  std::vector<double> call_ms;  // every call of the walk, when asked for
};

// Connects one device (with the given connection id, 0 for none) through the provider.
void ConnectDevice(host::ProviderHost& host, const testing::Devsim& sim, uint32_t id,
                   DeviceRun& run, uint32_t& conn);
// Reads every field of `junos` and of every resource the fields lead to, once each, with up to
// `in_flight` calls at once.
void WalkDevice(host::ProviderHost& host, uint32_t conn, bool keep_latencies, DeviceRun& run,
                int in_flight = 1);

}  // namespace kyt::bench
