// The provider binary as a host starts it keeps its memory, device passwords included, out of
// core dumps and away from other processes of its user.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "junos/e2e/testing/provider.h"
#include "tools/host/provider_host.h"

namespace kyt::host {
namespace {

// The real user id /proc/PID/status gives; -1 when it cannot be read.
long RealUid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Uid:")) return std::stol(line.substr(4));
  }
  return -1;
}

// The kernel shows a process that is not dumpable by giving the entries of its /proc folder to
// root, whatever user it runs as; a test run by root starts the provider as another user so that
// this shows.
TEST(ProviderProcess, IsNotDumpable) {
  LaunchOptions o;
  if (::geteuid() == 0) {
    o.provider = "/usr/bin/setpriv";
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", KYT_PROVIDER_PATH};
  }
  auto host = testing::LaunchProvider(o);
  ASSERT_TRUE(host) << host.error().Message();
  const pid_t pid = (*host)->Pid();
  const long uid = RealUid(pid);
  ASSERT_GT(uid, 0);
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the provider runs as uid " << uid;
  EXPECT_EQ((*host)->Close(), 0);
}

}  // namespace
}  // namespace kyt::host
