// kyt-host-bench: the provider measured as a host uses it, every figure a ratio to an anchor taken
// in the same run: a minimal Go plug-in for start-up and cached reads, a bare libssh NETCONF client
// for a device's full gather, one device for many, a run without faulty devices for one with them.
// `kyt-host-bench --help` lists the flags.
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "tools/host/bench/bursts.h"
#include "tools/host/bench/fixed_server.h"
#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

// A comma-separated list of whole numbers ("1,50,200"); nothing when it is not one.
std::optional<std::vector<int>> Numbers(std::string_view list) {
  // Reads "1,50" as 1 from positions 0 to 1, then 50 from 2 to 4, and stops at 5, past the end.
  std::vector<int> out;
  // The bound includes the end of the text, so that a trailing comma leads to one more, empty item
  // and "1," is refused, as is an empty list.
  for (std::size_t at = 0; at <= list.size();) {
    // Without a further comma, find gives the largest value there is, and min turns that into the
    // end of the text.
    std::size_t end = std::min(list.find(',', at), list.size());
    int n = 0;
    auto [rest, ec] = std::from_chars(list.data() + at, list.data() + end, n);
    // The number must fill its whole item: "5x" leaves a rest, and a value too large for int sets
    // the error code. A leading minus is accepted.
    if (ec != std::errc() || rest != list.data() + end || at == end) return std::nullopt;
    out.push_back(n);
    at = end + 1;
  }
  return out;
}

// CLI11 takes an empty string from a validator as a pass and other text as the message of a usage
// error.
const CLI::Validator kNumbers(
    [](std::string& value) -> std::string {
      return Numbers(value) ? std::string() : "not a list of whole numbers: " + value;
    },
    "", "");

// Ends the process after --help (status 0) and on a usage error (status 1).
Config ParseCommandLine(int argc, char** argv) {
  Config c;
  std::string fleet, fleet_no_ids;
  std::vector<std::string> only;
  CLI::App app{"The provider measured as a host uses it, each figure a ratio to an anchor"};
  // A flag given again wins over the earlier one, except those that add up.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Overrides the rule that the last one wins for flags that collect values. Each use takes
  // exactly one argument, so the flag does not swallow what follows it, and the values of repeated
  // uses are all kept.
  auto repeated = [](CLI::Option* o) {
    return o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1)
        ->allow_extra_args(false);
  };
  repeated(app.add_option("--only", only,
                          "The groups to run, of startup, exit, cached, gather, connects, storm, "
                          "fleet, faults; may be repeated (default: all)"))
      ->type_name("GROUP,...")
      ->delimiter(',');
  // The defaults come from the Config object itself, so the help text and the value used cannot
  // drift apart.
  app.add_option("--rounds", c.rounds, "Rounds of the full gather")->default_val(c.rounds);
  app.add_option("--delay", c.delay_ms, "Milliseconds each simulated device waits before a reply")
      ->type_name("MS")
      ->default_val(c.delay_ms);
  app.add_option("--in-flight", c.in_flight,
                 "Calls at once of the gather's second walk (at least 2)")
      ->default_val(c.in_flight);
  app.add_option("--storm", c.storm, "Connects at once to an address that never answers")
      ->default_val(c.storm);
  app.add_option("--devices-nice", c.devices_nice,
                 "The simulators' nice value (0 to 19), above 0 to stand for remote devices")
      ->default_val(c.devices_nice);
  // Only the help shows this default. The string itself stays empty unless the flag is given,
  // which is how the code after the parse knows whether to replace the sizes.
  app.add_option("--fleet", fleet, "The fleet's sizes")
      ->type_name("N,...")
      ->check(kNumbers)
      ->default_str(fmt::format("{}", fmt::join(c.fleet, ",")));
  app.add_option("--fleet-no-ids", fleet_no_ids,
                 "The fleet's sizes without host-assigned ids (default: those of --fleet)")
      ->type_name("N,...")
      ->check(kNumbers);
  app.add_option("--fault-devices", c.fault_devices,
                 "Devices of the faults group, a quarter of them faulty")
      ->default_val(c.fault_devices);
  app.add_option("--devices-per-simulator", c.devices_per_sim,
                 "The fleet's devices served by one simulator (at least 1)")
      ->default_val(c.devices_per_sim);
  app.add_option("--seconds", c.seconds, "Seconds of each cached-read measure")
      ->default_val(c.seconds);
  app.add_option("--callers-per-connection", c.callers_per_channel,
                 "The cached reads' callers per HTTP/2 connection (at least 1)")
      ->default_val(c.callers_per_channel);
  app.add_option("--ports", c.ports, "Ports of the gather's interface reply")->default_val(c.ports);
  app.add_option("--connect-runs", c.connect_runs,
                 "Later connects of the connects group (at least 1)")
      ->default_val(c.connect_runs);
  app.add_option("--go-provider", c.go_provider,
                 "The Go plug-in, an anchor (none built: its measures are skipped)")
      ->type_name("PATH")
      ->default_val(c.go_provider);
  app.add_option("--provider", c.provider, "The provider binary")
      ->type_name("PATH")
      ->default_val(c.provider);
  app.add_option("--commit", c.commit, "The commit measured, named in the first line");
  repeated(app.add_option("--provider-env", c.provider_env,
                          "A variable of the provider's environment, e.g. an LD_PRELOAD of "
                          "another allocator; may be repeated"))
      ->type_name("NAME=VALUE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is an answer (status 0); every other parse error ends the run as a failure does.
    std::exit(app.exit(e) == 0 ? 0 : 1);
  }
  // Stays empty when the flag was not given.
  c.only.insert(only.begin(), only.end());
  // The list passed kNumbers during the parse, which runs the same function, so the optional holds
  // a value here.
  if (!fleet.empty()) c.fleet = *Numbers(fleet);
  if (!fleet_no_ids.empty()) c.fleet_no_ids = *Numbers(fleet_no_ids);
  // Values out of range are moved to the nearest limit without a message: --in-flight 1 becomes 2,
  // and --devices-nice 25 becomes 19.
  c.in_flight = std::max(2, c.in_flight);
  c.devices_nice = std::clamp(c.devices_nice, 0, 19);
  c.devices_per_sim = std::max(1, c.devices_per_sim);
  c.callers_per_channel = std::max(1, c.callers_per_channel);
  c.connect_runs = std::max(1, c.connect_runs);
  return c;
}

}  // namespace
}  // namespace kyt::bench

