#include "plugin/start.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include <absl/base/internal/cycleclock.h>
#include <absl/synchronization/mutex.h>
#include <grpc/support/log.h>

#include "crypto/crypto.h"
#include "goplugin/command_line.h"
#include "goplugin/server.h"
#include "goplugin/unix_socket.h"
#include "logger/logger.h"
#include "plugin/grpc_adapter.h"
#include "plugin/memory.h"
#include "plugin/sanitize.h"
#include "plugin/worker_pool.h"
#include "utils/strings.h"

namespace kyt::plugin {

namespace {

constexpr std::chrono::milliseconds kStuckWorkGrace{250};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFullExit = true;
#else
constexpr bool kFullExit = false;
#endif

// Each device connection holds a socket: the soft limit on open files goes up to the hard one.
void RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    logger::Debug().Str("error", std::strerror(errno)).Msg("could not raise the open-files limit");
  }
}

// gRPC's own lines are the platform's: they show only when the operator asks for debug lines.
void ForwardGrpcLog(gpr_log_func_args* args) {
  logger::Debug()
      .Str("file", args->file != nullptr ? args->file : "")
      .Int("line", args->line)
      .Msg(std::string("grpc: ") + (args->message != nullptr ? args->message : ""));
}

void LogStop(goplugin::StopCause cause, int signal) {
  switch (cause) {
    case goplugin::StopCause::kController:
      logger::Info().Msg("the host asked the provider to stop");
      return;
    case goplugin::StopCause::kStreamEnded:
      logger::Error()
          .Int("status", goplugin::kStreamEndedStatus)
          .Msg(
              "the host's broker stream ended (the host closed it or went away): the provider "
              "stops");
      return;
    case goplugin::StopCause::kSignal:
      logger::Warn()
          .Str("signal", signal == SIGTERM  ? "SIGTERM"
                         : signal == SIGHUP ? "SIGHUP"
                                            : std::to_string(signal))
          .Msg("the provider ends on a signal");
      return;
  }
}

// Set by the first line that says the process ends of a fault, so that the abort after it says
// nothing more.
std::atomic<bool> faultSaid{false};

// The line each fatal signal leaves, rendered at start by the process's logger (its format, its
// level: empty when errors are not shown), so that the handler only writes bytes.
struct CrashLine {
  int signal;
  const char* name;
  char text[256];
  std::size_t size;
};
CrashLine crashLines[] = {{SIGABRT, "SIGABRT", {}, 0},
                          {SIGSEGV, "SIGSEGV", {}, 0},
                          {SIGBUS, "SIGBUS", {}, 0},
                          {SIGILL, "SIGILL", {}, 0},
                          {SIGFPE, "SIGFPE", {}, 0}};

class TextSink final : public logger::Writer {
 public:
  Result<size_t> Write(std::string_view bytes) override {
    text.append(bytes);
    return bytes.size();
  }
  std::string text;
};

void PrepareCrashLines() {
  for (CrashLine& line : crashLines) {
    auto sink = std::make_shared<TextSink>();
    logger::EventBuilder(logger::NewConsoleWriter(sink, true), logger::Level::kError)
        .Str("signal", line.name)
        .Msg("the provider ends on a fatal signal");
    line.size = std::min(sink->text.size(), sizeof line.text);
    std::memcpy(line.text, sink->text.data(), line.size);
  }
}

// Safe in a signal handler: a reader that stopped draining holds it a second at most.
void SayCrash(int signal) {
  if (faultSaid.exchange(true)) return;
  for (const CrashLine& line : crashLines) {
    if (line.signal != signal) continue;
    const int fd = logger::LogOutputFd();
    std::size_t done = 0;
    while (done < line.size) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
      ssize_t n = ::write(fd, line.text + done, line.size - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
}

// In place of the runtime's own words, which would go to the standard error that the host's
// stdio stream carries, and be lost with the process.
[[noreturn]] void EndOnTerminate() {
  if (!faultSaid.exchange(true)) {
    auto line = logger::Error();
    if (std::exception_ptr e = std::current_exception()) {
      std::string what = "an exception that is no std::exception";
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        what = x.what();
      } catch (...) {
      }
      CutText(what, kFieldErrorMax);
      line.Str("error", what);
    }
    line.Msg("the provider ends: std::terminate was called");
  }
  std::abort();
}

}  // namespace

