// The device's host key against the known-hosts stores, and what the client offers in its key
// exchange, against the device simulator and small loopback peers.
#include "junos/connection/junos_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "junos/connection/connection_fixture.h"
#include "junos/connection/known_hosts.h"
#include "utils/strings.h"

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ListenOnLoopback;
using testing::Options;
using testing::ReadFile;
using testing::StartDevsim;

TEST(Connection, HostKeyMustBeKnown) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto other = StartDevsim();
  ASSERT_TRUE(other);
  std::string empty = d->dir() + "/empty_known_hosts";
  std::ofstream(empty).close();
  // The other simulator's key, written for this one's address: a changed key.
  std::string changed = d->dir() + "/changed_known_hosts";
  {
    std::string line = ReadFile(other->known_hosts_file());
    line.replace(0, line.find(' '), "[127.0.0.1]:" + d->port_text());
    std::ofstream(changed) << line;
  }
  std::string plain = ReadFile(d->known_hosts_file());
  std::string name = plain.substr(0, plain.find(' '));
  std::string key = plain.substr(plain.find(' '));
  auto write = [&](const std::string& file, const std::string& text) {
    std::ofstream(d->dir() + "/" + file) << text;
    return d->dir() + "/" + file;
  };
  std::string revoked = write("revoked", plain + "@revoked " + plain);
  std::string negated = write("negated", "[127.0.0.1]:*,!" + name + key);
  std::string wildcard = write("wildcard", "[127.0.0.*]:*" + key);
  std::string ca_only = write("ca", "@cert-authority *" + key);
  // Every refusal says what the device offered and where it looked.
  std::istringstream words(plain);
  std::string word_host, word_type, word_key;
  words >> word_host >> word_type >> word_key;
  auto blob = DecodeBase64(word_key);
  ASSERT_TRUE(blob);
  const std::string offers = ": " + name + " offers ssh-ed25519 key " + HostKeyFingerprint(*blob);
  const std::string prefix =
      "could not connect to Junos device via NETCONF: ssh: host key verification failed: ";
  struct Case {
    std::string name, file, error;
  } cases[] = {
      {"revoked beside a plain line", revoked,
       prefix + "the host key is revoked" + offers + ", revoked at " + revoked +
           ":2; known hosts files consulted: " + revoked},
      {"negated entry", negated,
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: " + negated},
      {"certificate authority only", ca_only,
       prefix +
           "the host is known only by a certificate authority (@cert-authority), and host "
           "certificates are not supported" +
           offers + "; known hosts files consulted: " + ca_only},
      {"wildcard entry", wildcard, ""},
      {"unknown", empty,
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: " + empty},
      {"missing store", d->dir() + "/none",
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: " + d->dir() +
           "/none (does not exist)"},
      {"no store at all", "",
       prefix + "the host key is unknown" + offers + "; known hosts files consulted: none"},
      {"changed", changed,
       prefix + "the host key has changed" + offers + ", the stored key is at " + changed +
           ":1; known hosts files consulted: " + changed},
      {"correct", d->known_hosts_file(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Options(*d);
    o.options["known-hosts-file"] = c.file;
    auto conn = NewJunosConnection(o);
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().Message();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().Message(), c.error);
    }
  }
  // Both stores are named, the system's after the user's.
  auto o = Options(*d);
  o.options["known-hosts-file"] = empty;
  o.options["global-known-hosts-file"] = d->dir() + "/none";
  auto conn = NewJunosConnection(o);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().Message().ends_with("; known hosts files consulted: " + empty + ", " +
                                               d->dir() + "/none (does not exist)"))
      << conn.error().Message();
}