int main(int argc, char** argv) {
  using namespace kyt::bench;
  // Looked at before the command line is parsed, since the parser does not know this switch and
  // would end the child with a usage error. The four arguments are the program, the switch, the
  // socket and the reply.
  if (argc == 4 && argv[1] == kServeFixedReply) return ServeFixedReply(argv[2], argv[3]);
  // Another mode of the same binary, which reads its arguments itself and so also has to come
  // before the parser.
  if (argc >= 2 && argv[1] == kBareBurst) return BareBurst(argc, argv);
  // A measure that cannot go on throws Failed. By the time the handler below runs, the objects
  // local to that measure have been destroyed, and the groups after it are not run.
  try {
    Config c = ParseCommandLine(argc, argv);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // The limits are cast because the width of rlim_t depends on the platform, while the format
    // needs unsigned long long.
    std::printf("kyt-host-bench%s%s: %u cores, load %s, open-files limit %llu (hard %llu)\n",
                c.commit.empty() ? "" : " on commit ", c.commit.c_str(),
                std::thread::hardware_concurrency(), load().c_str(),
                static_cast<unsigned long long>(files.rlim_cur),
                static_cast<unsigned long long>(files.rlim_max));
    if (c.devices_nice > 0) {
      std::printf("  the device simulators run at nice %d, as devices elsewhere would\n",
                  c.devices_nice);
    }
    // The groups run in this fixed order, whatever order --only named them in.
    if (c.wants("startup")) startup(c);
    if (c.wants("exit")) exitRun(c);
    // On Linux this link leads to the running binary, so the path holds even if the program was
    // started by a relative name or found through PATH.
    if (c.wants("cached")) cached(c, std::filesystem::read_symlink("/proc/self/exe").string());
    if (c.wants("gather")) gather(c);
    if (c.wants("connects")) {
      connects(c);
      readsDuringConnects(c);
    }
    if (c.wants("storm")) readsDuringStorm(c);
    if (c.wants("fleet")) fleet(c);
    if (c.wants("faults")) faultLoad(c);
  } catch (const Failed& e) {
    std::fprintf(stderr, "kyt-host-bench: %s\n", e.what());
    // The providers' own last lines follow the error, as they may tell why a provider failed.
    providerLog.Print();
    return 1;
  }
  return 0;
}
