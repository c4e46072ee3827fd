/*
 * Runs a child program with pipes on its three standard streams and gathers what it prints.
 * RunProcess finds the program through FindInPath, spawns it, exchanges data in a poll loop and
 * then waits for the exit. Both loops check the same deadline, and a failure in either one leads
 * to the child being killed and reaped before the error is returned.
 */
#include "vault/keyring/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "vault/env.h"

extern char** environ;

namespace kyt::vault::keyring {

namespace {

// Owns both ends of a pipe. The value -1 marks an end that is not open, so Close may be repeated
// and the destructor closes just what is left on any return path.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void Close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// A write to a pipe whose reader is gone fails with EPIPE instead of raising SIGPIPE.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t n = ::write(fd, data, len);
  // The failed write left SIGPIPE pending in this thread. It is taken off with a zero timeout
  // before the old mask returns, as unblocking would deliver it otherwise.
  if (n < 0 && errno == EPIPE) {
    const timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

}  // namespace

// A name containing a slash is tested as given, without a search. An empty part of PATH means the
// current directory, so "/bin::/usr/bin" tries "/bin", "." and "/usr/bin".
std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const std::string path = Getenv("PATH");
  for (size_t start = 0; start <= path.size();) {
    const size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    // push_back, not `= "."`: GCC 12 reports a false overlap for that assignment here.
    if (dir.empty()) dir.push_back('.');
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // Directories can carry the execute bit too, so the regular-file test is needed beside access.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                 std::chrono::milliseconds limit, size_t max_output) {
  if (argv.empty()) return Fail("no program to run");
  const std::string program = FindInPath(argv[0]);
  if (program.empty()) return Fail(argv[0] + ": not found in PATH");
  Pipe in, out, err;
  // Close-on-exec keeps the original descriptors out of the child, while the copies made by dup2
  // stay open there as 0, 1 and 2.
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 ||
      ::pipe2(err.fd, O_CLOEXEC) != 0) {
    return Fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return Fail(argv[0] + ": " + std::strerror(rc));
  // The child's ends must be closed here: while the parent still held a write end of out or err,
  // reading would never reach end of file.
  in.Close(0);
  out.Close(1);
  err.Close(1);

  ProcessResult result;
  size_t written = 0;
  if (input.empty()) in.Close(1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool failed = false;
  std::string why;
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      failed = true;
      why = argv[0] + ": timed out";
      break;
    }
    // poll skips negative descriptors and leaves their revents at 0, so closed pipes drop out by
    // themselves. After EINTR all revents are still 0, and the loop merely recomputes the time
    // left.
    pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      failed = true;
      why = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (fds[2].revents != 0) {
      const ssize_t n = WriteNoSigpipe(in.fd[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write ends the input but not the run, since a program may finish properly without
      // reading everything.
      if (n <= 0 || written == input.size()) in.Close(1);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Pipe& p = i == 0 ? out : err;
      std::string& sink = i == 0 ? result.out : result.err;
      char buf[4096];
      const ssize_t n = ::read(p.fd[0], buf, sizeof buf);
      // A hang-up also sets revents, so the read that returns 0 is what closes the stream.
      if (n <= 0) {
        p.Close(0);
        continue;
      }
      sink.append(buf, static_cast<size_t>(n));
      // The limit applies to both streams together and is tested after the chunk has been added.
      if (result.out.size() + result.err.size() > max_output) {
        failed = true;
        why = argv[0] + ": too much output";
      }
    }
    if (failed) break;
  }
  // A child that closed its output may still run: it gets the rest of the time limit.
  int status = 0;
  while (!failed) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      failed = true;
      why = argv[0] + ": timed out";
      break;
    }
    ::usleep(2000);
  }
  if (failed) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail(why);
  }
  // Death by a signal is reported the way shells do it: signal 9 gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kyt::vault::keyring
