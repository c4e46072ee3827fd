/*
 * Launches a plug-in binary with the handshake environment a go-plugin host gives, and times it
 * from the spawn to the handshake line and to the answer of a first health check. MappedFiles and
 * TimeStart share one start routine, whose child and socket folder belong to a local holder that
 * clears both away on return. The list MappedFiles gives can go to TimeStart, which for a cold
 * start first asks the kernel to drop those files from the page cache.
 */
#include "tools/host/bench/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <grpcpp/client_context.h>

#include "goplugin/handshake.h"
#include "goplugin/health.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/process.h"
#include "goplugin/service.h"
#include "goplugin/unix_socket.h"

namespace kyt::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLimit{10};

// A running plug-in with its handshake read; its socket folder goes with it.
struct Started {
  std::string dir;
  std::optional<goplugin::ChildProcess> child;
  std::chrono::nanoseconds took{0};
  std::chrono::nanoseconds firstCall{0};
  // The child is killed before its socket folder is removed. After a start that failed halfway
  // only what exists is undone: dir stays empty until mkdtemp succeeds, child unset until the
  // spawn does.
  ~Started() {
    if (child) child->Kill();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Status start(const std::string& path, Started& s, bool call = false) {
  char tmpl[] = "/tmp/kyt-bench-start-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return Fail("cannot make a socket folder");
  s.dir = tmpl;
  goplugin::HandshakeConfig hs;
  std::vector<std::string> env = {hs.cookieKey + "=" + hs.cookieValue, "PLUGIN_PROTOCOL_VERSIONS=1",
                                  "PLUGIN_UNIX_SOCKET_DIR=" + s.dir, "PATH=/usr/bin:/bin"};
  auto t = Clock::now();
  KYT_ASSIGN_OR_RETURN(goplugin::ChildProcess child, goplugin::ChildProcess::Spawn(path, {}, env));
  s.child.emplace(std::move(child));
  std::string rest;
  auto line = goplugin::ReadLine(s.child->StdoutFd(), kLimit, rest);
  s.took = Clock::now() - t;
  if (!line) return Fail(Error::Wrap(line.error(), "no handshake line from " + path));
  if (!call) return {};
  KYT_ASSIGN_OR_RETURN(goplugin::HandshakeLine announced, goplugin::ParseHandshake(*line));
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel,
                       goplugin::DialPeer(announced.network, announced.address, nullptr));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kLimit);
  ctx.set_wait_for_ready(true);  // the host's dial waits for the server as well
  goplugin::HealthCheckRequest req;
  req.Service = std::string(goplugin::kHealthServiceName);
  goplugin::HealthCheckResponse res;
  grpc::Status st = goplugin::CallUnary(channel.get(), goplugin::kHealthCheckPath, &ctx, req, &res);
  if (!st.ok()) return Fail("health check of " + path + " failed: " + st.error_message());
  // Counted from the same t as took, so the handshake is included: a line after 30 ms and an
  // answer 5 ms later give 35 ms.
  s.firstCall = Clock::now() - t;
  return {};
}

void dropCached(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

}  // namespace

Result<std::vector<std::string>> MappedFiles(const std::string& path) {
  Started s;
  KYT_RETURN_IF_ERROR(start(path, s));
  std::set<std::string> files;
  std::ifstream maps("/proc/" + std::to_string(s.child->Pid()) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    // The path runs from the first slash to the end of the line: "... 08:01 131
    // /usr/lib/libc.so.6" gives "/usr/lib/libc.so.6". Anonymous mappings have no slash and are
    // skipped; the set folds a library's several segments into one entry.
    auto slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return std::vector<std::string>(files.begin(), files.end());
}

Result<StartTimes> TimeStart(const std::string& path, const std::vector<std::string>& files,
                             bool cold) {
  if (cold) dropCached(files);
  Started s;
  KYT_RETURN_IF_ERROR(start(path, s, true));
  return StartTimes{s.took, s.firstCall};
}

}  // namespace kyt::bench
