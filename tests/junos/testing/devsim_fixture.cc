/*
 * Runs a device simulator as a child process for tests, and offers a mute listening socket and a
 * count of open connections. Start makes a temporary folder, writes client keys there, spawns the
 * simulator with pipes on its standard input and output, and learns its port from the first output
 * line. Each resource is stored in the object once it exists, so an early error return leaves the
 * cleanup to the destructor. Stop can run before teardown, since the destructor's own call then
 * finds nothing left to end.
 */
#include "junos/testing/devsim_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <libssh/libssh.h>

extern char** environ;

namespace kyt::testing {

namespace {

// One key is written three ways: clear, encrypted and public. After a failure `ok` skips the
// remaining steps, yet control still reaches the frees.
Status MakeClientKeys(const std::string& dir) {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return Fail("cannot generate key");
  bool ok = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr,
                                        (dir + "/client_ed25519").c_str()) == SSH_OK &&
            ssh_pki_export_privkey_file(key, "phrase", nullptr, nullptr,
                                        (dir + "/client_encrypted").c_str()) == SSH_OK;
  ssh_key pub = nullptr;
  ok = ok && ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
       ssh_pki_export_pubkey_file(pub, (dir + "/client_ed25519.pub").c_str()) == SSH_OK;
  // `pub` is still null if an earlier step failed; ssh_key_free accepts that.
  ssh_key_free(pub);
  ssh_key_free(key);
  // Private keys are for their owner only, or the client refuses them as OpenSSH does.
  for (const char* name : {"/client_ed25519", "/client_encrypted"}) {
    ok = ok && ::chmod((dir + name).c_str(), 0600) == 0;
  }
  if (!ok) return Fail("cannot write client keys");
  return {};
}

}  // namespace

Result<std::unique_ptr<Devsim>> Devsim::Start(DevsimOptions o) {
  std::unique_ptr<Devsim> d(new Devsim());
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/devsim-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return Fail("mkdtemp failed");
  d->dir_ = tmpl;
  d->host_key_ = o.host_key.empty() ? d->dir_ + "/host_ed25519" : o.host_key;
  if (auto s = MakeClientKeys(d->dir_); !s) return Fail(s.error());

  std::vector<std::string> args = {
      o.binary.empty() ? std::string(KYT_DEVSIM_PATH) : o.binary,
      "--listen",
      "127.0.0.1:0",
      "--data",
      o.data_dir.empty() ? std::string(KYT_DEVSIM_DATA) : o.data_dir,
      "--host-key",
      d->host_key_,
      "--known-hosts-out",
      d->known_hosts_file(),
      "--user",
      fmt::format("{}:{}", kUser, kPassword),
      "--authorized-key",
      fmt::format("{}:{}/client_ed25519.pub", kUser, d->dir_),
      "--lifetime",
      "600",
      // Ends with this process even when it crashes before Stop.
      "--exit-with-stdin",
  };
  args.insert(args.end(), o.args.begin(), o.args.end());
  // These pointers refer into the strings of `args`, which must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps the original pipe ends out of the simulator; the dup2 copies lack the flag
  // and survive. Otherwise the child would hold the write end of its own input and never see it
  // close.
  if (pipe2(out, O_CLOEXEC) != 0) return Fail("pipe failed");
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return Fail("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  int rc = posix_spawn(&d->pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While this process kept a write end open, read could not report end of file if the simulator
  // exited early.
  close(out[1]);
  close(in[0]);
  d->stdin_ = in[1];
  if (rc != 0) {
    close(out[0]);
    // A failed spawn leaves the pid unspecified; -1 keeps Stop from signalling it.
    d->pid_ = -1;
    return Fail(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
  }

  // The first line of output is the port; wait for it within the limit.
  std::string line;
  // One fixed deadline covers the whole loop, so output arriving in pieces does not extend the
  // limit.
  auto deadline = std::chrono::steady_clock::now() + o.start_limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (line.find('\n') == std::string::npos)
    return Fail("simulator did not report its port in time");
  // atoi stops at the newline: "40123\n" gives 40123, while text without a leading number gives 0
  // and is rejected below.
  d->port_ = std::atoi(line.c_str());
  if (d->port_ <= 0) return Fail("simulator reported no port: " + line);
  return d;
}

void Devsim::Stop() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Up to 100 checks, 20 ms apart, give the simulator about two seconds to exit; waitpid also
  // reaps it.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Once reaped, the number may be reused by another process, so it is forgotten.
  pid_ = -1;
}

Devsim::~Devsim() {
  Stop();
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

Result<std::unique_ptr<SilentPort>> SilentPort::Open(int backlog) {
  std::unique_ptr<SilentPort> p(new SilentPort());
  p->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p->fd_ < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed address lets the kernel choose a free one, which getsockname writes back
  // into `addr`.
  if (::bind(p->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(p->fd_, backlog) != 0 ||
      ::getsockname(p->fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Fail(Errorf("silent port: {}", std::strerror(errno)));
  }
  p->port_ = ntohs(addr.sin_port);
  return p;
}

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

// Matches on the remote port, so of a loopback connection's two ends only the connecting one is
// counted.
int EstablishedTo(int port, pid_t owner) {
  // The socket inodes the owner holds, as /proc/net/tcp names them.
  std::set<std::string> held;
  if (owner > 0) {
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(owner) + "/fd", ec)) {
      std::error_code rec;
      std::string target = std::filesystem::read_symlink(e.path(), rec).string();
      if (!rec && target.starts_with("socket:[") && target.ends_with(']')) {
        // "socket:[12345]" has 14 characters: skipping 8 and taking 14 - 9 = 5 leaves "12345".
        held.insert(target.substr(8, target.size() - 9));
      }
    }
  }
  int n = 0;
  std::set<std::string> seen;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // Address and port are hexadecimal: "0100007F:1F90" means port 8080. State "01" is an
      // established connection.
      auto colon = remote.rfind(':');
      if (colon == std::string::npos || state != "01") continue;
      if (owner > 0 && !held.contains(inode)) continue;
      // The kernel lists the table a page at a time; a socket that comes or goes between two
      // pages shifts the rest, so one socket may be listed twice.
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port &&
          seen.insert(local + remote).second) {
        ++n;
      }
    }
  }
  return n;
}

}  // namespace kyt::testing
