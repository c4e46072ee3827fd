// The start of the provider, and a start with one failing connect until the exit.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/host/bench/measure.h"
#include "tools/host/bench/startup.h"

namespace kyt::bench {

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

}  // namespace kyt::bench
