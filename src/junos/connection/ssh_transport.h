// The SSH side of a device connection: TCP dial, host-key check, login, "netconf" subsystem.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "junos/connection/transport.h"
#include "utils/error.h"

struct ssh_key_struct;

namespace kyt::junos {

using SshKey = std::shared_ptr<ssh_key_struct>;

// Parses a private key given as bytes (PEM or OpenSSH format), without a pass phrase.
Result<SshKey> ParsePrivateKey(std::string_view bytes);

struct SshDial {
  std::string host;  // as it goes to the resolver
  std::string port;  // decimal
  std::string user;
  // Exactly one method: a password, or a key.
  std::string password;
  SshKey key;
  std::string known_hosts;         // user's file
  std::string global_known_hosts;  // system's file
  std::chrono::milliseconds connect_limit{0};
  std::chrono::milliseconds handshake_limit{0};  // key exchange, host key, login, channel
};

// Opens the SSH session and its netconf channel; on failure everything opened is closed again.
Result<std::unique_ptr<Transport>> DialSsh(const SshDial& dial);

}  // namespace kyt::junos
