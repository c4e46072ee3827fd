// A NETCONF client written straight on libssh, the anchor of the gather benchmark: password login
// with the host key checked, the netconf subsystem, base 1.0 framing, one request at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace kyt::bench {

struct BareLogin {
  std::string host;
  int port = 830;
  std::string user;
  std::string password;
  std::string known_hosts;
  std::chrono::milliseconds limit{std::chrono::seconds(30)};  // every wait
};

class BareNetconf {
 public:
  // Logs in, opens the subsystem and exchanges hellos.
  static Result<std::unique_ptr<BareNetconf>> Connect(const BareLogin& login);
  ~BareNetconf();
  BareNetconf(const BareNetconf&) = delete;
  BareNetconf& operator=(const BareNetconf&) = delete;

  // Sends one request (the element inside <rpc>) and reads the whole reply; its size in bytes.
  Result<size_t> Request(std::string_view rpc);

 private:
  BareNetconf() = default;
  Status send(std::string_view bytes);
  Result<size_t> readMessage();

  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  std::chrono::milliseconds limit_{0};
  std::string buf_;
  int next_id_ = 1;
};

}  // namespace kyt::bench
