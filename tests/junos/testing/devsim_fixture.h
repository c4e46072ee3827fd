// Starts the device simulator as a child process for end-to-end tests and stops it at teardown.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/test_slowdown.h"

namespace kyt::testing {

struct DevsimOptions {
  std::vector<std::string> args;  // extra simulator flags, e.g. {"--fault", "hang"}
  std::string data_dir;           // default: the shipped sample data
  std::string host_key;           // default: a fresh key in the simulator's folder
  std::string binary;             // default: the simulator built with the tests
  std::chrono::milliseconds start_limit{test::Scaled(std::chrono::seconds(10))};
};

class Devsim {
 public:
  static Result<std::unique_ptr<Devsim>> Start(DevsimOptions options = {});
  ~Devsim();
  Devsim(const Devsim&) = delete;
  Devsim& operator=(const Devsim&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string port_text() const { return std::to_string(port_); }
  const std::string& dir() const { return dir_; }

  // Login accepted by the simulator: a password, and an ed25519 key pair (clear and encrypted
  // with the pass phrase "phrase") authorized for the same user.
  static constexpr const char* kUser = "netconf";
  static constexpr const char* kPassword = "Juniper-lab-1";
  std::string client_key_file() const { return dir_ + "/client_ed25519"; }
  std::string encrypted_key_file() const { return dir_ + "/client_encrypted"; }
  std::string host_key_file() const { return host_key_; }
  // A known_hosts file holding the simulator's host key for 127.0.0.1 and its port.
  std::string known_hosts_file() const { return dir_ + "/known_hosts"; }

  // Ends the simulator now (SIGTERM, then SIGKILL after a bounded wait).
  void Stop();

 private:
  Devsim() = default;
  pid_t pid_ = -1;
  int stdin_ = -1;  // the simulator's standard input; it ends when this closes
  int port_ = 0;
  std::string dir_;
  std::string host_key_;
};

// A loopback TCP port where nothing answers: it listens and never accepts. With `backlog` 0 the
// kernel's queue is full after the first connection, and later connects get no answer at all
// until their own time limit; with a larger one, connects complete and then hear nothing.
class SilentPort {
 public:
  static Result<std::unique_ptr<SilentPort>> Open(int backlog);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

 private:
  SilentPort() = default;
  int fd_ = -1;
  int port_ = 0;
};

// How many TCP connections of this machine to the loopback port are established; with an
// `owner`, only those of that process (other processes' connections to another address may have
// the same port number).
int EstablishedTo(int port, pid_t owner = 0);

}  // namespace kyt::testing
