// The connection to one Junos device: a NETCONF session over SSH and the device's system
// information, fetched once when the connection opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "junos/connection/netconf_session.h"
#include "junos/device/device.h"
#include "utils/error.h"

namespace kyt::junos {

// One login, as the credential records carry it; only the first of a connection is used.
struct LoginCredential {
  enum class Type : int { kUnset = 0, kPassword = 1, kPrivateKey = 2 };
  Type type = Type::kUnset;
  std::string user;
  std::string secret;  // bytes
  std::string password;
  std::string private_key;
  std::string private_key_path;
};

enum class LogLevel { kDebug, kWarn };

// Everything a connection is opened from.
struct ConnectionOptions {
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;
  std::string host;
  std::vector<LoginCredential> credentials;
  // Connection options by name, as kConnectionOptions lists them with their defaults; a store's
  // empty file name means no such store.
  std::map<std::string, std::string> options;
  // Receives the connection's log lines; none when unset.
  std::function<void(LogLevel, const std::string&)> log;
};

class JunosConnection final : public Device {
 public:
  ~JunosConnection() override;

  std::uint32_t ID() const { return id_; }
  std::uint32_t ParentID() const { return parent_id_; }
  std::string Name() const { return "junos"; }
  // Never null: a connection opens only once the system information is read.
  const SystemInformation* SystemInfo() const override { return &system_info_; }

  Result<std::string> ExecRPC(std::string_view request) override;
  Result<std::string> GetConfig(std::string_view filter) override;
  // Ends the session; requests fail from then on. Safe while another thread waits for a reply.
  void Close();

  NetconfSession* Session() { return session_.get(); }

 private:
  friend Result<std::unique_ptr<JunosConnection>> NewJunosConnection(ConnectionOptions options);
  JunosConnection() = default;
  Result<SystemInformation> fetchSystemInformation();

  std::uint32_t id_ = 0;
  std::uint32_t parent_id_ = 0;
  std::unique_ptr<NetconfSession> session_;
  SystemInformation system_info_;
};

Result<std::unique_ptr<JunosConnection>> NewJunosConnection(ConnectionOptions options);

// Does once what the first connection of a process would otherwise wait for: loading libssh with
// its OpenSSL, starting the loop that watches the devices' sockets, and setting up the random
// generators that the handshake and the message ids draw from. Any thread may call it, at any
// time.
void PrepareFirstConnection();

// The dial address: host ":" port, bracketed when the host holds a colon; the default port when
// empty.
std::string DialAddress(std::string_view host, std::string_view port);

// The connection options a connect reads: name, default and meaning, in the README's order. The
// one home of their defaults ("~/" in a file name stands for the user's home); the README's table
// is held against it by a test.
struct ConnectionOptionInfo {
  std::string_view name;
  std::string_view fallback;
  std::string_view meaning;
};
extern const std::vector<ConnectionOptionInfo> kConnectionOptions;

// Checks one option's text by the rule a connect reads it with, so that a caller can refuse it
// before dialling: "invalid connection option NAME: VALUE", or "unknown connection option NAME".
// Text of only white space stands for the default and passes.
Status CheckConnectionOption(std::string_view name, std::string_view value);

// Reads "500ms", "10s", "2m", "1h" or bare seconds.
Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// Reads a byte count: bare, or with a unit B, KB, MB, GB (powers of 1000), KiB, MiB, GiB (of 1024).
Result<std::size_t> ParseSize(std::string_view text);

}  // namespace kyt::junos