int Start(int argc, const char* const* argv, std::shared_ptr<ProviderPlugin> impl,
          std::function<void()> warm_up, std::chrono::milliseconds shutdown_grace) {
  // Before the first log line: a host that closed our standard error makes writes fail, not end
  // the process.
  ::signal(SIGPIPE, SIG_IGN);
  crypto::KeepStateAtExit();
  LimitAllocatorArenas();
  logger::CliCompactLogger(logger::LogOutputWriter());
  auto cl = goplugin::ParseCommandLine(argc, argv);
  if (auto* status = std::get_if<int>(&cl)) return *status;
  logger::ApplyLevelOption(std::get<goplugin::CommandLine>(cl).logLevel);
  // A crash, an abort or a terminate also says in one line why the provider left.
  PrepareCrashLines();
  goplugin::SetCrashNote(SayCrash);
  std::set_terminate(EndOnTerminate);
  RaiseOpenFilesLimit();
  gpr_set_log_function(ForwardGrpcLog);
  // Debian's Abseil keeps its debug checks: every lock of gRPC would record a lock-order graph,
  // a good part of the cost of a call.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);

  // When the work stops for a while, the memory it used goes back to the system.
  auto pool = std::make_shared<WorkerPool>(WorkerPool::kDefaultThreads, WorkerPool::kDefaultIdleEnd,
                                           ReturnFreedMemory);
  ProviderPluginImpl plugin{impl};
  goplugin::ServeConfig config;
  config.shutdownGrace = shutdown_grace;
  config.services =
      [&plugin, pool](
          int, goplugin::Broker& broker) -> Result<std::vector<std::unique_ptr<grpc::Service>>> {
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(plugin.GRPCServer(BrokerOpsOf(broker), pool));
    return services;
  };
  // The framework's own notes are dropped; why serving could not start is the provider's error.
  config.onFailure = [](std::string_view what, const Error& cause) {
    logger::Error().Err(cause).Msg(what);
  };
  // Whatever ends the serving, the log says why the provider leaves.
  config.onStop = [](goplugin::StopCause cause, int signal) { LogStop(cause, signal); };
  // Threads of their own, so that the end does not wait for them (see below).
  auto warm = std::make_shared<WorkerPool>(2);
  auto warming = std::make_shared<std::atomic<int>>(0);
  auto ahead = [&warm, warming](std::function<void()> task) {
    ++*warming;
    auto done = [warming] { --*warming; };
    // A pool that cannot take it leaves the work to the first that needs it.
    if (!warm->Submit([task = std::move(task), done] {
          task();
          done();
        })) {
      done();
    }
  };
  config.afterLine = [&pool, &warm_up, ahead] {
    // Here, so that no call queue starts the pool's starter. A worker waits for the host's first
    // connect, started before the warm-up loads libraries: a thread does not start while the
    // loader maps one (the first connect waited some ms for its thread that way).
    (void)pool->Prepare(1);
    // Abseil measures the processor's clock once, sleeping a few ms for it (longer on a busy
    // machine), the first time a thread queues on one of its locks, and holds that lock's waiters
    // meanwhile; in a short run the first such lock was gRPC's at the exit, which then waited.
    ahead([] { (void)absl::base_internal::CycleClock::Frequency(); });
    if (warm_up) ahead(warm_up);
  };
  config.afterStop = [&impl, &pool, &warm, warming](int status) {
    // Calls the host gave up on may still wait on devices; closing every connection ends those
    // waits. What still runs a moment later is stuck and must not hold up the end: the host kills
    // a plug-in that is not gone two seconds after its shutdown, and the server's grace may have
    // taken one.
    pb::ShutdownReq last;
    (void)impl->Shutdown(last);
    bool calls_ended = pool->Stop(kStuckWorkGrace);
    // A warm-up still loading is not waited for: nobody needs what it loads any more, and it
    // cannot be cut short (a host that failed its first connect at once would wait for it).
    bool warm_ended = *warming == 0 && warm->Stop(kStuckWorkGrace);
    // Nothing is left but taking gRPC down, some ms of joining its threads that the host waits
    // out. Sanitizer builds go the whole way, for the checks they make at the exit.
    if (!calls_ended || !warm_ended || !kFullExit) {
      std::fflush(nullptr);
      std::quick_exit(status);
    }
  };
  config.endsAfterStop = !kFullExit;
  int status = goplugin::Serve(config);
  return status;
}

}  // namespace kyt::plugin