// The simulator writes its key as revoked beside the plain line, as a careful operator would
// after a key leaked; the revocation wins, in the user's store or in the system's.
TEST(Connection, RevokedHostKeyIsRefused) {
  auto d = StartDevsim({"--revoked-host-key"});
  ASSERT_TRUE(d);
  for (const char* store : {"known-hosts-file", "global-known-hosts-file"}) {
    SCOPED_TRACE(store);
    auto o = Options(*d);
    o.options["known-hosts-file"] = "";
    o.options[store] = d->known_hosts_file();
    auto conn = NewJunosConnection(o);
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().Message().starts_with(
        "could not connect to Junos device via NETCONF: ssh: host key verification failed: "
        "the host key is revoked: "))
        << conn.error().Message();
  }
}

// A loopback peer that takes one connection, sends an SSH identification and reads the client's
// first key-exchange offer (KEXINIT, in the clear), then closes: what the client offers.
class OfferPeer {
 public:
  OfferPeer() {
    fd_ = ListenOnLoopback(&port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~OfferPeer() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string port_text() const { return std::to_string(port_); }

  // The offer's name-lists in their order: key exchange, host keys, ciphers, MACs and compression
  // (each client to server, then server to client), languages likewise. Empty when none came.
  std::vector<std::string> Lists() {
    if (thread_.joinable()) thread_.join();
    return lists_;
  }

 private:
  void Serve() {
    auto deadline = Clock::now() + test::Scaled(10s);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(test::Scaled(10s)).count())) != 1)
      return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string in;
    auto need = [&](std::size_t n) {
      char buf[4096];
      while (in.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd q{c, POLLIN, 0};
        if (left.count() <= 0 || poll(&q, 1, static_cast<int>(left.count())) != 1) return false;
        ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) return false;
        in.append(buf, static_cast<std::size_t>(r));
      }
      return true;
    };
    constexpr std::string_view kIdentification = "SSH-2.0-OfferPeer\r\n";
    (void)!send(c, kIdentification.data(), kIdentification.size(), MSG_NOSIGNAL);
    std::size_t line_end = std::string::npos;
    while ((line_end = in.find('\n')) == std::string::npos) {
      if (!need(in.size() + 1)) break;
    }
    auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
      return v;
    };
    // The packet: length, padding length, then the message (20, a 16-byte cookie, 10 lists).
    std::size_t at = line_end + 1;
    if (line_end != std::string::npos && need(at + 4) && u32(at) < 65536 &&
        need(at + 4 + u32(at)) && in[at + 5] == 20) {
      std::size_t end = at + 4 + u32(at);
      std::size_t pos = at + 6 + 16;
      for (int i = 0; i < 10 && pos + 4 <= end && u32(pos) <= end - pos - 4; ++i) {
        lists_.push_back(in.substr(pos + 4, u32(pos)));
        pos += 4 + u32(pos);
      }
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> lists_;
};

// The host-key algorithms offered start with those of the key types the stores hold for the
// device, so that it shows a key that can be checked.
TEST(Connection, HostKeyAlgorithmsFollowTheStores) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  struct Case {
    std::string what, stored;
    std::string offer;
  } cases[] = {
      {"nothing stored", "",
       "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
       "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256"},
      {"an rsa and an ecdsa key", "ssh-rsa ecdsa-sha2-nistp256",
       "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-ed25519,ecdsa-sha2-nistp521,"
       "ecdsa-sha2-nistp384,sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OfferPeer peer;
    std::string store = d->dir() + "/offer_known_hosts";
    {
      std::ofstream out(store);
      std::istringstream types(c.stored);
      for (std::string type; types >> type;) {
        std::string blob = std::string(3, '\0') + static_cast<char>(type.size()) + type + "key";
        out << "[127.0.0.1]:" << peer.port_text() << " " << type << " " << EncodeBase64(blob)
            << "\n";
      }
    }
    auto o = Options(*d);
    o.options["port"] = peer.port_text();
    o.options["known-hosts-file"] = store;
    EXPECT_FALSE(NewJunosConnection(o));
    auto lists = peer.Lists();
    ASSERT_EQ(lists.size(), 10u);
    EXPECT_EQ(lists[1], c.offer);
  }
}

