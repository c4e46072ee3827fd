/*
 * Starts a child with its output on two pipes, waits for it, kills it, and reads lines from a
 * descriptor under a time limit. Spawn hands the process and the read ends to one ChildProcess,
 * whose destructor ends what is left. The stored exit status marks the child as reaped: once it is
 * set, neither Wait nor Kill uses the process id again. ReadLine keeps no state of its own, so a
 * caller passes the same `rest` for each read of one stream.
 */
#include "goplugin/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kyt::goplugin {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<ChildProcess> ChildProcess::Spawn(const std::string& path,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& env) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 puts on its
  // standard output and error do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(Errorf("pipe: {}", std::strerror(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // Taken before the closes, which may change errno.
    std::string cause = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return Fail(Errorf("pipe: {}", cause));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // The child starts with default signal handling whatever the host ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The arrays only borrow the strings' buffers, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The error comes back as the return value, not in errno. `path` is not looked up in PATH.
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  // The write ends are closed here whatever the result: with one still open in this process, a
  // reader would never see the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Fail(Errorf("could not start {}: {}", path, std::strerror(rc)));
  }
  ChildProcess child;
  child.pid_ = pid;
  child.pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  child.out_fd_ = out[0];
  child.err_fd_ = err[0];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), pid_fd_(o.pid_fd_), out_fd_(o.out_fd_), err_fd_(o.err_fd_), status_(o.status_) {
  // Emptied so that the source's destructor neither kills the child nor closes its descriptors.
  o.pid_ = -1;
  o.pid_fd_ = o.out_fd_ = o.err_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    Kill();
    // Bounded, so a child that is slow to die cannot hold up the destructor for good.
    Wait(std::chrono::seconds(5));
  }
  CloseFd(pid_fd_);
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A reaped child cannot be waited for twice, so later calls answer from the stored status.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pid_fd_ >= 0) {
      pollfd p{pid_fd_, POLLIN, 0};
      // Rounded up, so that the last poll does not end a little before the deadline.
      (void)::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

void ChildProcess::Kill() {
  // After reaping, the system may give the id to another process.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

Result<std::string> ReadLine(int fd, std::chrono::milliseconds timeout, std::string& rest,
                             size_t maxLen) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line = std::move(rest);
  rest.clear();
  for (;;) {
    // Searched before any read: with "a\nb" buffered, "a" is returned even at a zero timeout and
    // "b" goes to `rest`.
    if (size_t nl = line.find('\n'); nl != std::string::npos) {
      rest = line.substr(nl + 1);
      line.resize(nl);
      return line;
    }
    // Checked between reads, so a line completed by the last read may exceed the limit by up to
    // that read's size.
    if (line.size() > maxLen) return Fail("line too long");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail(TimedOut());
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::strerror(errno));
    // The deadline check at the top of the loop reports the timeout.
    if (n == 0) continue;
    char buf[4096];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return Fail(std::strerror(errno));
    // An unfinished last line is dropped, not returned.
    if (got == 0) return Fail(EndOfStream());
    line.append(buf, static_cast<size_t>(got));
  }
}

}  // namespace kyt::goplugin
