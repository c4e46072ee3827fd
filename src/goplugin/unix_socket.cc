#include "goplugin/unix_socket.h"

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include <grpcpp/create_channel.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>

namespace kyt::goplugin {
namespace {

// umask is process-wide: one listener is created at a time.
std::mutex& UmaskMutex() {
  static std::mutex mu;
  return mu;
}

std::string RandomName() {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device rd;
  std::string s = "plugin";
  for (int i = 0; i < 10; ++i) s += kChars[rd() % (sizeof kChars - 1)];
  return s;
}

constexpr const char* kPathTooLong = "path too long for a Unix socket";

// False when the path does not fit a socket address.
bool SocketAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

Error ListenError(const std::string& path, std::string_view cause) {
  return Errorf("could not listen on unix socket {}: {}", path, cause);
}

// Why binding failed, for the error text: gRPC only reports that it did.
std::string BindCause(const std::string& path) {
  sockaddr_un addr;
  if (!SocketAddress(path, addr)) return kPathTooLong;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  std::string cause = "gRPC could not listen there";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    cause = std::strerror(errno);
  } else {
    ::unlink(path.c_str());
  }
  ::close(fd);
  return cause;
}

// Socket files to remove when the process ends, readable from a signal handler: fixed slots,
// each published by its flag after its path is written.
struct OwnedFile {
  std::atomic<bool> used{false};
  char path[sizeof(sockaddr_un::sun_path)] = {};
};
constexpr int kOwnedFiles = 256;
OwnedFile owned[kOwnedFiles];
std::mutex ownedMu;  // over claiming and freeing slots, never taken by the handler

// -1 when the table is full or the path cannot be a socket name: the file is then only removed
// by Stop.
int ClaimSlot(const std::string& path) {
  if (path.size() >= sizeof(OwnedFile::path)) return -1;
  std::lock_guard lock(ownedMu);
  for (int i = 0; i < kOwnedFiles; ++i) {
    if (owned[i].used.load(std::memory_order_relaxed)) continue;
    std::memcpy(owned[i].path, path.c_str(), path.size() + 1);
    owned[i].used.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(ownedMu);
  owned[slot].used.store(false, std::memory_order_release);
}

// Removes a socket file this process made and stops owning it.
void RemoveSocketFile(const std::string& path, int& slot) {
  if (!path.empty()) ::unlink(path.c_str());
  FreeSlot(slot);
  slot = -1;
}

// Gives a new socket file its final mode: the owner's only, or also the place's group's.
Status RestrictSocketFile(const std::string& path, const SocketPlace& place) {
  if (place.group) {
    if (::chown(path.c_str(), static_cast<uid_t>(-1), *place.group) != 0 ||
        ::chmod(path.c_str(), 0660) != 0) {
      return Fail(Errorf("could not give socket {} to its group: {}", path, std::strerror(errno)));
    }
  } else if (::chmod(path.c_str(), 0600) != 0) {
    return Fail(Errorf("could not restrict socket {}: {}", path, std::strerror(errno)));
  }
  return {};
}

std::atomic<bool (*)(int)> endSignalTaker{nullptr};
std::atomic<void (*)(int)> crashNote{nullptr};

void RemoveAndReraise(int sig) {
  if (sig == SIGHUP || sig == SIGTERM) {
    if (auto* taker = endSignalTaker.load(); taker != nullptr && taker(sig)) return;
  } else if (auto* note = crashNote.load(); note != nullptr) {
    note(sig);
  }
  RemoveOwnedSocketFiles();
  // The handler was installed to run once: the signal now takes its default course.
  ::raise(sig);
}

}  // namespace

void RemoveOwnedSocketFiles() {
  for (OwnedFile& f : owned) {
    if (f.used.load(std::memory_order_acquire)) ::unlink(f.path);
  }
}

void RemoveSocketFilesAtExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(RemoveOwnedSocketFiles);
    std::at_quick_exit(RemoveOwnedSocketFiles);
    struct sigaction sa {};
    sa.sa_handler = RemoveAndReraise;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGABRT}) {
      struct sigaction old {};
      // A signal the process was told to ignore stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
    // A crash raised again by the handler ends the process as it would have: by the signal.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
          old.sa_handler != SIG_DFL) {
        continue;
      }
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

void SetEndSignalTaker(bool (*taker)(int sig)) { endSignalTaker = taker; }

void SetCrashNote(void (*note)(int sig)) { crashNote = note; }

Result<gid_t> LookupGroup(std::string_view nameOrId) {
  std::string name(nameOrId);
  std::vector<char> buf(16384);
  group g{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->gr_gid;
  }
  unsigned long id = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec == std::errc() && p == name.data() + name.size() && !name.empty() &&
      id <= static_cast<unsigned long>(static_cast<gid_t>(-1) - 1)) {
    if (getgrgid_r(static_cast<gid_t>(id), &g, buf.data(), buf.size(), &found) == 0 &&
        found != nullptr) {
      return found->gr_gid;
    }
  }
  return Fail(Errorf("failed to find group \"{}\"", name));
}

