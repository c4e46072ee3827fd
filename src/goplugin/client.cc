#include "goplugin/client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "goplugin/controller.kyt.h"
#include "goplugin/health.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/service.h"
#include "utils/strings.h"

extern char** environ;

namespace kyt::goplugin {
namespace {

std::vector<std::string> ChildEnv(const ClientConfig& c, const std::vector<int>& versions,
                                  const TlsConfig* tls) {
  std::vector<std::string> own;
  own.push_back(c.handshake.cookieKey + "=" + c.handshake.cookieValue);
  std::string list;
  // Appended: GCC 12 at -O3 takes "text" + temporary for an overlapping copy.
  for (int v : versions) {
    if (!list.empty()) list += ',';
    list += std::to_string(v);
  }
  own.push_back("PLUGIN_PROTOCOL_VERSIONS=" + list);
  if (tls != nullptr) own.push_back("PLUGIN_CLIENT_CERT=" + tls->own.certPem);
  if (!c.place.dir.empty()) own.push_back("PLUGIN_UNIX_SOCKET_DIR=" + c.place.dir);
  if (c.place.group) own.push_back("PLUGIN_UNIX_SOCKET_GROUP=" + std::to_string(*c.place.group));

  // Settings of our own take the place of inherited ones of the same name.
  auto ours = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    auto same = [&](const std::string& e) {
      return std::string_view(e).substr(0, e.find('=')) == name;
    };
    return std::any_of(own.begin(), own.end(), same) ||
           std::any_of(c.env.begin(), c.env.end(), same) || name == "PLUGIN_CLIENT_CERT" ||
           name == "PLUGIN_MULTIPLEX_GRPC" || name == "PLUGIN_UNIX_SOCKET_DIR" ||
           name == "PLUGIN_UNIX_SOCKET_GROUP";
  };
  std::vector<std::string> env;
  if (c.inheritEnv) {
    for (char** e = environ; e && *e; ++e) {
      if (!ours(*e)) env.emplace_back(*e);
    }
  }
  env.insert(env.end(), c.env.begin(), c.env.end());
  env.insert(env.end(), own.begin(), own.end());
  return env;
}

// Lines of a pipe to `sink` until end of stream or `stop`; bounded polls keep joins short.
void PumpLines(int fd, const std::atomic<bool>& stop,
               const std::function<void(std::string_view)>& sink, std::string pending) {
  char buf[4096];
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      if (sink) sink(std::string_view(pending).substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (stop.load()) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    pending.append(buf, static_cast<size_t>(got));
  }
  if (!pending.empty() && sink) sink(pending);
}

}  // namespace

Result<std::unique_ptr<Client>> Client::Start(ClientConfig config) {
  KeepOpenSslStateUntilExit();
  std::unique_ptr<Client> c(new Client());
  c->config_ = std::move(config);
  const ClientConfig& cfg = c->config_;
  const auto deadline = std::chrono::steady_clock::now() + cfg.startTimeout;
  std::vector<int> versions = cfg.versions;
  if (versions.empty()) versions.push_back(cfg.handshake.protocolVersion);

  if (cfg.autoMTLS) {
    auto cert = GenerateCertificate();
    if (!cert) return Fail(Error::Wrap(cert.error(), "failed to generate client certificate"));
    c->tls_ = std::make_shared<TlsConfig>();
    c->tls_->own = std::move(*cert);
  }

  KYT_ASSIGN_OR_RETURN(
      ChildProcess child,
      ChildProcess::Spawn(cfg.path, cfg.args, ChildEnv(cfg, versions, c->tls_.get())));
  c->child_.emplace(std::move(child));

  // Standard error is read from the start, so a plug-in that fails early is heard.
  int errFd = std::exchange(c->child_->StderrFd(), -1);
  c->stderr_thread_ = std::thread([fd = errFd, c = c.get()] {
    PumpLines(fd, c->stopping_, c->config_.onStderr, {});
    ::close(fd);
  });

  std::string rest;
  auto text = ReadLine(c->child_->StdoutFd(), cfg.startTimeout, rest);
  if (!text) {
    if (text.error().Is(EndOfStream())) {
      auto status = c->child_->Wait(std::chrono::milliseconds(500));
      return Fail(Errorf("plugin exited before we could connect{}",
                         status ? fmt::format(" (exit status {})", *status) : std::string()));
    }
    if (text.error().Is(TimedOut())) return Fail("timeout while waiting for plugin to start");
    return Fail(Error::Wrap(text.error(), "could not read the plugin's handshake"));
  }
  // Whatever the plug-in prints on that stream later is read and dropped, so it never blocks.
  int outFd = std::exchange(c->child_->StdoutFd(), -1);
  c->stdout_thread_ = std::thread([fd = outFd, c = c.get(), rest] {
    PumpLines(fd, c->stopping_, nullptr, rest);
    ::close(fd);
  });

  KYT_ASSIGN_OR_RETURN(c->line_, ParseHandshake(*text));
  const HandshakeLine& l = c->line_;
  if (l.coreVersion != kCoreProtocolVersion) {
    return Fail(
        Errorf("incompatible core API version with plugin: plugin version {}, core version {}",
               l.coreVersion, kCoreProtocolVersion));
  }
  if (std::find(versions.begin(), versions.end(), l.appVersion) == versions.end()) {
    return Fail(Errorf("incompatible API version with plugin: plugin version {}", l.appVersion));
  }
  if (l.protocol != kProtocolGrpc) {
    return Fail(Errorf("unsupported plugin protocol \"{}\"", l.protocol));
  }
  if (l.multiplexed)
    return Fail("plugin announced multiplexed gRPC, which the host did not ask for");
  if (c->tls_) {
    if (l.serverCert.empty()) return Fail("plugin announced no certificate for mutual TLS");
    auto der = DecodeBase64Unpadded(l.serverCert);
    if (!der) return Fail(Error::Wrap(der.error(), "error parsing server cert"));
    auto pem = CertificateDerToPem(*der);
    if (!pem) return Fail(Error::Wrap(pem.error(), "error parsing server cert"));
    c->tls_->peerPem = std::move(*pem);
  } else if (!l.serverCert.empty()) {
    return Fail("plugin announced a certificate although the host did not ask for TLS");
  }

  KYT_ASSIGN_OR_RETURN(c->channel_, DialPeer(l.network, l.address, c->tls_.get()));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (auto st = WaitConnected(*c->channel_, std::max(left, std::chrono::milliseconds(1))); !st) {
    return Fail(Error::Wrap(st.error(), "could not connect to the plugin at " + l.address));
  }
  c->broker_ = std::make_unique<Broker>(c->tls_, cfg.place);
  c->broker_->RunClientStream(c->channel_);
  if (cfg.onStdio) c->StartStdio();
  return c;
}