// The client offers no compression (as OpenSSH by default) and no empty name in any list; a
// device that insists on compression is refused, naming what each side offered.
TEST(Connection, OfferHoldsNoCompressionAndNoEmptyNames) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  OfferPeer peer;
  auto o = Options(*d);
  o.options["port"] = peer.port_text();
  EXPECT_FALSE(NewJunosConnection(o));
  auto lists = peer.Lists();
  ASSERT_EQ(lists.size(), 10u);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(lists[i]);
    // A name-list may be empty (the languages are), but holds no empty name.
    if (i < 8) {
      EXPECT_FALSE(lists[i].empty());
    }
    if (lists[i].empty()) continue;
    std::istringstream names(lists[i] + ",");
    for (std::string name; std::getline(names, name, ',');) EXPECT_FALSE(name.empty());
  }
  EXPECT_EQ(lists[2],
            "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,"
            "aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr");
  EXPECT_EQ(lists[3], lists[2]);
  EXPECT_EQ(lists[6], "none");
  EXPECT_EQ(lists[7], "none");

  auto insists = StartDevsim({"--insist-compression"});
  ASSERT_TRUE(insists);
  auto conn = NewJunosConnection(Options(*insists));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(),
            "could not connect to Junos device via NETCONF: ssh: handshake failed: kex error : no "
            "match for method compression algo client->server: server [zlib@openssh.com], client "
            "[none]");
}

// A store that is no regular file is refused before anything is dialled, and nothing waits on it:
// a named pipe would hold an open (libssh's, which reads the stores to order its algorithms, and
// ours) until some writer came. /dev/null is an empty store.
TEST(Connection, KnownHostsStoresMustBeRegularFiles) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto silent = kyt::testing::SilentPort::Open(8);
  ASSERT_TRUE(silent) << silent.error().Message();
  const std::string fifo = d->dir() + "/fifo", to_fifo = d->dir() + "/to-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, to_fifo);
  // Should an open wait on the pipe after all, a writer comes late and ends it: the case then
  // fails on its time instead of hanging.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto late = Clock::now() + test::Scaled(10s);
    while (!done.load()) {
      std::this_thread::sleep_for(50ms);
      if (Clock::now() < late) continue;
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) close(w);
    }
  });
  const std::string prefix = "could not connect to Junos device via NETCONF: ssh: ";
  auto refused = [&](const std::string& path, std::string_view kind) {
    return prefix + "could not read known hosts file \"" + path + "\": not a regular file (" +
           std::string(kind) + ")";
  };
  struct Case {
    std::string what, file;
    std::string error;  // empty: connected
    bool dialled = true;
  } cases[] = {
      {"regular file", d->known_hosts_file(), ""},
      {"named pipe", fifo, refused(fifo, "a named pipe"), false},
      {"symlink to a named pipe", to_fifo, refused(to_fifo, "a named pipe"), false},
      {"directory", d->dir(), refused(d->dir(), "a directory"), false},
      {"/dev/null", "/dev/null", "host key is unknown"},
      {"missing file", d->dir() + "/none", "host key is unknown"},
  };
  for (const char* option : {"known-hosts-file", "global-known-hosts-file"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(option) + ": " + c.what);
      auto o = Options(*d);
      o.options["known-hosts-file"] = "";
      o.options[option] = c.file;
      // A refusal comes before the dial: the port given then answers nothing.
      if (!c.dialled) o.options["port"] = (*silent)->port_text();
      auto start = Clock::now();
      auto conn = NewJunosConnection(o);
      EXPECT_LT(Clock::now() - start, test::Scaled(5s));
      if (c.error.empty()) {
        EXPECT_TRUE(conn) << conn.error().Message();
      } else if (!c.dialled) {
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().Message(), c.error);
      } else {
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().Message().find(c.error), std::string::npos)
            << conn.error().Message();
      }
    }
  }
  done.store(true);
  writer.join();
}

}  // namespace
}  // namespace kyt::junos
