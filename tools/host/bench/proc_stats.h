// What a process holds, read from /proc: memory, threads and open files, once or sampled.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kyt::bench {

struct ProcessStats {
  long rss_kib = 0;  // resident now
  long hwm_kib = 0;  // resident at most, since start
  long threads = 0;
  long open_files = 0;
};

// Zeros when the process is gone.
ProcessStats ReadStats(pid_t pid);

// The CPU time (user and system) a process has used so far; zero when it is gone.
std::chrono::microseconds CpuTime(pid_t pid);
// The ids of the threads `pid` has now (none when it has gone).
std::vector<pid_t> ThreadsOf(pid_t pid);

// Context switches: the thread gave up the processor to wait (voluntary), or was preempted.
struct Switches {
  long voluntary = 0;
  long involuntary = 0;
  long total() const { return voluntary + involuntary; }
  Switches& operator+=(const Switches& o) {
    voluntary += o.voluntary;
    involuntary += o.involuntary;
    return *this;
  }
};

// The context switches of every thread of a process from the moment this is made. For this
// process they come from getrusage, which keeps the counts of threads that ended; for another
// they are summed over its threads in /proc, so a thread that ends meanwhile takes its switches
// since the start along (`Ended` says how many did).
class SwitchCount {
 public:
  explicit SwitchCount(pid_t pid);
  Switches Since() const;
  int Ended() const;

 private:
  pid_t pid_;
  bool self_;
  std::map<long, Switches> start_;  // by thread id; for this process, one entry
};

// Samples a process every `period` on its own thread and keeps the highest figures.
class PeakSampler {
 public:
  PeakSampler(pid_t pid, std::chrono::milliseconds period);
  ~PeakSampler();
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  ProcessStats Peak() const;

 private:
  void run();
  pid_t pid_;
  std::chrono::milliseconds period_;
  mutable std::mutex mu_;
  ProcessStats peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kyt::bench
