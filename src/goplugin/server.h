// The plug-in's side of the plug-in protocol: checks the cookie, negotiates the version, listens
// on a Unix socket (with automatic mutual TLS when the host asks for it), prints the handshake
// line and serves health, broker, controller, standard I/O and the plug-in's own services until
// the host shuts it down.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/impl/service_type.h>

#include "goplugin/broker.h"
#include "goplugin/handshake.h"
#include "utils/error.h"

namespace kyt::goplugin {

// Why serving stopped.
enum class StopCause {
  kController,   // the host's controller asked
  kStreamEnded,  // the host's broker stream ended: the host closed its side or went away
  kSignal,       // a hang-up or termination signal
};

// The exit status once the host's broker stream ended without the controller's shutdown.
inline constexpr int kStreamEndedStatus = 3;
// How long after the stream's end the controller's shutdown may still come: hosts end their
// stream first when they close.
inline constexpr std::chrono::milliseconds kControllerAfterStreamWait{1000};

struct ServeConfig {
  HandshakeConfig handshake;
  // Application protocol versions this plug-in can serve; the handshake config's one when empty.
  std::vector<int> versions;
  // Makes the plug-in's own services for the negotiated version; they may keep the broker, which
  // lives until Serve returns. Called once: after the handshake line, or before it under TLS.
  std::function<Result<std::vector<std::unique_ptr<grpc::Service>>>(int version, Broker& broker)>
      services;
  // The longest that running calls get to finish once the host asked to shut down; serving ends
  // as soon as none is left.
  std::chrono::milliseconds shutdownGrace{1000};
  // The framework's own notes (protocol versions it skipped); dropped when unset.
  std::function<void(std::string_view)> note;
  // Told once why serving could not start, before Serve returns 1; unset, nothing is told.
  std::function<void(std::string_view what, const Error& cause)> onFailure;
  // Called once the host has the line and the server takes calls: for work the handshake did not
  // need but the first calls will. It must not block.
  std::function<void()> afterLine;
  // Told once, on the serving thread, as serving begins to stop: why, and for a signal its
  // number (else 0). Under a signal the process then ends by that signal, at once.
  std::function<void(StopCause cause, int signal)> onStop;
  // Called once serving has stopped cleanly (no call left), while the server and the services
  // still stand, with the status Serve is to return; it may end the process with that status,
  // which then skips taking gRPC down.
  std::function<void(int status)> afterStop;
  // Set when afterStop always ends the process: the call queues' threads, idle once no call is
  // left, are then not taken down before it but go with the process.
  bool endsAfterStop = false;
};

// Runs the plug-in until the host's controller shuts it down, or the host ends its broker stream
// (it closed its side or went away), and returns the process's exit status: 0 after the
// controller's shutdown, kStreamEndedStatus after the stream's end; 1 when the cookie is wrong
// (with the notice on standard error and nothing on standard output) or when the listener or the
// handshake could not be set up (the cause goes to `onFailure`), also when the gRPC server cannot
// be built after the line. A hang-up or termination signal while it serves is told to `onStop`,
// then ends the process as the signal does by default. Before the line it starts no thread and no
// gRPC, except under TLS, where gRPC listens itself. From its start the process ignores SIGPIPE,
// so a write to a peer that went away fails instead of ending it, and its socket files go on every
// way out. Meant to be called once per process, from its main thread.
int Serve(const ServeConfig& config);

}  // namespace kyt::goplugin
