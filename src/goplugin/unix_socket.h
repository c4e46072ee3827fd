// Unix-socket listeners and dials of the plug-in protocol. A listener is readable and writable by
// its owner only, or also by one named group: nothing else on the machine may call the plug-in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/server.h>

#include "goplugin/queued_server.h"
#include "goplugin/tls.h"
#include "utils/error.h"

namespace kyt::goplugin {

// Where listeners go: a directory (empty: $TMPDIR, else /tmp) and an optional group.
struct SocketPlace {
  std::string dir;
  std::optional<gid_t> group;
};

// Reads PLUGIN_UNIX_SOCKET_DIR and PLUGIN_UNIX_SOCKET_GROUP; a group that names no group fails.
Result<SocketPlace> SocketPlaceFromEnv();

// A group by name, else by number.
Result<gid_t> LookupGroup(std::string_view nameOrId);

// A path that no file had a moment ago, "plugin" and random characters, in the place's directory.
Result<std::string> FreshSocketPath(const SocketPlace& place);

// Removes the socket files that listeners of this process still hold. Safe in a signal handler.
void RemoveOwnedSocketFiles();
// Makes every way out of the process remove those files: a normal exit, quick_exit, and the
// signals that end a process by default (hang-up, termination, abort, and the crashes: bad memory
// access, bus error, illegal instruction, arithmetic fault, unless another handler has them, as a
// sanitizer does). Idempotent.
void RemoveSocketFilesAtExit();
// Offers a hang-up or termination to `taker` first (safe in a signal handler, like it must be):
// when it returns true it took the signal, and ending the process is its to do.
void SetEndSignalTaker(bool (*taker)(int sig));
// Tells `note` (safe in a signal handler, like it must be) of an abort or crash before the process
// ends by it.
void SetCrashNote(void (*note)(int sig));

// A socket of our own listening at a fresh path in `place`, with the same mode, group and removal
// as UnixServer's, so that its path can be announced before any gRPC server exists: connections
// made meanwhile wait in its backlog. The socket does not block; closing it removes the file.
class UnixListener {
 public:
  static Result<std::unique_ptr<UnixListener>> Open(const SocketPlace& place);
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  // Stops listening and removes the socket file; connections already accepted stay open.
  void Close();

 private:
  UnixListener() = default;
  std::string path_;
  int fd_ = -1;
  int file_slot_ = -1;
};

// A gRPC server listening on a fresh socket in `place`, mode 0600 (0660 for a group) from the
// moment it exists; the socket file is removed by Stop, or when the process ends.
class UnixServer {
 public:
  static Result<std::unique_ptr<UnixServer>> Start(const SocketPlace& place,
                                                   std::shared_ptr<grpc::ServerCredentials> creds,
                                                   const std::vector<grpc::Service*>& services);
  ~UnixServer();
  UnixServer(const UnixServer&) = delete;
  UnixServer& operator=(const UnixServer&) = delete;

  const std::string& Path() const { return path_; }
  grpc::Server* Server() { return server_->Server(); }
  // Stops accepting, gives running calls until `grace` to finish, then cancels them and waits.
  // False when the call queue did not drain (see QueuedServer::Stop): the services must then
  // stay. Without `drain`, see QueuedServer::Stop; the queues are then drained when this goes.
  bool Stop(std::chrono::milliseconds grace, bool drain = true);

 private:
  UnixServer() = default;
  std::string path_;
  std::unique_ptr<QueuedServer> server_;
  int file_slot_ = -1;  // in the table of files to remove at exit
  bool stopped_ = false;
  bool clean_ = true;
};

// A channel to a socket path (network "unix") or a loopback "host:port" (network "tcp").
Result<std::shared_ptr<grpc::Channel>> DialPeer(std::string_view network, std::string_view address,
                                                const TlsConfig* tls);

// Waits until the channel is connected or `timeout` passed.
Status WaitConnected(grpc::Channel& channel, std::chrono::milliseconds timeout);

}  // namespace kyt::goplugin
