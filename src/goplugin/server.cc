#include "goplugin/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "goplugin/accepting_server.h"
#include "goplugin/controller.kyt.h"
#include "goplugin/health.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/stdio.h"
#include "goplugin/tls.h"
#include "goplugin/unix_socket.h"
#include "utils/strings.h"

namespace kyt::goplugin {
namespace {

bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Raised by the controller, the broker or a signal handler; the serving thread does the stopping,
// never the one that raised it. Static, never freed: a handler may still be raising while Serve
// returns.
class StopSignal {
 public:
  static constexpr int kController = 1, kStreamEnded = 2, kSignal = 4, kAny = 7;

  static StopSignal& Get() {
    static StopSignal* s = new StopSignal();
    return *s;
  }
  // Safe in a signal handler. `sig` is kept for the first signal raised.
  void Raise(int cause, int sig = 0) {
    if (cause == kSignal) {
      int none = 0;
      signal_.compare_exchange_strong(none, sig);
    }
    state_.fetch_or(cause);
    std::uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }
  // True once one of `causes` was raised, waiting up to `d` for it.
  bool WaitFor(std::chrono::milliseconds d, int causes = kAny) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
      if ((state_.load() & causes) != 0) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};  // without the eventfd, poll only sleeps
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) > 0) {
        std::uint64_t n;
        (void)!::read(fd_, &n, sizeof n);
      }
    }
  }
  // A signal before the host's request, the host's request before the stream's end.
  StopCause Cause() const {
    int s = state_.load();
    if ((s & kSignal) != 0) return StopCause::kSignal;
    if ((s & kController) != 0) return StopCause::kController;
    return StopCause::kStreamEnded;
  }
  int Signal() const { return signal_.load(); }

 private:
  StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  int fd_;
  std::atomic<int> state_{0};
  std::atomic<int> signal_{0};
};

// While the serving loop waits, a hang-up or termination is its to tell and act on.
std::atomic<bool> takingSignals{false};
bool TakeEndSignal(int sig) {
  if (!takingSignals.load()) return false;
  StopSignal::Get().Raise(StopSignal::kSignal, sig);
  return true;
}

// The signal's default course, once it has been told: the process ends by it, files removed.
[[noreturn]] void EndBySignal(int sig) {
  RemoveOwnedSocketFiles();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  std::_Exit(128 + sig);
}

void AddHealth(MethodTable& table) {
  table.AddAsyncUnary<HealthCheckRequest, HealthCheckResponse>(
      kHealthCheckPath, [](HealthCheckRequest& req, UnaryAnswer<HealthCheckResponse> answer) {
        // The empty name stands for the server as a whole.
        if (req.Service != kHealthServiceName && !req.Service.empty()) {
          answer.Finish(grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service"));
          return;
        }
        HealthCheckResponse res;
        res.Status = HealthCheckResponse_ServingStatus::SERVING;
        answer.Finish(grpc::Status::OK, std::move(res));
      });
}

}  // namespace

