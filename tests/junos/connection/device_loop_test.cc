#include "junos/connection/device_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utils/fake_clock.h"
#include "utils/testing/fiber_runner.h"
#include "utils/waiter.h"

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;

// Both ends of a connected pair of sockets, closed at the end.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd.data()), 0); }
  ~SocketPair() {
    for (int f : fd) ::close(f);
  }
  void Send() const { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
  std::array<int, 2> fd{-1, -1};
};

// A wait ends when its socket is ready, when its waiter is woken for another reason, or at its
// deadline on the waiter's clock, whichever comes first.
// A wait for the pair's first socket to become readable, within 1 s, on a thread of its own.
std::future<short> StartWait(SocketPair& pair, Waiter& waiter, FakeClock& clock) {
  auto deadline = clock.Now() + 1s;
  return std::async(std::launch::async, [&pair, &waiter, deadline] {
    return WaitForSocket(pair.fd[0], POLLIN, waiter, deadline);
  });
}

TEST(DeviceLoop, AWaitEndsOnReadinessOnAWakeOrAtItsDeadline) {
  struct Case {
    const char* what;
    std::function<void(SocketPair&, Waiter&, FakeClock&)> then;
    short seen;
  } cases[] = {
      {"the device sends", [](SocketPair& p, Waiter&, FakeClock&) { p.Send(); }, POLLIN},
      {"woken", [](SocketPair&, Waiter& w, FakeClock&) { w.Wake(); }, 0},
      {"deadline", [](SocketPair&, Waiter&, FakeClock& c) { c.Advance(1s); }, 0},
      {"the socket is shut",
       [](SocketPair& p, Waiter&, FakeClock&) { ::shutdown(p.fd[0], SHUT_RDWR); }, POLLIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    SocketPair pair;
    Waiter waiter(clock);
    auto seen = StartWait(pair, waiter, clock);
    ASSERT_TRUE(clock.AwaitWaiters(1));
    c.then(pair, waiter, clock);
    ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(seen.get() & c.seen, c.seen);
  }
}

// A socket whose wait ended without it being ready is let go by the loop, so that closing it
// then ends the connection at once, though nothing else wakes the loop.
TEST(DeviceLoop, ASocketWhoseWaitEndedIsClosedWhenItsOwnerClosesIt) {
  struct Case {
    const char* what;
    std::function<void(Waiter&, FakeClock&)> end;
  } cases[] = {
      {"woken", [](Waiter& w, FakeClock&) { w.Wake(); }},
      {"deadline", [](Waiter&, FakeClock& c) { c.Advance(1s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    SocketPair pair;
    Waiter waiter(clock);
    auto seen = StartWait(pair, waiter, clock);
    ASSERT_TRUE(clock.AwaitWaiters(1));
    c.end(waiter, clock);
    ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(seen.get(), 0);
    ::close(std::exchange(pair.fd[0], -1));
    pollfd peer{pair.fd[1], POLLIN, 0};
    ASSERT_EQ(::poll(&peer, 1, 5000), 1) << "the closed socket is still held";
    char byte = 0;
    EXPECT_EQ(::read(pair.fd[1], &byte, 1), 0);
  }
}

// Fibers waiting on many sockets hold one thread: each resumes as its own socket becomes ready,
// in whatever order they do.
TEST(DeviceLoop, ManyFibersWaitOnOneThread) {
  constexpr int kSockets = 200;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  for (int i = 0; i < kSockets; ++i) pairs.push_back(std::make_unique<SocketPair>());
  std::atomic<int> waiting{0}, ready{0};
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < kSockets; ++i) waiters.push_back(std::make_unique<Waiter>());
  {
    testing::FiberRunner runner;  // its end waits for the fibers
    for (int i = 0; i < kSockets; ++i) {
      runner.Start([&, i] {
        ++waiting;
        short seen = WaitForSocket(pairs[i]->fd[0], POLLIN, *waiters[i],
                                   RealClock().Now() + std::chrono::seconds(30));
        if ((seen & POLLIN) != 0) ++ready;
      });
    }
    for (auto until = std::chrono::steady_clock::now() + 5s;
         waiting < kSockets && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(waiting, kSockets);
    for (int i = kSockets - 1; i >= 0; i -= 2) pairs[i]->Send();
    for (int i = 0; i < kSockets; i += 2) pairs[i]->Send();
  }
  EXPECT_EQ(ready, kSockets);
}

}  // namespace
}  // namespace kyt::junos