void Client::StartStdio() {
  // The thread owns the context and a reference to the channel: a context keeps its channel
  // alive, and the plug-in's server finishes stopping only once our connection is gone.
  stdio_thread_ = std::thread([this, channel = channel_] {
    grpc::ClientContext ctx;
    {
      std::lock_guard lock(stdio_mu_);
      if (stopping_) return;
      stdio_ctx_ = &ctx;
    }
    Empty req;
    auto reader = CallServerStream<Empty, StdioData>(channel.get(), kStdioStreamPath, &ctx, req);
    StdioData chunk;
    while (reader->Read(&chunk)) {
      config_.onStdio(chunk.Channel, chunk.Data);
      chunk.Reset();
    }
    {
      std::lock_guard lock(stdio_mu_);
      stdio_ctx_ = nullptr;
    }
    reader->Finish();
  });
}

Status Client::Ping(std::chrono::milliseconds timeout) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  HealthCheckRequest req;
  req.Service = std::string(kHealthServiceName);
  HealthCheckResponse res;
  grpc::Status st = CallUnary(channel_.get(), kHealthCheckPath, &ctx, req, &res);
  if (!st.ok()) return Fail(Errorf("health check failed: {}", st.error_message()));
  if (res.Status != HealthCheckResponse_ServingStatus::SERVING) {
    return Fail(
        Errorf("plugin is not serving: {}", HealthCheckResponse_ServingStatus_Name(res.Status)));
  }
  return {};
}

void Client::CancelStdio() {
  std::lock_guard lock(stdio_mu_);
  stopping_ = true;
  if (stdio_ctx_) stdio_ctx_->TryCancel();
}

int Client::Kill(std::chrono::milliseconds grace) {
  if (exit_) return *exit_;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The stream ends first, as hosts end it; the plug-in waits only a moment after that for the
  // shutdown request, so the callback servers, whose stop may take its grace each, stop after it.
  if (broker_) broker_->EndStream();
  if (channel_) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + grace);
    Empty req, res;
    // The plug-in may drop the connection while answering; its exit is what counts.
    (void)CallUnary(channel_.get(), kShutdownPath, &ctx, req, &res);
    // Dropped at once: the plug-in's server finishes stopping only when our connection is gone.
    channel_.reset();
  }
  if (broker_) broker_->Close();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  std::optional<int> status = child_->Wait(std::max(left, std::chrono::milliseconds(0)));
  if (!status) {
    forced_ = true;
    child_->Kill();
    status = child_->Wait(std::chrono::seconds(5));
  }
  exit_ = status.value_or(-1);
  CancelStdio();
  for (std::thread* t : {&stdio_thread_, &stdout_thread_, &stderr_thread_}) {
    if (t->joinable()) t->join();
  }
  channel_.reset();
  return *exit_;
}

Client::~Client() {
  if (child_ && !exit_) {
    if (channel_) {
      Kill();
    } else {
      // Never connected: nothing to ask, just end it.
      child_->Kill();
      exit_ = child_->Wait(std::chrono::seconds(5)).value_or(-1);
    }
  }
  if (broker_) broker_->Close();
  CancelStdio();
  for (std::thread* t : {&stdio_thread_, &stdout_thread_, &stderr_thread_}) {
    if (t->joinable()) t->join();
  }
}

}  // namespace kyt::goplugin
