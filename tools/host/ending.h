// How kyt-host ends: its output written and closed with every failure told, and an interrupt that
// stops the provider and clears the progress line before the process ends as the signal ends it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace kyt::host {

// Writes all of `text` to standard output. When the reader of a pipe is gone the process ends as
// SIGPIPE ends it, quietly, as other tools do; any other failure is told in one line on standard
// error ("could not write standard output: ...") and gives false.
bool WriteOutput(std::string_view text);

// Flushes and closes standard output at the end of a run (what went through stdio or std::cout
// included): `status`, or 1 after a failure told as WriteOutput tells it.
int CloseOutput(int status);

// SIGINT and SIGTERM, watched on a thread of its own: on either, `on_interrupt` runs (it clears
// the progress line), the provider named by SetProvider is stopped (SIGTERM, then SIGKILL if it
// has not ended within `grace`), and the process ends as the signal ends it. Make it before any
// other thread: the signals are blocked in the calling thread and so in every thread started
// later (a provider starts with none blocked).
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> on_interrupt,
                          std::chrono::milliseconds grace = std::chrono::seconds(2));
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The provider to stop; 0 once the host stops it itself. An interrupt being handled is
  // finished first, so the host never waits for a process that an interrupt already ended.
  void SetProvider(pid_t pid);
  // An interrupt being handled ends the process: waits for that, so that nothing it caused (the
  // provider's calls failing as it stops) is reported. Returns at once when there is none.
  void WaitOutInterrupt();

 private:
  void watch();
  void stopProvider();  // under mu_

  const std::function<void()> on_interrupt_;
  const std::chrono::milliseconds grace_;
  std::mutex mu_;
  pid_t provider_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace kyt::host
