/*
 * Speaks NETCONF over a blocking libssh session. Connect makes the session, checks the host key,
 * logs in, opens the subsystem and swaps hellos, and only then hands out the client. Request then
 * sends one framed message and waits for the next whole one. send and readMessage serve both the
 * hello and the requests, and bytes that arrive past a message's end wait in buf_ for the next
 * read.
 */
#include "tools/host/bench/bare_netconf.h"

#include <libssh/libssh.h>

namespace kyt::bench {
namespace {

constexpr std::string_view kEnd = "]]>]]>";
// Offers base 1.0 alone, which keeps both sides on the end marker instead of chunks. The marker is
// part of the string because send adds no framing.
constexpr std::string_view kHello =
    "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
    "<capability>urn:ietf:params:netconf:base:1.0</capability></capabilities></hello>]]>]]>";

}  // namespace

// The client owns the session from the start, so every early return below releases what exists so
// far through the destructor.
Result<std::unique_ptr<BareNetconf>> BareNetconf::Connect(const BareLogin& login) {
  std::unique_ptr<BareNetconf> c(new BareNetconf());
  c->limit_ = login.limit;
  c->session_ = ssh_new();
  if (c->session_ == nullptr) return Fail("ssh_new failed");
  // The option takes whole seconds: a limit of 1500 ms becomes 1, and 300 ms would become 0
  // without the lower bound.
  long seconds =
      std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(login.limit).count());
  ssh_options_set(c->session_, SSH_OPTIONS_HOST, login.host.c_str());
  ssh_options_set(c->session_, SSH_OPTIONS_PORT, &login.port);
  ssh_options_set(c->session_, SSH_OPTIONS_USER, login.user.c_str());
  ssh_options_set(c->session_, SSH_OPTIONS_TIMEOUT, &seconds);
  ssh_options_set(c->session_, SSH_OPTIONS_KNOWNHOSTS, login.known_hosts.c_str());
  // Leaves the login's own known_hosts file as the only source of accepted keys.
  ssh_options_set(c->session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  // Without it the login's and the first request's small writes wait on Nagle and the device's
  // delayed acknowledgement, about 40 ms each: the anchor would be slower than a client need be.
  int nodelay = 1;
  ssh_options_set(c->session_, SSH_OPTIONS_NODELAY, &nodelay);
  if (ssh_connect(c->session_) != SSH_OK) {
    return Fail(std::string("connect: ") + ssh_get_error(c->session_));
  }
  // Must come before the login, or the password would go to a host whose key was not checked.
  if (ssh_session_is_known_server(c->session_) != SSH_KNOWN_HOSTS_OK) {
    return Fail("the host key is not the known one");
  }
  if (ssh_userauth_password(c->session_, nullptr, login.password.c_str()) != SSH_AUTH_SUCCESS) {
    return Fail(std::string("login: ") + ssh_get_error(c->session_));
  }
  c->channel_ = ssh_channel_new(c->session_);
  if (c->channel_ == nullptr || ssh_channel_open_session(c->channel_) != SSH_OK ||
      ssh_channel_request_subsystem(c->channel_, "netconf") != SSH_OK) {
    return Fail(std::string("netconf subsystem: ") + ssh_get_error(c->session_));
  }
  KYT_RETURN_IF_ERROR(c->send(kHello));
  // Takes the server's hello out of the stream; otherwise the first Request would count it as its
  // reply.
  KYT_RETURN_IF_ERROR(c->readMessage());
  return c;
}

// The channel belongs to the session, so it has to go first. Either may be null after a Connect
// that failed early.
BareNetconf::~BareNetconf() {
  if (channel_ != nullptr) {
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }
  if (session_ != nullptr) {
    ssh_disconnect(session_);
    ssh_free(session_);
  }
}

Status BareNetconf::send(std::string_view bytes) {
  // libssh may accept only part of the bytes, so the rest is offered again until none is left.
  while (!bytes.empty()) {
    int n = ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (n <= 0) return Fail(std::string("write: ") + ssh_get_error(session_));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> BareNetconf::readMessage() {
  // One deadline for the whole message, so a reply that trickles in cannot extend the wait with
  // each read.
  auto deadline = std::chrono::steady_clock::now() + limit_;
  size_t searched = 0;
  for (;;) {
    if (size_t at = buf_.find(kEnd, searched); at != std::string::npos) {
      // Drops the message and its marker; the size returned leaves the marker out.
      buf_.erase(0, at + kEnd.size());
      return at;
    }
    // Skips what was already searched but keeps the last 5 bytes, which may begin a marker split
    // between reads: with 100 bytes buffered, the search resumes at 95.
    searched = buf_.size() >= kEnd.size() ? buf_.size() - kEnd.size() + 1 : 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("no whole reply in time");
    char chunk[65536];
    int n =
        ssh_channel_read_timeout(channel_, chunk, sizeof chunk, 0, static_cast<int>(left.count()));
    // Zero bytes without end of file is only a read that timed out; the loop goes round and the
    // deadline decides.
    if (n < 0 || (n == 0 && ssh_channel_is_eof(channel_))) {
      return Fail(std::string("read: ") + ssh_get_error(session_));
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

// The next message read is taken as the answer without comparing message-ids, so requests must not
// overlap on one client.
Result<size_t> BareNetconf::Request(std::string_view rpc) {
  std::string msg = "<rpc message-id=\"" + std::to_string(next_id_++) +
                    "\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">";
  msg.append(rpc).append("</rpc>").append(kEnd);
  KYT_RETURN_IF_ERROR(send(msg));
  return readMessage();
}

}  // namespace kyt::bench
