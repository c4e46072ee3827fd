#include "tools/host/ending.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "goplugin/unix_socket.h"

namespace kyt::host {

namespace {

// Set once a failure of standard output was told, so that it is told once.
bool told = false;

// Ends the process as `sig` would, with its default action.
[[noreturn]] void DieOf(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of these signals ends the process
}

bool Tell(int error) {
  if (error == EPIPE) DieOf(SIGPIPE);  // nobody reads any more: end as `cat | head` does
  if (!told) std::cerr << "could not write standard output: " << std::strerror(error) << "\n";
  told = true;
  return false;
}

// Whether the process has ended (it is then a zombie, still to be reaped by its parent).
bool Ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;  // already reaped: no such child
  }
  return info.si_pid != 0;
}

bool EndedWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

bool WriteOutput(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Tell(n < 0 ? errno : EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int CloseOutput(int status) {
  errno = 0;
  std::cout.flush();
  bool failed = !std::cout || std::ferror(stdout) != 0;
  if (std::fflush(stdout) != 0) failed = true;
  int error = errno;
  // A standard output closed from the start that nothing was written to is no failure.
  if (std::fclose(stdout) != 0 && errno != EBADF) {
    failed = true;
    error = errno;
  }
  if (!failed) return status;
  Tell(error != 0 ? error : EIO);
  return 1;
}

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt, std::chrono::milliseconds grace)
    : on_interrupt_(std::move(on_interrupt)), grace_(grace) {
  sigset_t set = Interrupts();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  done_ = true;
  thread_.join();
}

void InterruptWatch::SetProvider(pid_t pid) {
  std::lock_guard lock(mu_);
  provider_ = pid;
}

void InterruptWatch::WaitOutInterrupt() { std::lock_guard lock(mu_); }

void InterruptWatch::stopProvider() {
  if (provider_ == 0) return;
  ::kill(provider_, SIGTERM);
  if (EndedWithin(provider_, grace_)) return;
  ::kill(provider_, SIGKILL);
  (void)EndedWithin(provider_, std::chrono::seconds(1));
}

void InterruptWatch::watch() {
  const sigset_t set = Interrupts();
  // Looked at this often for the end of the watch.
  const timespec tick{0, 100'000'000};
  while (!done_) {
    const int sig = ::sigtimedwait(&set, nullptr, &tick);
    if (sig < 0) continue;  // the tick passed, or EINTR
    // Held to the end: the host cannot start stopping the provider itself meanwhile.
    mu_.lock();
    if (on_interrupt_) on_interrupt_();
    stopProvider();
    goplugin::RemoveOwnedSocketFiles();
    DieOf(sig);
  }
}

}  // namespace kyt::host
