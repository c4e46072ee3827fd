#include "tools/host/bench/proc_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kyt::bench {

ProcessStats ReadStats(pid_t pid) {
  ProcessStats s;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream in(dir + "/status");
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* name, long& out) {
      if (line.rfind(name, 0) == 0)
        out = std::atol(line.c_str() + std::char_traits<char>::length(name));
    };
    value("VmRSS:", s.rss_kib);
    value("VmHWM:", s.hwm_kib);
    value("Threads:", s.threads);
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
  if (end == std::string::npos) return {};
  std::istringstream fields(line.substr(end + 1));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0, system = 0;
  if (!(fields >> user >> system)) return {};
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return {};
  return std::chrono::microseconds((user + system) * 1000000 / ticks);
}

PeakSampler::PeakSampler(pid_t pid, std::chrono::milliseconds period)
    : pid_(pid), period_(period), thread_([this] { run(); }) {}

PeakSampler::~PeakSampler() {
  stop_ = true;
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
