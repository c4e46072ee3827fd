/*
 * Measures a process through /proc: memory, threads, open files, CPU time and context switches;
 * the calling process's own switches come from getrusage instead. The plain functions take one
 * reading and keep nothing. SwitchCount holds the reading from its construction and subtracts it
 * from a later one, while PeakSampler repeats ReadStats on its own thread and keeps the highest
 * figures under a mutex.
 */
#include "tools/host/bench/proc_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kyt::bench {

namespace {

// Reads "Name:   value" into `out` when `line` is that field; true when it was.
bool StatusField(const std::string& line, const char* name, long& out) {
  // Only a match at position 0 counts, so "voluntary_ctxt_switches:" does not also take the
  // "nonvoluntary_ctxt_switches:" line.
  if (line.rfind(name, 0) != 0) return false;
  out = std::atol(line.c_str() + std::char_traits<char>::length(name));
  return true;
}

}  // namespace

ProcessStats ReadStats(pid_t pid) {
  ProcessStats s;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream in(dir + "/status");
  for (std::string line; std::getline(in, line);) {
    StatusField(line, "VmRSS:", s.rss_kib) || StatusField(line, "VmHWM:", s.hwm_kib) ||
        StatusField(line, "Threads:", s.threads);
  }
  if (DIR* d = opendir((dir + "/fd").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++s.open_files;
    }
    closedir(d);
  }
  return s;
}

std::chrono::microseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: the fields start after its last ')'.
  auto end = line.rfind(')');
  // An empty read, as when the process is gone, ends here with zero.
  if (end == std::string::npos) return {};
  std::istringstream fields(line.substr(end + 1));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0, system = 0;
  if (!(fields >> user >> system)) return {};
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return {};
  // Multiplying before dividing keeps the fraction: 207 ticks at 100 a second give 2070000 us, not
  // 2 whole seconds.
  return std::chrono::microseconds((user + system) * 1000000 / ticks);
}

std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  }
  closedir(d);
  return out;
}

namespace {

std::map<long, Switches> ThreadSwitches(pid_t pid) {
  std::map<long, Switches> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
  for (pid_t tid : ThreadsOf(pid)) {
    std::ifstream in(dir + std::to_string(tid) + "/status");
    Switches s;
    bool seen = false;
    for (std::string line; std::getline(in, line);) {
      if (StatusField(line, "voluntary_ctxt_switches:", s.voluntary) ||
          StatusField(line, "nonvoluntary_ctxt_switches:", s.involuntary)) {
        seen = true;
      }
    }
    // A thread may exit between the listing and the open; it then gets no entry rather than one of
    // zeros.
    if (seen) out[tid] = s;
  }
  return out;
}

std::map<long, Switches> SelfSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // The single key 0 stands for the whole process, ended threads included, so Since can subtract
  // it like a thread's entry.
  return {{0, Switches{u.ru_nvcsw, u.ru_nivcsw}}};
}

}  // namespace

// The choice for start_ reads self_, so self_ must be declared before it in the class.
SwitchCount::SwitchCount(pid_t pid)
    : pid_(pid), self_(pid == getpid()), start_(self_ ? SelfSwitches() : ThreadSwitches(pid)) {}

Switches SwitchCount::Since() const {
  Switches out;
  // A thread at 10 switches then and 25 now adds 15; one that has exited since adds nothing and is
  // counted by Ended.
  for (const auto& [tid, now] : self_ ? SelfSwitches() : ThreadSwitches(pid_)) {
    auto it = start_.find(tid);
    Switches from = it == start_.end() ? Switches{} : it->second;  // a new thread: all of it
    out.voluntary += now.voluntary - from.voluntary;
    out.involuntary += now.involuntary - from.involuntary;
  }
  return out;
}

int SwitchCount::Ended() const {
  if (self_) return 0;
  auto now = ThreadSwitches(pid_);
  int n = 0;
  for (const auto& [tid, _] : start_) n += now.contains(tid) ? 0 : 1;
  return n;
}

// run() starts during construction, so the members it uses must be declared before thread_.
PeakSampler::PeakSampler(pid_t pid, std::chrono::milliseconds period)
    : pid_(pid), period_(period), thread_([this] { run(); }) {}

PeakSampler::~PeakSampler() {
  stop_ = true;
  // The join can last a whole period, as run() checks the flag only between sleeps.
  thread_.join();
}

ProcessStats PeakSampler::Peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void PeakSampler::run() {
  while (!stop_) {
    ProcessStats now = ReadStats(pid_);
    {
      // The /proc reading happens before the lock, so Peak never waits for it. Each maximum stands
      // alone: the figures may stem from different samples.
      std::lock_guard lock(mu_);
      peak_.rss_kib = std::max(peak_.rss_kib, now.rss_kib);
      peak_.hwm_kib = std::max(peak_.hwm_kib, now.hwm_kib);
      peak_.threads = std::max(peak_.threads, now.threads);
      peak_.open_files = std::max(peak_.open_files, now.open_files);
    }
    std::this_thread::sleep_for(period_);
  }
}

}  // namespace kyt::bench
