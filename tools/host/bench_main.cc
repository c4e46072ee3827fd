// kyt-host-bench: what the provider adds to a device's requests, and how one provider process
// serves many devices at once. Needs the device simulator binary.
//
//   kyt-host-bench [rounds] [devices] [device delay ms]
// The overhead is measured against the simulator as it is (replies in well under a millisecond)
// and against one that takes the given delay per reply, as a real device does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "junos/connection/junos_connection.h"
#include "junos/devsim_fixture.h"
#include "junos/resources/schema.h"
#include "tools/host/provider_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using kyt::testing::Devsim;

// The requests behind the fields of `junos` (`system` needs none).
const char* kRequests[] = {
    "<get-interface-information/>",     "<get-route-engine-information/>",
    "<get-system-alarm-information/>",  "<get-ipsec-security-associations-information/>",
    "<get-route-information/>",         "<get-bgp-neighbor-information/>",
    "<get-ospf-neighbor-information/>", "<get-ntp-associations-information/>",
    "<get-license-information/>",       "<get-chassis-inventory/>",
    "<get-environment-information/>",   "<get-chassis-cluster-information/>",
    "<get-pki-local-certificate/>"};
// Subtree filters for GetConfig, each sent once by directSum beside the requests above. The two
// lists must match what the provider asks for: a filter too many or too few shifts the direct
// time, and with it the reported overhead.
const char* kConfigs[] = {
    "<configuration><security><policies/></security></configuration>",
    "<configuration><security><zones/></security></configuration>",
    "<configuration><security><nat/></security></configuration>",
    "<configuration><security><screen/></security></configuration>",
    "<configuration><firewall/></configuration>",
    "<configuration><system><login/></system></configuration>",
    "<configuration><system><login><class/></login></system></configuration>",
    "<configuration><system><syslog/></system></configuration>",
    "<configuration><snmp/></configuration>",
    "<configuration><system><domain-name/><domain-search/><name-server/></system></configuration>",
    "<configuration><system><services><ssh/></services></system></configuration>",
    "<configuration><system><services/></system></configuration>",
    "<configuration><vlans/></configuration>",
    "<configuration><interfaces/></configuration>"};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy because it sorts. An even count gives the upper of the two middle values: with 10
// rounds that is index 5, the sixth smallest. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Used for the direct connection and for the provider's, so both reach the simulator with the same
// settings.
std::map<std::string, std::string> options(const Devsim& sim) {
  return {{"port", sim.port_text()},
          {"known-hosts-file", sim.known_hosts_file()},
          {"global-known-hosts-file", ""}};
}

// The sum of the round trips of the requests, sent straight over one NETCONF connection.
double directSum(const Devsim& sim) {
  kyt::junos::ConnectionOptions o;
  o.host = "127.0.0.1";
  o.options = options(sim);
  kyt::junos::LoginCredential c;
  c.type = kyt::junos::LoginCredential::Type::kPassword;
  c.user = Devsim::kUser;
  c.password = Devsim::kPassword;
  o.credentials.push_back(c);
  auto conn = kyt::junos::NewJunosConnection(o);
  if (!conn) {
    std::cerr << conn.error().Message() << "\n";
    std::exit(1);
  }
  double sum = 0;
  for (const char* r : kRequests) {
    // The clock starts anew for each request and the connection is already open, so login time
    // stays out of the sum. A failed request ends the run, since leaving it out would make the
    // direct time too small.
    auto t = Clock::now();
    if (!(*conn)->ExecRPC(r)) std::exit(1);
    sum += ms(Clock::now() - t);
  }
  for (const char* f : kConfigs) {
    auto t = Clock::now();
    if (!(*conn)->GetConfig(f)) std::exit(1);
    sum += ms(Clock::now() - t);
  }
  return sum;
}

