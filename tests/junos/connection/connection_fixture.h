// What the connection's tests against the device simulator share: a simulator, a login it takes,
// the options that reach it with short limits, and a loopback listener for peers of their own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/connection/junos_connection.h"
#include "junos/testing/devsim_fixture.h"

namespace kyt::junos::testing {

inline std::unique_ptr<kyt::testing::Devsim> StartDevsim(std::vector<std::string> args = {},
                                                         std::string host_key = "") {
  kyt::testing::DevsimOptions o;
  o.args = std::move(args);
  o.host_key = std::move(host_key);
  auto d = kyt::testing::Devsim::Start(o);
  EXPECT_TRUE(d) << d.error().Message();
  return d ? std::move(*d) : nullptr;
}

inline LoginCredential Password(std::string pw = kyt::testing::Devsim::kPassword) {
  LoginCredential c;
  c.type = LoginCredential::Type::kPassword;
  c.user = kyt::testing::Devsim::kUser;
  c.password = std::move(pw);
  return c;
}

inline ConnectionOptions Options(const kyt::testing::Devsim& d, LoginCredential cred = Password()) {
  ConnectionOptions o;
  o.id = 7;
  o.host = "127.0.0.1";
  o.credentials = {std::move(cred)};
  o.options = {{"port", d.port_text()},         {"known-hosts-file", d.known_hosts_file()},
               {"global-known-hosts-file", ""}, {"connect-timeout", "5s"},
               {"handshake-timeout", "5s"},     {"hello-timeout", "5s"},
               {"reply-idle-timeout", "5s"}};
  return o;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A listening socket on a loopback port the system picks; -1 (a failure added) when there is none.
inline int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace kyt::junos::testing
