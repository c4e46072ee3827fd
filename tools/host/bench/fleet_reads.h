// Many devices far away, each read once, all at once: the provider against as many bare libssh
// clients, each asking its device the same request at the same moment.
#pragma once

#include <string>

#include "tools/host/bench/fleet.h"
#include "tools/host/bench/proc_stats.h"
#include "tools/host/provider_host.h"

namespace kyt::bench {

struct FleetReads {
  double ms = 0;      // from the first read sent until the last answered
  int failures = 0;   // reads that failed or answered with an error
  int connected = 0;  // devices connected before the reads
  std::string first_error;
  ProcessStats peak;  // of the reading process, while it read
};

// Connects devices 0 .. n - 1 of `sims` through the provider, then reads the uncached field
// `interfaces` of each at once.
FleetReads ProviderReadsAtOnce(host::ProviderHost& host, const SimPool& sims, int n);

// The same devices through `n` bare clients, each sending <get-interface-information/> at once.
FleetReads BareReadsAtOnce(const SimPool& sims, int n);

}  // namespace kyt::bench