Result<SocketPlace> SocketPlaceFromEnv() {
  SocketPlace place;
  if (const char* dir = std::getenv("PLUGIN_UNIX_SOCKET_DIR")) place.dir = dir;
  if (const char* group = std::getenv("PLUGIN_UNIX_SOCKET_GROUP"); group && *group) {
    KYT_ASSIGN_OR_RETURN(place.group, LookupGroup(group));
  }
  return place;
}

Result<std::string> FreshSocketPath(const SocketPlace& place) {
  std::string dir = place.dir;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp && *tmp ? tmp : "/tmp";
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return Fail(Errorf("socket directory {}: {}", dir, std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("socket directory {}: not a directory", dir));
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = (dir == "/" ? "" : dir) + "/" + RandomName();
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
  return Fail(Errorf("could not find a free socket path in {}", dir));
}

Result<std::unique_ptr<UnixServer>> UnixServer::Start(
    const SocketPlace& place, std::shared_ptr<grpc::ServerCredentials> creds,
    const std::vector<grpc::Service*>& services) {
  KYT_ASSIGN_OR_RETURN(const std::string path, FreshSocketPath(place));
  std::unique_ptr<UnixServer> out(new UnixServer());
  out->path_ = path;

  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, std::move(creds));
  {
    // The socket file takes its mode from the umask when gRPC binds it: owner only from the
    // first moment, widened to the group below.
    std::lock_guard lock(UmaskMutex());
    mode_t old = ::umask(0177);
    out->server_ = QueuedServer::Build(builder, services);
    ::umask(old);
  }
  if (!out->server_) {
    out->stopped_ = true;  // nothing to stop
    return Fail(ListenError(path, BindCause(path)));
  }
  out->file_slot_ = ClaimSlot(path);
  if (auto st = RestrictSocketFile(path, place); !st) {
    out->Stop(std::chrono::milliseconds(0));
    return Fail(st.error());
  }
  return out;
}

Result<std::unique_ptr<UnixListener>> UnixListener::Open(const SocketPlace& place) {
  KYT_ASSIGN_OR_RETURN(const std::string path, FreshSocketPath(place));
  sockaddr_un addr;
  if (!SocketAddress(path, addr)) {
    return Fail(ListenError(path, kPathTooLong));
  }
  std::unique_ptr<UnixListener> out(new UnixListener());
  out->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (out->fd_ < 0) {
    return Fail(ListenError(path, std::strerror(errno)));
  }
  int bound = 0;
  {
    // Owner only from the first moment, widened to the group below.
    std::lock_guard lock(UmaskMutex());
    mode_t old = ::umask(0177);
    bound = ::bind(out->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
  }
  if (bound != 0) {
    return Fail(ListenError(path, std::strerror(errno)));
  }
  out->path_ = path;
  out->file_slot_ = ClaimSlot(path);
  if (::listen(out->fd_, SOMAXCONN) != 0) {
    return Fail(ListenError(path, std::strerror(errno)));
  }
  KYT_RETURN_IF_ERROR(RestrictSocketFile(path, place));
  return out;
}

void UnixListener::Close() {
  if (fd_ < 0) return;
  RemoveSocketFile(path_, file_slot_);
  ::close(fd_);
  fd_ = -1;
}

UnixListener::~UnixListener() { Close(); }

bool UnixServer::Stop(std::chrono::milliseconds grace, bool drain) {
  if (stopped_ || !server_) return clean_;
  stopped_ = true;
  clean_ = server_->Stop(grace, drain);
  RemoveSocketFile(path_, file_slot_);
  return clean_;
}

UnixServer::~UnixServer() { Stop(std::chrono::milliseconds(0)); }

Result<std::shared_ptr<grpc::Channel>> DialPeer(std::string_view network, std::string_view address,
                                                const TlsConfig* tls) {
  std::string target;
  if (network == "unix") {
    target = "unix:" + std::string(address);
  } else if (network == "tcp") {
    target = "ipv4:" + std::string(address);
    if (address.starts_with("[")) target = "ipv6:" + std::string(address);
  } else {
    return Fail(Errorf("unknown address type: {}", network));
  }
  grpc::ChannelArguments args;
  if (tls != nullptr) args.SetSslTargetNameOverride(std::string(kTlsServerName));
  // Records of the protocol may be large; the limits are the peers' business, not the channel's.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  // A private channel per dial: the broker must not share subchannels between ids.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(target, ChannelCredentials(tls), args);
}

Status WaitConnected(grpc::Channel& channel, std::chrono::milliseconds timeout) {
  if (channel.WaitForConnected(std::chrono::system_clock::now() + timeout)) return {};
  return Fail(Errorf("could not connect within {} ms", timeout.count()));
}

}  // namespace kyt::goplugin
