/*
 * Times many connects that start together, either through the provider host or with bare libssh
 * clients. All of them run on atOnce, which gives each connect a thread of its own and lines the
 * threads up before the clock starts. Setup and teardown stay outside the measured span, and
 * failures are looked at only after it.
 */
#include "tools/host/bench/bursts.h"

#include <atomic>
#include <barrier>
#include <charconv>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "tools/host/bench/measure.h"

namespace kyt::bench {

double atOnce(int n, const std::function<void(int)>& each) {
  // The caller is the extra party. The barrier is used twice: first to release all threads
  // together, then to learn that the last one has finished.
  std::barrier sync(n + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      sync.arrive_and_wait();
      each(i);
      sync.arrive_and_wait();
    });
  }
  sync.arrive_and_wait();
  auto t = Clock::now();
  sync.arrive_and_wait();
  double took = ms(Clock::now() - t);
  // Joined after the time is taken, so that ending the threads is not measured.
  for (auto& th : threads) th.join();
  return took;
}

double bareLoginsAtOnce(const std::vector<BareLogin>& logins, int& failures) {
  // Holds every client until the function returns, so none disconnects while others still log in.
  // Each thread writes only its own element, which needs no lock.
  std::vector<std::unique_ptr<BareNetconf>> clients(logins.size());
  std::atomic<int> failed{0};
  double took = atOnce(static_cast<int>(logins.size()), [&](int i) {
    auto c = BareNetconf::Connect(logins[static_cast<size_t>(i)]);
    if (c) {
      clients[static_cast<size_t>(i)] = std::move(*c);
    } else {
      ++failed;
    }
  });
  failures = failed;
  return took;
}

double bareConnectsAtOnce(const SimPool& sims, int n) {
  std::vector<BareLogin> logins;
  for (int i = 0; i < n; ++i) logins.push_back(loginTo(sims.ForDevice(static_cast<size_t>(i))));
  int failures = 0;
  double took = bareLoginsAtOnce(logins, failures);
  if (failures > 0) die(fmt::format("{} of {} bare connects failed", failures, n));
  return took;
}

double connectsAtOnce(host::ProviderHost& host, const SimPool& sims, int n, size_t first) {
  // Sized before the threads start, as each one fills the elements at its own index.
  std::vector<DeviceRun> runs(n);
  std::vector<uint32_t> conns(n, 0);
  double took = atOnce(n, [&](int i) {
    ConnectDevice(host, sims.ForDevice(first + static_cast<size_t>(i)), 0, runs[i], conns[i]);
  });
  // Runs after the timing, so disconnects add nothing to the result.
  for (int i = 0; i < n; ++i) {
    if (!runs[i].connected) die("connect failed: " + runs[i].error);
    (void)host.Disconnect(conns[i]);
  }
  return took;
}

// Devices start at argv[2]. Standard output gets only the time; errors go to stderr, with exit
// code 2 for a bad argument and 1 for a failed connect.
int BareBurst(int argc, char** argv) {
  std::vector<BareLogin> logins;
  for (int i = 2; i < argc; ++i) {
    std::string_view device = argv[i];
    // Splits at the first colon: "2201:/tmp/kh" gives port 2201 and the file "/tmp/kh", and later
    // colons stay in the path.
    auto colon = device.find(':');
    int port = 0;
    if (colon == std::string_view::npos ||
        std::from_chars(device.data(), device.data() + colon, port).ec != std::errc()) {
      std::fprintf(stderr, "kyt-host-bench: bad device %s\n", argv[i]);
      return 2;
    }
    logins.push_back(loginAt(port, std::string(device.substr(colon + 1))));
  }
  int failures = 0;
  double took = bareLoginsAtOnce(logins, failures);
  if (failures > 0) {
    std::fprintf(stderr, "kyt-host-bench: %d bare connects failed\n", failures);
    return 1;
  }
  std::printf("%.3f\n", took);
  return 0;
}

}  // namespace kyt::bench