int Serve(const ServeConfig& config) {
  KeepOpenSslStateUntilExit();
  if (!CookieMatches(config.handshake, std::getenv(config.handshake.cookieKey.c_str()))) {
    WriteAll(STDERR_FILENO, kNotLaunchedByHostNotice);
    return 1;
  }

  std::vector<int> offered = config.versions;
  if (offered.empty()) offered.push_back(config.handshake.protocolVersion);
  // A host that went away shows as failed writes, never as a signal that ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  RemoveSocketFilesAtExit();

  std::string skipped;
  const char* hostVersions = std::getenv("PLUGIN_PROTOCOL_VERSIONS");
  int version = NegotiateVersion(offered, hostVersions ? hostVersions : "", &skipped);
  if (!skipped.empty() && config.note) {
    config.note("skipped invalid plugin protocol versions: " + skipped);
  }

  StopSignal& stop = StopSignal::Get();
  // From here a hang-up or termination raises the stop, told and obeyed by the serving loop, or
  // by the failure that comes first.
  takingSignals = true;
  SetEndSignalTaker(TakeEndSignal);
  auto obeySignal = [&config, &stop] {
    takingSignals = false;
    if (stop.Cause() != StopCause::kSignal) return;
    if (config.onStop) config.onStop(StopCause::kSignal, stop.Signal());
    EndBySignal(stop.Signal());
  };
  auto fail = [&config, &obeySignal](std::string_view what, const Error& e) {
    obeySignal();
    if (config.onFailure) config.onFailure(what, e);
    return 1;
  };

  // Before anything listens: without pipes there is nothing to hand the host after the handshake.
  StdioForwarder stdio;
  if (auto st = stdio.Prepare(); !st) {
    obeySignal();
    WriteAll(STDERR_FILENO, "Error preparing plugin: " + st.error().Message() + "\n");
    return 1;
  }

  auto place = SocketPlaceFromEnv();
  if (!place) return fail("plugin init error", place.error());

  std::shared_ptr<TlsConfig> tls;
  HandshakeLine line;
  line.appVersion = version;
  if (const char* clientCert = std::getenv("PLUGIN_CLIENT_CERT"); clientCert && *clientCert) {
    if (auto st = CheckCertificatePem(clientCert); !st) {
      return fail("client cert provided but failed to parse", st.error());
    }
    auto cert = GenerateCertificate();
    if (!cert) return fail("failed to generate server certificate", cert.error());
    tls = std::make_shared<TlsConfig>();
    tls->own = std::move(*cert);
    tls->peerPem = clientCert;
    line.serverCert = EncodeBase64Unpadded(tls->own.der);
  }

  // Must outlive the server: its services and the broker that plug-in services keep.
  Broker broker(tls, *place);
  // A host that closed its broker stream, or went away, sends no more calls.
  broker.OnStreamEnded([&stop] { stop.Raise(StopSignal::kStreamEnded); });
  MethodTable frameworkServices;
  AddHealth(frameworkServices);
  frameworkServices.AddAsyncUnary<Empty, Empty>(kShutdownPath,
                                                [&stop](Empty&, UnaryAnswer<Empty> answer) {
                                                  stop.Raise(StopSignal::kController);
                                                  answer.Finish(grpc::Status::OK);
                                                });
  std::vector<std::unique_ptr<grpc::Service>> own;
  auto services = [&]() -> Result<std::vector<grpc::Service*>> {
    if (config.services) {
      KYT_ASSIGN_OR_RETURN(own, config.services(version, broker));
    }
    std::vector<grpc::Service*> all = {&frameworkServices, broker.StreamService(), stdio.Service()};
    for (auto& s : own) all.push_back(s.get());
    return all;
  };

  // Plain: the socket is ours and gRPC comes after the line, so the host waits for nothing the
  // handshake does not need. Under TLS gRPC must listen itself, and is built first.
  std::unique_ptr<UnixListener> listener;
  std::unique_ptr<UnixServer> tlsServer;
  std::unique_ptr<AcceptingServer> plainServer;
  if (tls) {
    auto all = services();
    if (!all) return fail("protocol init", all.error());
    auto server = UnixServer::Start(*place, ServerCredentials(tls.get()), *all);
    if (!server) return fail("plugin init error", server.error());
    tlsServer = std::move(*server);
    line.address = tlsServer->Path();
  } else {
    auto opened = UnixListener::Open(*place);
    if (!opened) return fail("plugin init error", opened.error());
    listener = std::move(*opened);
    line.address = listener->Path();
  }
  line.network = "unix";
  // False when a call queue's thread did not end: it may still run on the services.
  auto stopServer = [&](std::chrono::milliseconds grace, bool drain) {
    broker.Close();
    bool clean = true;
    if (tlsServer) clean = tlsServer->Stop(grace, drain);
    if (plainServer) clean = plainServer->Stop(grace, drain);
    return clean;
  };

  // What a call writes goes to the host's stream: the streams are redirected before the first
  // call can be served, which under TLS is as soon as the host has the line.
  auto redirect = [&]() -> bool {
    if (auto st = stdio.Redirect(); !st) {
      stopServer(std::chrono::milliseconds(0), true);
      fail("Error preparing plugin", st.error());
      return false;
    }
    return true;
  };
  if (tls && !redirect()) return 1;
  // Multiplexing over the main connection is not served, so it is never announced.
  std::string text = FormatHandshake(line);
  std::fflush(stdout);
  if (!WriteAll(tls ? stdio.OwnStdout() : STDOUT_FILENO, text)) {
    Error cause = Error::New(std::strerror(errno));
    stdio.Restore();
    stopServer(std::chrono::milliseconds(0), true);
    return fail("could not write the handshake line", cause);
  }
  // The host's console may send interrupts to the whole process group; only the host ends us.
  ::signal(SIGINT, SIG_IGN);
  if (listener) {
    auto all = services();
    if (!all) return fail("protocol init", all.error());
    if (!redirect()) return 1;
    auto server = AcceptingServer::Start(std::move(listener), *all);
    if (!server) {
      // Before the streams go to the host: the failure must still reach our standard error.
      stdio.Restore();
      return fail("plugin init error", server.error());
    }
    plainServer = std::move(*server);
  }
  stdio.KeepRedirected();
  if (config.afterLine) config.afterLine();
  while (!stop.WaitFor(std::chrono::seconds(1))) {
  }
  // A host that closes ends its broker stream first and asks the controller a moment later:
  // until then the stream's end may be a host on its way to that, still served meanwhile.
  if (stop.Cause() == StopCause::kStreamEnded) {
    (void)stop.WaitFor(kControllerAfterStreamWait, StopSignal::kController | StopSignal::kSignal);
  }
  obeySignal();
  const StopCause cause = stop.Cause();
  if (config.onStop) config.onStop(cause, 0);
  const int status = cause == StopCause::kStreamEnded ? kStreamEndedStatus : 0;
  // Shut down from here, not from the controller's handler: stopping waits for running calls,
  // the controller's own among them.
  broker.Close();
  stdio.Stop();
  // A queue thread held up in a handler would run on what goes with this frame: the process
  // ends here instead, as the host would end it a moment later.
  if (!stopServer(config.shutdownGrace, !config.endsAfterStop)) std::quick_exit(status);
  if (config.afterStop) config.afterStop(status);
  return status;
}

}  // namespace kyt::goplugin
