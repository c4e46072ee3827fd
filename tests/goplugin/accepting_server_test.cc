// The server that takes its connections from our own listener: connections made before it exists
// are served, so is one made while the process had no descriptor left, Stop ends everything it
// holds, and a server that cannot be built leaves no socket.
#include "goplugin/accepting_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "goplugin/service.h"
#include "goplugin/testing.kyt.h"

namespace kyt::goplugin {
namespace {

using namespace std::chrono_literals;
using testing::EchoReply;
using testing::EchoRequest;

constexpr char kEcho[] = "/kyt.goplugin.testing.Test/Roundtrip";
// A raw connection to a socket path, made before anything may accept it.
int Connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

grpc::Status Call(grpc::Channel& channel, const char* path, const std::string& text,
                  EchoReply* reply, std::chrono::milliseconds limit = 5s) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + limit);
  EchoRequest req;
  req.Text = text;
  return CallUnary(&channel, path, &ctx, req, reply);
}

constexpr char kHold[] = "/kyt.goplugin.testing.Test/Hold";

// Echo answers at once; Hold keeps its answer, so that its call ends only when it is cancelled.
struct EchoService {
  MethodTable table;
  std::promise<void> holding;
  std::optional<UnaryAnswer<EchoReply>> held;  // the queue's thread alone, until the server stops
  EchoService() {
    table.AddUnary<EchoRequest, EchoReply>(
        kEcho, [](grpc::ServerContext*, const EchoRequest& req, EchoReply* res) {
          res->Text = "echo: " + req.Text;
          return grpc::Status::OK;
        });
    table.AddAsyncUnary<EchoRequest, EchoReply>(
        kHold, [this](EchoRequest&, UnaryAnswer<EchoReply> answer) {
          held.emplace(std::move(answer));
          holding.set_value();
        });
  }
};

std::unique_ptr<UnixListener> Listen() {
  SocketPlace place;
  place.dir = ::testing::TempDir();
  auto l = UnixListener::Open(place);
  EXPECT_TRUE(l) << (l ? "" : l.error().Message());
  return l ? std::move(*l) : nullptr;
}

TEST(AcceptingServer, ServesConnectionsMadeBeforeItWasBuilt) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  const std::string path = listener->Path();
  std::vector<int> early;
  for (int i = 0; i < 16; ++i) {
    int fd = Connect(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    early.push_back(fd);
  }
  EchoService echo;
  auto server = AcceptingServer::Start(std::move(listener), {&echo.table});
  ASSERT_TRUE(server) << server.error().Message();
  EXPECT_EQ((*server)->Path(), path);

  std::vector<std::shared_ptr<grpc::Channel>> channels;
  for (int fd : early) channels.push_back(grpc::CreateInsecureChannelFromFd("early", fd));
  int late = Connect(path);
  ASSERT_GE(late, 0);
  channels.push_back(grpc::CreateInsecureChannelFromFd("late", late));
  for (size_t i = 0; i < channels.size(); ++i) {
    SCOPED_TRACE(i);
    EchoReply reply;
    grpc::Status st = Call(*channels[i], kEcho, std::to_string(i), &reply);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(reply.Text, "echo: " + std::to_string(i));
  }
  (*server)->Stop(0ms);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A server started on a fresh socket, serving the echo service.
class RunningServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = Listen();
    ASSERT_TRUE(listener);
    path = listener->Path();
    auto started = AcceptingServer::Start(std::move(listener), {&echo.table});
    ASSERT_TRUE(started) << started.error().Message();
    server = std::move(*started);
  }
  std::string path;
  EchoService echo;
  std::unique_ptr<AcceptingServer> server;
};