// Connects and reads every field of `junos` once; the wall time of the field reads.
double throughProvider(kyt::host::ProviderHost& host, const Devsim& sim, int* fields) {
  std::map<std::string, std::string> flags = {
      {"hostname", "127.0.0.1"}, {"username", Devsim::kUser}, {"password", Devsim::kPassword}};
  auto conn = host.Connect(flags, options(sim));
  if (!conn) {
    std::cerr << conn.error().Message() << "\n";
    std::exit(1);
  }
  uint32_t id = (*conn)->Id;
  if (!host.Get(id, "junos")) std::exit(1);
  const auto* def = kyt::junos::resources::Schema::Get().Resource("junos");
  // Started after the connect and the read of the root resource, so only field reads are timed.
  // They go one at a time, as the direct requests do, which keeps the two figures comparable.
  auto t = Clock::now();
  for (const auto& f : def->fields) {
    auto res = host.Get(id, "junos", "junos", f.name);
    // A read can fail in two ways: the call itself fails, or it succeeds and the reply carries an
    // error for the field. Either would spoil the timing, so both end the run.
    if (!res || !(*res)->Error.empty()) {
      std::cerr << "junos." << f.name << " failed\n";
      std::exit(1);
    }
    ++*fields;
  }
  double took = ms(Clock::now() - t);
  (void)host.Disconnect(id);
  return took;
}

// The highest resident memory the process has had, as the kernel keeps it. atol skips the blanks
// after the six characters of the label, so "VmHWM:   51200 kB" gives 51200; -1 means no such line
// could be read, as when the process is gone.
long peakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::unique_ptr<kyt::host::ProviderHost> launch() {
  kyt::host::LaunchOptions o;
  o.provider = KYT_DEFAULT_PROVIDER;
  auto host = kyt::host::ProviderHost::Launch(o);
  if (!host) {
    std::cerr << host.error().Message() << "\n";
    std::exit(1);
  }
  return std::move(*host);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  int devices = argc > 2 ? std::atoi(argv[2]) : 50;
  std::string delay = argc > 3 ? argv[3] : "20";

  std::unique_ptr<kyt::host::ProviderHost> host;
  for (bool slow : {false, true}) {
    kyt::testing::DevsimOptions so;
    if (slow) so.args = {"--fault", "delay", "--delay", delay};
    auto sim = Devsim::Start(so);
    if (!sim) {
      std::cerr << sim.error().Message() << "\n";
      return 1;
    }
    std::vector<double> direct, provider;
    // Each pass has its own simulator and provider process, so nothing either one holds carries
    // over from the fast pass to the slow one.
    host = launch();
    int fields = 0;
    for (int i = 0; i < rounds; i++) {
      // The two measurements alternate within a round, so a change in the machine's load during
      // the run falls on both.
      direct.push_back(directSum(**sim));
      provider.push_back(throughProvider(*host, **sim, &fields));
    }
    // The overhead is relative to the direct time. With 27 requests at 20 ms each the direct sum
    // is at least 540 ms; 567 ms through the provider would then print as 5.0%.
    double d = median(direct), p = median(provider);
    std::printf(
        "every junos field, %d rounds (median), device delay %s ms: direct round trips "
        "%.2f ms, through the provider %.2f ms, overhead %.1f%%\n",
        rounds, slow ? delay.c_str() : "0", d, p, (p - d) / d * 100);
    host->Close();
  }

  std::vector<std::unique_ptr<Devsim>> sims;
  for (int i = 0; i < devices; i++) {
    auto s = Devsim::Start();
    if (!s) {
      std::cerr << s.error().Message() << "\n";
      return 1;
    }
    sims.push_back(std::move(*s));
  }
  // A new provider, so that its peak memory comes from the parallel part alone. The simulators are
  // all up before the clock starts.
  host = launch();
  std::atomic<int> read{0};
  auto t = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < devices; i++) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and outlives the threads, which are joined below. Each thread counts
    // in its own n and adds it to the atomic total once.
    threads.emplace_back([&, i] {
      int n = 0;
      throughProvider(*host, *sims[i], &n);
      read += n;
    });
  }
  for (auto& th : threads) th.join();
  // Unlike the figure throughProvider returns, this covers connecting and disconnecting too. 50
  // devices in 2500 ms print as 20.0 devices/s.
  double wall = ms(Clock::now() - t);
  std::printf(
      "%d devices at once through one provider: %d fields in %.0f ms (%.0f fields/s, "
      "%.1f devices/s), provider peak memory %ld KiB\n",
      devices, read.load(), wall, read / (wall / 1000), devices / (wall / 1000),
      peakKiB(host->Pid()));
  // Closed only after the peak was read, as the /proc entry goes away with the process.
  host->Close();
  return 0;
}
