// What kyt-host-bench's measures share: the run's settings, the figures they print, the stop that
// ends a run, the providers and simulators they start, and the measures themselves, each group in
// a file of its own (measure_<group>.cc).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/grpc_adapter.h"
#include "tools/host/bench/bare_netconf.h"
#include "tools/host/bench/fleet.h"
#include "tools/host/bench/proc_stats.h"
#include "tools/host/provider_host.h"

// Set by the interop build when it builds the Go plug-in.
#ifndef KYT_GO_PROVIDER
#define KYT_GO_PROVIDER ""
#endif

namespace kyt::bench {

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

// ---- figures

double ms(Clock::duration d);
double quantile(std::vector<double> v, double q);
double median(std::vector<double> v);

// The machine's load average over the last minute, said beside the figures it may skew.
std::string load();

// One figure: what was measured, its anchor from the same run, the ratio and the goal.
void figure(const std::string& what, double value, const std::string& anchor, double base,
            const std::string& unit, const std::string& goal);
void note(const std::string& text);

// Context switches per unit, voluntary and preempted: "2.10 (1.90 + 0.20)".
std::string perUnit(const Switches& s, double units);

// ---- the stop

// Thrown and caught in main, so that the simulators and providers started so far are stopped.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void die(const std::string& what);

// ---- providers

// The providers' latest log lines, shown when the bench fails: a provider that left by itself
// says why there.
struct ProviderLog {
  static constexpr size_t kLines = 40;
  std::mutex mu;
  std::deque<std::string> lines;

  void Add(std::string_view line);
  void Print();
};
// Never freed: a provider's log reader may still hand over a line while the bench exits.
extern ProviderLog& providerLog;

std::unique_ptr<host::ProviderHost> launch(const std::string& path,
                                           const std::vector<std::string>& env = {});
bool haveGo(const Config& c);

// A Connect of the Go plug-in, which reaches no device: the id of its connection.
uint32_t goConnect(host::ProviderHost& go, std::shared_ptr<plugin::ProviderCallback> cb);
// Connects the Go plug-in and reads `req`'s field once, so that it is cached; `req` then names
// that connection.
void connectGo(host::ProviderHost& go, pb::DataReq& req);
// The Go plug-in connected, with junos.system's hostname read once: the request of that cached
// field.
pb::DataReq goCachedField(host::ProviderHost& go);
// The request of a field of `conn` that the provider has cached: junos.system's hostname.
pb::DataReq cachedField(host::ProviderHost& host, uint32_t conn);

// ---- devices

// A loopback port where nothing listens: bound once and let go.
int closedPort();
// The simulator's switches for a device that answers each request after `ms`.
std::vector<std::string> delayed(int ms);
// `count` simulators of the sample data that answer after the run's delay; the run ends when they
// cannot start.
SimPool delayedSims(const Config& c, int count);
// A simulator's login on the loopback, by its port and known_hosts file.
BareLogin loginAt(int port, std::string known_hosts);
BareLogin loginTo(const Devsim& sim);
// A bare client's connect and `requests` in turn: ms from the start until the last reply.
double bareGather(const Devsim& sim, const std::vector<std::string>& requests);

// ---- the measures, by the group name --only takes

void startup(const Config& c);                          // startup
void exitRun(const Config& c);                          // exit
void cached(const Config& c, const std::string& self);  // cached
void gather(const Config& c);                           // gather
void connects(const Config& c);                         // connects
void readsDuringConnects(const Config& c);              // connects
void readsDuringStorm(const Config& c);                 // storm
void fleet(const Config& c);                            // fleet
void faultLoad(const Config& c);                        // faults

}  // namespace kyt::bench
