// kyt-host-bench: the provider measured as a host uses it, every figure a ratio to an anchor taken
// in the same run: a minimal Go plug-in for start-up and cached reads, a bare libssh NETCONF client
// for a device's full gather, one device for many, a run without faulty devices for one with them.
//
//   kyt-host-bench [--only startup,exit,cached,gather,connects,storm,fleet,faults] [--rounds N]
//                  [--delay MS] [--in-flight N] [--storm N] [--devices-nice N]
//                  [--fleet 1,50,200,1000] [--fleet-no-ids LIST] [--fault-devices N]
//                  [--devices-per-simulator N]
//                  [--seconds S] [--callers-per-connection N] [--ports N] [--connect-runs N]
//                  [--go-provider PATH]
//                  [--provider PATH] [--commit TEXT]
//                  [--provider-env NAME=VALUE ...]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/bench/bursts.h"
#include "tools/host/bench/fixed_server.h"
#include "tools/host/bench/measure.h"

namespace kyt::bench {
namespace {

std::vector<int> numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, ',');) out.push_back(std::stoi(item));
  if (out.empty()) die("empty list");
  return out;
}

Config parse(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--only") {
      std::stringstream s(value());
      for (std::string item; std::getline(s, item, ',');) c.only.insert(item);
    } else if (a == "--rounds") {
      c.rounds = std::stoi(value());
    } else if (a == "--delay") {
      c.delay_ms = std::stoi(value());
    } else if (a == "--in-flight") {
      c.in_flight = std::max(2, std::stoi(value()));
    } else if (a == "--fleet") {
      c.fleet = numbers(value());
    } else if (a == "--fleet-no-ids") {
      c.fleet_no_ids = numbers(value());
    } else if (a == "--devices-nice") {
      c.devices_nice = std::clamp(std::stoi(value()), 0, 19);
    } else if (a == "--devices-per-simulator") {
      c.devices_per_sim = std::max(1, std::stoi(value()));
    } else if (a == "--storm") {
      c.storm = std::stoi(value());
    } else if (a == "--fault-devices") {
      c.fault_devices = std::stoi(value());
    } else if (a == "--seconds") {
      c.seconds = std::stoi(value());
    } else if (a == "--callers-per-connection") {
      c.callers_per_channel = std::max(1, std::stoi(value()));
    } else if (a == "--ports") {
      c.ports = std::stoi(value());
    } else if (a == "--connect-runs") {
      c.connect_runs = std::max(1, std::stoi(value()));
    } else if (a == "--go-provider") {
      c.go_provider = value();
    } else if (a == "--provider") {
      c.provider = value();
    } else if (a == "--commit") {
      c.commit = value();
    } else if (a == "--provider-env") {
      c.provider_env.push_back(value());
    } else {
      die("unknown option " + a);
    }
  }
  return c;
}

}  // namespace
}  // namespace kyt::bench

int main(int argc, char** argv) {
  using namespace kyt::bench;
  if (argc == 4 && argv[1] == kServeFixedReply) return ServeFixedReply(argv[2], argv[3]);
  if (argc >= 2 && argv[1] == kBareBurst) return BareBurst(argc, argv);
  try {
    Config c = parse(argc, argv);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    std::printf("kyt-host-bench%s%s: %u cores, load %s, open-files limit %llu (hard %llu)\n",
                c.commit.empty() ? "" : " on commit ", c.commit.c_str(),
                std::thread::hardware_concurrency(), load().c_str(),
                static_cast<unsigned long long>(files.rlim_cur),
                static_cast<unsigned long long>(files.rlim_max));
    if (c.devices_nice > 0) {
      std::printf("  the device simulators run at nice %d, as devices elsewhere would\n",
                  c.devices_nice);
    }
    if (c.wants("startup")) startup(c);
    if (c.wants("exit")) exitRun(c);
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
    providerLog.Print();
    return 1;
  }
  return 0;
}