// Stop with one idle connection and one call in progress: the call is cancelled after the grace,
// both connections end, and nothing can connect any more.
TEST_F(RunningServer, StopEndsOpenConnections) {
  auto idle = grpc::CreateInsecureChannelFromFd("idle", Connect(path));
  auto busy = grpc::CreateInsecureChannelFromFd("busy", Connect(path));
  EchoReply reply;
  ASSERT_TRUE(Call(*idle, kEcho, "x", &reply).ok());
  auto call = std::async(std::launch::async, [&] {
    EchoReply r;
    return Call(*busy, kHold, "", &r, 10s);
  });
  ASSERT_EQ(echo.holding.get_future().wait_for(5s), std::future_status::ready);

  auto t0 = std::chrono::steady_clock::now();
  server->Stop(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(call.get().ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_LT(Connect(path), 0);
  EXPECT_FALSE(Call(*idle, kEcho, "y", &reply, 1s).ok());
}

// Threads of this process whose name starts with `prefix`.
int OwnThreadsNamed(std::string_view prefix) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++n;
  }
  return n;
}

// Threads named `prefix` still listed once they should all have ended. A joined thread can stay
// listed for a moment while the kernel finishes its exit, so this waits, within a bound, for none.
int ThreadsLeftNamed(std::string_view prefix) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  int n = OwnThreadsNamed(prefix);
  while (n > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    n = OwnThreadsNamed(prefix);
  }
  return n;
}

// For a process that ends right after: Stop without draining ends serving as a full Stop does but
// leaves the call queue's threads, which the server's end then takes down.
TEST_F(RunningServer, StopWithoutDrainLeavesTheQueueThreadsToTheEnd) {
  auto idle = grpc::CreateInsecureChannelFromFd("idle", Connect(path));
  EchoReply reply;
  ASSERT_TRUE(Call(*idle, kEcho, "x", &reply).ok());
  int queue = OwnThreadsNamed("plugin-cq");
  ASSERT_GT(queue, 0);
  EXPECT_TRUE(server->Stop(100ms, /*drain=*/false));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_LT(Connect(path), 0);
  EXPECT_FALSE(Call(*idle, kEcho, "y", &reply, 1s).ok());
  EXPECT_EQ(ThreadsLeftNamed("plugin-accept"), 0);
  EXPECT_EQ(OwnThreadsNamed("plugin-cq"), queue);
  server.reset();
  EXPECT_EQ(ThreadsLeftNamed("plugin-"), 0);
}

// A connection that comes while the process has no descriptor left waits in the backlog, and is
// served once descriptors are free again: the loop that could not accept it keeps going.
TEST_F(RunningServer, ConnectionMadeWhileOutOfDescriptorsIsServedAfter) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's runtime opens descriptors of its own (the undefined-behaviour checks test
  // memory through a pipe, and take any object for a bad one without it), so the process cannot
  // be left with none.
  GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
#endif
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  EchoReply reply;
  // A first connection and call: what gRPC opens once is open before the descriptors run out.
  auto first = grpc::CreateInsecureChannelFromFd("first", Connect(path));
  ASSERT_TRUE(Call(*first, kEcho, "a", &reply).ok());

  int fd = -1;
  {
    struct Exhausted {
      rlimit saved;
      std::vector<int> filler;
      ~Exhausted() {
        for (int f : filler) ::close(f);
        ::setrlimit(RLIMIT_NOFILE, &saved);
      }
    } out{saved, {}};
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int f; (f = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) out.filler.push_back(f);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(out.filler.empty());
    ::close(out.filler.back());  // one left, for the connection's own end
    out.filler.pop_back();
    fd = Connect(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // A server that took the connection would have sent its settings at once.
    pollfd waiting{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "accepted without a descriptor";
  }
  auto late = grpc::CreateInsecureChannelFromFd("late", fd);
  grpc::Status st = Call(*late, kEcho, "b", &reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.Text, "echo: b");
}

TEST(AcceptingServer, ServerThatCannotBeBuiltLeavesNoSocket) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  const std::string path = listener->Path();
  EchoService one, two;  // the same method twice
  auto server = AcceptingServer::Start(std::move(listener), {&one.table, &two.table});
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().Message().find("could not build the gRPC server"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kyt::goplugin
