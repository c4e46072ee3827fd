#include "utils/fake_clock.h"

#include <vector>

namespace kyt {

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard guard(mu_);
  return now_;
}

Clock::WallTime FakeClock::WallNow() const {
  std::lock_guard guard(mu_);
  return wall_;
}

void FakeClock::SetWall(WallTime t) {
  std::lock_guard guard(mu_);
  wall_ = t;
}

// Lock order: the caller's mutex before mu_. Advance takes the caller's mutex only after it has
// let go of mu_, and a woken waiter whose entry Advance has taken stays until Advance is done
// with it, since the mutex and the condition variable may end with the waiter's return.
bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline, const std::function<bool()>& done) {
  while (!done()) {
    Wait w{lock.mutex(), &cv, deadline};
    {
      std::lock_guard guard(mu_);
      if (now_ >= deadline) return false;
      waits_.push_back(&w);
      changed_.notify_all();
    }
    cv.wait(lock);
    std::unique_lock guard(mu_);
    if (!w.taken) {
      waits_.remove(&w);
      changed_.notify_all();
    } else if (!w.notified) {
      lock.unlock();
      changed_.wait(guard, [&] { return w.notified; });
      guard.unlock();
      lock.lock();
    }
  }
  return true;
}

void FakeClock::Advance(Duration d) {
  std::vector<Wait*> due;
  {
    std::lock_guard guard(mu_);
    if (d > Duration::zero()) {
      now_ += d;
      wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    }
    for (auto it = waits_.begin(); it != waits_.end();) {
      if ((*it)->deadline <= now_) {
        (*it)->taken = true;
        due.push_back(*it);
        it = waits_.erase(it);
      } else {
        ++it;
      }
    }
    changed_.notify_all();
  }
  for (Wait* w : due) {
    std::lock_guard waiter(*w->mu);
    w->cv->notify_all();
  }
  std::lock_guard guard(mu_);
  for (Wait* w : due) w->notified = true;
  changed_.notify_all();
}

std::size_t FakeClock::Waiters() const {
  std::lock_guard guard(mu_);
  return waits_.size();
}

bool FakeClock::AwaitWaiters(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock guard(mu_);
  return changed_.wait_for(guard, limit, [&] { return waits_.size() >= n; });
}

}  // namespace kyt
