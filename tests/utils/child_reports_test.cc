// A child's sanitizer report fails the test that started it.
#include "utils/testing/child_reports.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

extern char** environ;

namespace kyt::testing {
namespace {

// Runs the shell `script` with `env` (null: this process's) and waits a bounded time for it.
void RunShell(const std::string& script, std::vector<std::string>* env) {
  std::vector<std::string> args = {"/bin/sh", "-c", script};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (env != nullptr) {
    for (auto& e : *env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(),
                        env != nullptr ? envp.data() : environ),
            0);
  int status = -1;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       waitpid(pid, &status, WNOHANG) == 0;) {
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each sanitizer's options name the file prefix; the child writes its report as the sanitizer
// does, to <prefix>.<pid>, whether it inherited the environment or was given one of its own.
TEST(ChildReports, EachSanitizersReportFailsTheTest) {
  struct Case {
    std::string what, options, report;
    bool own_env;
  } cases[] = {
      {"address, inherited", "ASAN_OPTIONS", "ERROR: AddressSanitizer: heap-use-after-free", false},
      {"thread, own environment", "TSAN_OPTIONS", "WARNING: ThreadSanitizer: data race", true},
      {"undefined, own environment", "UBSAN_OPTIONS", "runtime error: signed integer overflow",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script =
        "p=${" + c.options + "##*log_path=}; p=${p%%:*}; echo '" + c.report + "' > \"$p.$$\"";
    std::vector<std::string> env = WithChildReports({"PATH=/usr/bin:/bin"});
    RunShell(script, c.own_env ? &env : nullptr);
    EXPECT_NONFATAL_FAILURE(ExpectNoChildReports(), c.report);
    ExpectNoChildReports();  // taken once
  }
}

// AddressSanitizer's note about the fibers' switches reports nothing, and a child's file is read
// again from where the last look stopped: what the child writes after the note still fails.
TEST(ChildReports, TheFibersNoteAloneFailsNothing) {
  const std::string note =
      "==42==WARNING: ASan doesn't fully support makecontext/swapcontext functions and may "
      "produce false positives in some cases!";
  const std::string into = "p=${ASAN_OPTIONS##*log_path=}; p=${p%%:*}; ";
  RunShell(into + "echo \"" + note + "\" > \"$p.42\"", nullptr);
  ExpectNoChildReports();
  RunShell(into + "echo '==42==ERROR: AddressSanitizer: stack-use-after-return' >> \"$p.42\"",
           nullptr);
  EXPECT_NONFATAL_FAILURE(ExpectNoChildReports(), "stack-use-after-return");
  ExpectNoChildReports();
}

}  // namespace
}  // namespace kyt::testing
