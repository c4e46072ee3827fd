// The SSH side of a device connection: TCP dial, host-key check, login, "netconf" subsystem.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "junos/connection/private_key.h"
#include "junos/connection/transport.h"
#include "utils/error.h"

namespace kyt::junos {

struct SshDial {
  std::string host;  // as it goes to the resolver
  std::string port;  // decimal
  std::string user;
  // Exactly one method: a password, or a key.
  std::string password;
  SshKey key;
  std::string known_hosts;         // user's file; empty: none
  std::string global_known_hosts;  // system's file; empty: none
  // The user's SSH directory, so that libssh need not look the home up at every connect; empty:
  // libssh finds it.
  std::string ssh_dir;
  std::chrono::milliseconds connect_limit{0};
  std::chrono::milliseconds handshake_limit{0};  // key exchange, host key, login, channel
  // Receives the transport's debug lines; none when unset. Called on the thread reading.
  std::function<void(const std::string&)> debug_log;
};

// A TCP port: decimal digits only, 1 to 65535.
Result<int> ParsePort(std::string_view text);

// Opens the SSH session and its netconf channel; on failure everything opened is closed again.
Result<std::unique_ptr<Transport>> DialSsh(const SshDial& dial);

}  // namespace kyt::junos
