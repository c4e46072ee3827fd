// Runs a real process and reads what its standard error carries.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/testing/child_reports.h"

extern char** environ;

namespace {

// A status of -1 means that the probe did not start or had to be killed at the deadline; no
// expected status matches it.
struct ProbeRun {
  int status = -1;
  std::string err;
};

// stdout goes to a pipe, or to a pseudo-terminal when `tty`.
ProbeRun Probe(std::vector<std::string> args, std::vector<std::string> env, bool tty) {
  ProbeRun r;
  int errp[2];
  if (pipe(errp) != 0) return r;
  int out_master = -1, out_slave = -1, outp[2] = {-1, -1};
  if (tty) {
    out_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (out_master < 0 || grantpt(out_master) != 0 || unlockpt(out_master) != 0) return r;
    out_slave = open(ptsname(out_master), O_RDWR | O_NOCTTY);
    if (out_slave < 0) return r;
  } else if (pipe(outp) != 0) {
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, tty ? out_slave : outp[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, errp[1], STDERR_FILENO);

  args.insert(args.begin(), PROBE_PATH);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change before posix_spawn has
  // run.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets the case's own variables plus what this helper adds, not the environment of the
  // test run, so a CI or NO_COLOR set outside is not passed on from here.
  env = kyt::testing::WithChildReports(std::move(env));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, PROBE_PATH, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copy of the write end, or the read loop would never see the end of
  // the stream.
  close(errp[1]);
  if (tty)
    close(out_slave);
  else
    close(outp[1]);
  if (rc != 0) return r;

  // One deadline of 20 seconds covers both reading the output and waiting for the exit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{errp[0], POLLIN, 0};
    // Waits 100 ms at most, so that a silent child cannot keep the loop from checking the
    // deadline.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(errp[0], buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  close(errp[0]);
  for (;;) {
    int st = 0;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      // An ordinary exit gives its own code; death by signal gives 128 plus the number, so SIGKILL
      // (9) would be 137.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie stays behind; status keeps its -1.
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (tty)
    close(out_master);
  else
    close(outp[0]);
  return r;
}

TEST(LogOutput, StartStderrAndColourProfile) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool tty;
    std::string want;
  };
  // Standard error is a pipe in every case and only standard output varies, so the colours follow
  // standard output and the environment. The probe points both streams at /dev/null before it
  // logs, so text arriving here shows that the writer still reaches the original standard error.
  const Case cases[] = {
      {"pipe: plain", {"TERM=xterm-256color"}, false, "! after replace k=v\n"},
      {"pipe, forced: 16 colours",
       {"TERM=xterm-256color", "CLICOLOR_FORCE=1"},
       false,
       "\x1b[96m!\x1b[0m after replace \x1b[96mk=\x1b[0mv\n"},
      {"pipe, forced but NO_COLOR",
       {"CLICOLOR_FORCE=1", "NO_COLOR=1"},
       false,
       "! after replace k=v\n"},
      {"terminal: 256 colours",
       {"TERM=xterm-256color"},
       true,
       "\x1b[38;5;75m!\x1b[0m after replace \x1b[38;5;75mk=\x1b[0mv\n"},
      {"terminal under CI: plain", {"TERM=xterm-256color", "CI=1"}, true, "! after replace k=v\n"},
  };
  for (const auto& c : cases) {
    ProbeRun r = Probe({"replace"}, c.env, c.tty);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, c.want) << c.what;
  }
}

// The probe would return 0 after the call, so status 1 shows that Msg itself ended the process,
// after writing the line.
TEST(LogOutput, FatalEndsWithStatusOne) {
  ProbeRun r = Probe({"fatal"}, {}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FTL bye k=v\n");
}

TEST(LogOutput, LevelOption) {
  struct Case {
    std::string level;
    std::string want;
  };
  const Case cases[] = {
      {"warn", "! warn\n"},
      {"DEBUG", "DBG Log level set to debug\n\u2192 info\n! warn\n"},
      {"verbose",
       "! Failed parsing log level: verbose\nDBG Log level set to \n\u2192 info\n! warn\n"},
      {"", ""},
      {"disabled", ""},
  };
  for (const auto& c : cases) {
    ProbeRun r = Probe({"level", c.level}, {}, false);
    EXPECT_EQ(r.status, 0) << c.level;
    EXPECT_EQ(r.err, c.want) << "'" << c.level << "'";
  }
}

}  // namespace
