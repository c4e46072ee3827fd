/*
 * Gives the benchmark's groups their common tools: statistics and printed figures, launched
 * providers, requests warmed for cached reads, simulators and bare clients. Setup that fails goes
 * through die, whose exception ends the run in main, so callers can use what they get back without
 * testing it. Log lines of launched providers gather in one shared, bounded record, printed when
 * the run fails.
 */
#include "tools/host/bench/measure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

namespace kyt::bench {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks an element by rank, without averaging neighbours: for 10, 20, 30, 40 and q 0.5 the index
// is 1.5, rounded to 2, which gives 30. The vector is a copy, so sorting it leaves the caller's
// order alone; an empty one gives 0.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::llround(q * static_cast<double>(v.size() - 1)));
  return v[std::min(i, v.size() - 1)];
}
double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// The ratio is value over anchor, so 12 against 4 prints 3.00x. An anchor of 0 or less prints a
// ratio of 0.00 in place of a division by zero.
void figure(const std::string& what, double value, const std::string& anchor, double base,
            const std::string& unit, const std::string& goal) {
  std::printf("  %-52s %10.2f %-5s anchor %-28s %10.2f %-5s ratio %6.2fx  goal %-10s load %s\n",
              what.c_str(), value, unit.c_str(), anchor.c_str(), base, unit.c_str(),
              base > 0 ? value / base : 0.0, goal.c_str(), load().c_str());
  // Flushed so that each figure shows at once even when the output goes to a file or a pipe.
  std::fflush(stdout);
}

void note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

[[noreturn]] void die(const std::string& what) { throw Failed(what); }

void ProviderLog::Add(std::string_view line) {
  std::lock_guard lock(mu);
  // Once full, the oldest line makes room for the new one; each line is cut to 500 bytes, which
  // bounds the memory a talkative provider can take.
  if (lines.size() == kLines) lines.pop_front();
  lines.emplace_back(line.substr(0, 500));
}

void ProviderLog::Print() {
  std::lock_guard lock(mu);
  if (lines.empty()) return;
  std::fprintf(stderr, "kyt-host-bench: the providers' last log lines:\n");
  for (const auto& l : lines) std::fprintf(stderr, "  %s\n", l.c_str());
}

// Allocated once and not destroyed, so a log callback that runs while the process is ending still
// finds it.
ProviderLog& providerLog = *new ProviderLog();

std::unique_ptr<host::ProviderHost> launch(const std::string& path,
                                           const std::vector<std::string>& env) {
  host::LaunchOptions o;
  o.provider = path;
  o.env = env;
  o.on_log = [](std::string_view line) { providerLog.Add(line); };
  auto h = host::ProviderHost::Launch(o);
  if (!h) die(h.error().Message());
  return std::move(*h);
}

// False for an empty path as well as for a file that is missing or not executable.
bool haveGo(const Config& c) {
  return !c.go_provider.empty() && access(c.go_provider.c_str(), X_OK) == 0;
}

// Binds to port 0, so the kernel picks a free port, and reads the choice back. The socket is
// closed without listening, so connects to the port are refused as long as nobody else takes it.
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

// Fewer than one unit counts as one, which avoids a division by zero. With 30 voluntary and 10
// involuntary switches over 20 units, the brackets hold 1.50 + 0.50.
std::string perUnit(const Switches& s, double units) {
  units = std::max(units, 1.0);
  return fmt::format("{:.2f} ({:.2f} + {:.2f})", static_cast<double>(s.total()) / units,
                     static_cast<double>(s.voluntary) / units,
                     static_cast<double>(s.involuntary) / units);
}

uint32_t goConnect(host::ProviderHost& go, std::shared_ptr<plugin::ProviderCallback> cb) {
  pb::ConnectReq req;
  req.Asset = std::make_unique<pb::Asset>();
  req.Asset->Connections.push_back(std::make_unique<pb::Config>());
  auto connected = go.Plugin().Connect(req, std::move(cb));
  if (!connected || !*connected) die("the Go plug-in refused the connect");
  return (*connected)->Id;
}

// The request must already name its field: it is sent once here, so that the reads measured later
// find the value cached.
void connectGo(host::ProviderHost& go, pb::DataReq& req) {
  req.Connection = goConnect(go, std::make_shared<host::NoRecordingCallback>());
  (void)go.Plugin().GetData(req);
}

pb::DataReq goCachedField(host::ProviderHost& go) {
  pb::DataReq req;
  req.Resource = "junos.system";
  req.ResourceId = "junos.system";
  req.Field = "hostname";
  connectGo(go, req);
  return req;
}

// Follows the path from the root to junos.system, because the request needs that resource's id,
// then reads the field once so that later sends of the returned request are cached reads.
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

std::vector<std::string> delayed(int ms) {
  return {"--fault", "delay", "--delay", std::to_string(ms)};
}

SimPool delayedSims(const Config& c, int count) {
  auto sims = SimPool::Start({delayed(c.delay_ms), c.sample_data, c.devices_nice}, count);
  if (!sims) die(sims.error().Message());
  return std::move(*sims);
}

BareLogin loginAt(int port, std::string known_hosts) {
  return {"127.0.0.1", port, Devsim::kUser, Devsim::kPassword, std::move(known_hosts)};
}

BareLogin loginTo(const Devsim& sim) { return loginAt(sim.port(), sim.known_hosts_file()); }

// The time includes connecting and logging in, then the requests one after another on a single
// session. It is taken before the client is destroyed, so closing the session is not counted.
double bareGather(const Devsim& sim, const std::vector<std::string>& requests) {
  auto t = Clock::now();
  auto client = BareNetconf::Connect(loginTo(sim));
  if (!client) die("bare client: " + client.error().Message());
  for (const auto& r : requests) {
    if (auto got = (*client)->Request(r); !got) die("bare client: " + got.error().Message());
  }
  return ms(Clock::now() - t);
}

}  // namespace kyt::bench
