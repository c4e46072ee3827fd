// What a process holds, read from /proc: memory, threads and open files, once or sampled.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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
