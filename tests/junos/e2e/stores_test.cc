// The provider binary as a host starts it, with hostile known_hosts stores: what connects to
// them cost the provider's process.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "junos/e2e/testing/provider.h"
#include "tools/host/provider_host.h"

namespace kyt::host {
namespace {

// The process's peak resident memory, in bytes; 0 when it cannot be read.
std::uint64_t PeakMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A sparse gibibyte as the user's store, 48 connects at once: each is refused from the file's
// size before anything is dialled, and the provider's peak memory barely moves.
TEST(ProviderStores, HugeStoreIsRefusedByConnectsAtOnceWithoutReadingIt) {
  const std::string path = ::testing::TempDir() + "/huge-known-hosts-" + std::to_string(::getpid());
  std::ofstream(path)
      << "fw1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO3g/7aQkf8QYX3ZflH1XFFjORd0pmIB+YZ83T2kma7R\n";
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  auto host = testing::LaunchProvider();
  ASSERT_TRUE(host) << host.error().Message();
  const std::uint64_t before = PeakMemory((*host)->Pid());
  ASSERT_GT(before, 0u);

  constexpr int kConnects = 48;
  std::vector<std::string> errors(kConnects);
  std::vector<std::thread> connects;
  for (int i = 0; i < kConnects; ++i) {
    connects.emplace_back([&, i] {
      auto res = (*host)->Connect(
          {{"hostname", "127.0.0.1"}, {"username", "ops"}, {"password", "pw"}, {"port", "830"}},
          {{"known-hosts-file", path}, {"global-known-hosts-file", ""}});
      errors[i] = res ? "connected" : res.error().Message();
    });
  }
  for (auto& t : connects) t.join();
  const std::uint64_t after = PeakMemory((*host)->Pid());
  std::printf("provider peak memory: %.1f MB before the connects, %.1f MB after\n",
              static_cast<double>(before) / 1e6, static_cast<double>(after) / 1e6);
  for (const std::string& e : errors) {
    EXPECT_NE(e.find("could not read known hosts file \"" + path + "\": File too large"),
              std::string::npos)
        << e;
  }
  EXPECT_LT(after - before, std::uint64_t{256} << 20);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kyt::host
