// The host's side of the plug-in protocol: launches a plug-in binary, waits a bounded time for
// its handshake line, connects (with automatic mutual TLS when asked), runs the broker and the
// standard-I/O stream, and shuts the plug-in down through its controller.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "goplugin/broker.h"
#include "goplugin/handshake.h"
#include "goplugin/process.h"
#include "goplugin/stdio.kyt.h"
#include "goplugin/tls.h"
#include "goplugin/unix_socket.h"
#include "utils/error.h"

namespace kyt::goplugin {

struct ClientConfig {
  std::string path;
  std::vector<std::string> args;
  HandshakeConfig handshake;
  // Application protocol versions the host speaks; the handshake config's one when empty.
  std::vector<int> versions;
  bool autoMTLS = false;
  // From the start of the process to a connected channel.
  std::chrono::milliseconds startTimeout{10000};
  // Where the host's broker listeners go; passed on to the plug-in for its own listener.
  SocketPlace place;
  bool inheritEnv = true;
  std::vector<std::string> env;  // further "NAME=value" entries for the plug-in
  // Each line the plug-in writes to the standard error it was started with.
  std::function<void(std::string_view)> onStderr;
  // When set, the standard-I/O stream is opened and every chunk is handed here.
  std::function<void(StdioData_Channel, std::string_view)> onStdio;
};

class Client {
 public:
  static Result<std::unique_ptr<Client>> Start(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const HandshakeLine& Handshake() const { return line_; }
  pid_t Pid() const { return child_->Pid(); }
  std::shared_ptr<grpc::Channel> Channel() const { return channel_; }
  Broker& GetBroker() { return *broker_; }
  // Certificates in use, or null without TLS.
  const TlsConfig* Tls() const { return tls_.get(); }

  // Health check of the service "plugin".
  Status Ping(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Closes the broker, asks the controller to shut down and waits up to `grace` for the process
  // to end; kills it after that. Returns the exit status (128 + signal when killed). Idempotent.
  int Kill(std::chrono::milliseconds grace = std::chrono::seconds(2));
  // The exit status once the plug-in ended by itself within `wait`; nullopt while it runs.
  std::optional<int> Exited(std::chrono::milliseconds wait) { return child_->Wait(wait); }
  // True when the last Kill had to use a signal.
  bool Forced() const { return forced_; }

 private:
  Client() = default;
  void StartReaders();
  void StartStdio();
  void CancelStdio();

  ClientConfig config_;
  std::optional<ChildProcess> child_;
  HandshakeLine line_;
  std::shared_ptr<TlsConfig> tls_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Broker> broker_;
  std::atomic<bool> stopping_{false};
  std::thread stderr_thread_, stdout_thread_, stdio_thread_;
  std::mutex stdio_mu_;
  grpc::ClientContext* stdio_ctx_ = nullptr;  // while the stdio thread's call runs
  std::optional<int> exit_;
  bool forced_ = false;
};

}  // namespace kyt::goplugin
