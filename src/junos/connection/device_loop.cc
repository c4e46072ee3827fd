#include "junos/connection/device_loop.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kyt::junos {

namespace {

class DeviceLoop {
 public:
  // The process's loop, its thread started at the first call; null when it cannot start.
  static DeviceLoop* Get() {
    // Never destroyed: calls may wait on it while the process exits.
    static DeviceLoop* loop = [] {
      auto* l = new DeviceLoop();
      if (!l->Start()) {
        delete l;
        return static_cast<DeviceLoop*>(nullptr);
      }
      return l;
    }();
    return loop;
  }

  short Wait(int fd, short events, Waiter& waiter, Clock::TimePoint deadline) {
    Watch w{fd, events, &waiter};
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      id = next_id_++;
      watches_.emplace(id, &w);
      Poke();
    }
    (void)waiter.WaitUntil(deadline);
    std::lock_guard lock(mu_);
    // Still watched when the wait ended otherwise. A poll holds the sockets it waits on: the
    // loop must let go of this one, or closing it next would not end the connection.
    if (watches_.erase(id) > 0) Poke();
    return w.seen;
  }

 private:
  struct Watch {
    int fd;
    short events;
    Waiter* waiter;
    short seen = 0;  // under mu_
  };

  // Under mu_: the poll set is to be built again, and the loop woken for it if it polls.
  void Poke() {
    changed_ = true;
    if (polling_ && !poked_) {
      poked_ = true;
      std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
    }
  }

  bool Start() {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      ::close(wake_fd_);
      return false;
    }
    return true;
  }

  // The loop waits for nothing of its own: every wait it serves has its waiter's deadline.
  void Run() {
    pthread_setname_np(pthread_self(), "device-loop");
    std::vector<pollfd> fds{pollfd{wake_fd_, POLLIN, 0}};
    std::vector<std::uint64_t> ids;  // of fds[i + 1]
    std::unique_lock lock(mu_);
    for (;;) {
      if (changed_) {
        changed_ = false;
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        ids.clear();
        for (const auto& [id, w] : watches_) {
          fds.push_back(pollfd{w->fd, w->events, 0});
          ids.push_back(id);
        }
      }
      polling_ = true;
      lock.unlock();
      int n = ::poll(fds.data(), fds.size(), -1);
      int err = errno;
      lock.lock();
      polling_ = false;
      if (n < 0) {
        if (err != EINTR) {
          // Nothing the loop can mend (the waiters' deadlines still hold); not a busy spin.
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          lock.lock();
          changed_ = true;
        }
        continue;
      }
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
        poked_ = false;
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // Ready, or gone: either way it is polled no more.
        changed_ = true;
        auto it = watches_.find(ids[i - 1]);
        if (it == watches_.end()) continue;
        Watch* w = it->second;
        watches_.erase(it);
        w->seen = fds[i].revents;
        w->waiter->Wake();
      }
    }
  }

  std::mutex mu_;
  std::unordered_map<std::uint64_t, Watch*> watches_;
  std::uint64_t next_id_ = 0;
  bool changed_ = false;  // the poll set is to be built again
  bool polling_ = false;  // the loop is in poll() or on its way there
  bool poked_ = false;    // the eventfd was written since the loop last woke
  int wake_fd_ = -1;
};

// Polls `fd` on the calling thread, a slice at a time, until it is ready, `waiter` is woken or
// `deadline` passes.
short PollHere(int fd, short events, Waiter& waiter, Clock::TimePoint deadline) {
  constexpr std::chrono::milliseconds kSlice{50};
  Clock& clock = waiter.clock();
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return POLLERR;
    if (waiter.WaitUntil(clock.Now())) return 0;
  }
}

}  // namespace

void StartDeviceLoop() { (void)DeviceLoop::Get(); }

short WaitForSocket(int fd, short events, Waiter& waiter, Clock::TimePoint deadline) {
  if (DeviceLoop* loop = DeviceLoop::Get(); loop != nullptr) {
    return loop->Wait(fd, events, waiter, deadline);
  }
  return PollHere(fd, events, waiter, deadline);
}

}  // namespace kyt::junos
