// Many connects at once: through the provider, and by bare libssh clients in this process or in
// one of its own just started.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "tools/host/bench/bare_netconf.h"
#include "tools/host/bench/fleet.h"
#include "tools/host/provider_host.h"

namespace kyt::bench {

// Runs `each(i)` on `n` threads that all start together; ms from the start until the last ends.
double atOnce(int n, const std::function<void(int)>& each);

// Bare libssh clients, a thread each, logging in at once: ms from the start until the last is
// connected. The clients stay until they are all in; `failures` counts those that failed.
double bareLoginsAtOnce(const std::vector<BareLogin>& logins, int& failures);

// What `n` connects at once cost with no provider, gRPC or host in the way: bare libssh clients
// logging in to the same simulators.
double bareConnectsAtOnce(const SimPool& sims, int n);

// Devices first .. first + n - 1 connected at once, without ids, then disconnected: the connects'
// wall time in ms. Any connect that fails ends the benchmark.
double connectsAtOnce(host::ProviderHost& host, const SimPool& sims, int n, size_t first);

// A process of this program just started runs as many bare connects at once as it is given
// devices ("port:known_hosts" each) and prints their wall time in ms: the bare side of a provider
// just started, with its first uses inside the burst too.
inline constexpr std::string_view kBareBurst = "--bare-burst";

int BareBurst(int argc, char** argv);

}  // namespace kyt::bench
