/*
 * Plays the device's side of one SSH session, from key exchange to the last NETCONF reply.
 * ServeSession logs the client in, waits for the netconf subsystem and hands the channel to a
 * Device, whose Run exchanges hellos and then answers one request at a time. Answer cuts the
 * request out of its rpc element, looks the reply up in the store, lets the configured fault
 * change it and sends it in the agreed framing. A false result from a send or from Answer travels
 * up to Run and ends the session. The settings and the store are only read here; ServeSession owns
 * the session and its channel and frees them.
 */
#include "device.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <libssh/server.h>

#include "junos/connection/framing.h"
#include "xml/decoder.h"

namespace devsim {

namespace {

using namespace std::chrono_literals;
using kyt::junos::FrameReader;
using kyt::junos::Framing;

// A record without fields: Answer decodes a message into it only to learn the root's name, its
// attributes and where its content begins and ends.
struct Nothing {};

constexpr const char* kJunosNs = "http://xml.juniper.net/junos/21.4R3/junos";

// What an extra reply holds: a routing engine the device does not have.
constexpr const char* kExtraBody =
    "<route-engine-information><route-engine><slot>9</slot><model>RE-EXTRA</model>"
    "</route-engine></route-engine-information>\n";

// It carries no message-id, so a client has to tell it from a reply by its root element.
constexpr const char* kNotification =
    "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
    "<eventTime>2026-12-17T01:00:00Z</eventTime>"
    "<netconf-config-change xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-notifications\">"
    "<datastore>running</datastore></netconf-config-change></notification>\n";

// The key file is read again at each offer, so a change to it counts from the next login. An
// unknown user, or a file that cannot be imported, means no.
bool KeyAuthorized(const Settings& s, const char* user, ssh_key offered) {
  auto it = s.authorized_keys.find(user != nullptr ? user : "");
  if (it == s.authorized_keys.end()) return false;
  ssh_key known = nullptr;
  if (ssh_pki_import_pubkey_file(it->second.c_str(), &known) != SSH_OK) return false;
  bool same = ssh_key_cmp(known, offered, SSH_KEY_CMP_PUBLIC) == 0;
  ssh_key_free(known);
  return same;
}

// The limit of 20 counts messages, not passwords tried: a refused method or a public key query
// uses up a round as well. False means that the client left or ran out of rounds.
bool Authenticate(ssh_session s, const Settings& settings) {
  for (int round = 0; round < 20; ++round) {
    ssh_message m = ssh_message_get(s);
    if (m == nullptr) return false;
    bool done = false;
    bool answered = false;
    if (ssh_message_type(m) == SSH_REQUEST_AUTH) {
      const char* user = ssh_message_auth_user(m);
      switch (ssh_message_subtype(m)) {
        case SSH_AUTH_METHOD_PASSWORD: {
          auto it = settings.passwords.find(user != nullptr ? user : "");
          const char* pw = ssh_message_auth_password(m);
          if (it != settings.passwords.end() && pw != nullptr && it->second == pw) {
            ssh_message_auth_reply_success(m, 0);
            done = answered = true;
          }
          break;
        }
        case SSH_AUTH_METHOD_PUBLICKEY:
          if (KeyAuthorized(settings, user, ssh_message_auth_pubkey(m))) {
            // Public key login takes two requests. The first only asks whether the key would do
            // (state NONE) and gets a go-ahead without being logged in; the second is signed, and
            // state VALID says that libssh has checked the signature. Any other state falls
            // through to the refusal.
            auto state = ssh_message_auth_publickey_state(m);
            if (state == SSH_PUBLICKEY_STATE_NONE) {
              ssh_message_auth_reply_pk_ok_simple(m);
              answered = true;
            } else if (state == SSH_PUBLICKEY_STATE_VALID) {
              ssh_message_auth_reply_success(m, 0);
              done = answered = true;
            }
          }
          break;
        default:
          break;
      }
      if (!answered) {
        // The default reply sent next is the refusal, and it lists the methods set here, so this
        // has to come first.
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
      }
    }
    if (!answered) ssh_message_reply_default(m);
    ssh_message_free(m);
    if (done) return true;
  }
  return false;
}

// Returns the channel once the client has asked for netconf on it, or null when the client leaves
// or 20 messages pass without that. Other requests, a shell for instance, are refused and the wait
// goes on.
ssh_channel OpenNetconf(ssh_session s, const Settings& settings) {
  ssh_channel ch = nullptr;
  for (int round = 0; round < 20; ++round) {
    ssh_message m = ssh_message_get(s);
    if (m == nullptr) return nullptr;
    int type = ssh_message_type(m);
    int sub = ssh_message_subtype(m);
    // Only one session channel is accepted; with ch set, a further open request goes to the
    // default refusal.
    if (type == SSH_REQUEST_CHANNEL_OPEN && sub == SSH_CHANNEL_SESSION && ch == nullptr) {
      ch = ssh_message_channel_request_open_reply_accept(m);
    } else if (type == SSH_REQUEST_CHANNEL && sub == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
               ch != nullptr && !settings.no_netconf &&
               std::strcmp(ssh_message_channel_request_subsystem(m), "netconf") == 0) {
      ssh_message_channel_request_reply_success(m);
      // The return skips the free at the loop's end, so this branch frees its message itself.
      ssh_message_free(m);
      return ch;
    } else {
      ssh_message_reply_default(m);
    }
    ssh_message_free(m);
  }
  return nullptr;
}

// One NETCONF conversation on an open channel. It borrows the session, channel, settings and
// store, all of which must outlive it.
class Device {
 public:
  Device(ssh_session s, ssh_channel ch, const Settings& settings, const ReplyStore& store)
      : s_(s), ch_(ch), settings_(settings), store_(store) {}

  void Run() {
    switch (settings_.hello) {
      case HelloKind::kNone:
        return Drain();
      case HelloKind::kOversize:
        // False, since no framing has been agreed before the hellos: the flood has to look like
        // the start of an ordinary hello.
        return Endless("<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">", false);
      default:
        break;
    }
    std::string caps = "<capability>urn:ietf:params:netconf:base:1.0</capability>";
    if (settings_.chunked) caps += "<capability>urn:ietf:params:netconf:base:1.1</capability>";
    caps +=
        "<capability>urn:ietf:params:netconf:capability:candidate:1.0</capability>"
        "<capability>urn:ietf:params:netconf:capability:validate:1.0</capability>"
        "<capability>http://xml.juniper.net/netconf/junos/1.0</capability>";
    // The hello ends with the ]]>]]> mark even when chunks are offered, because chunked framing
    // may start only after both hellos. The session id lies between 20000 and 20999: process 4321
    // gives 20321.
    std::string hello = fmt::format(
        "<!-- No zombies were killed during the creation of this user interface -->\n"
        "<!-- user netconf, class j-super-user -->\n"
        "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n"
        "  <capabilities>{}</capabilities>\n  <session-id>{}</session-id>\n</hello>\n"
        "]]>]]>",
        caps, 20000 + (getpid() % 1000));
    if (!(settings_.hello == HelloKind::kTrickle ? Trickle(hello) : Send(hello))) return;
    auto client_hello = Read();
    if (!client_hello) return;
    // Chunks are used only when both sides offer base 1.1. The reader is switched after the
    // client's hello has been taken out of it, as that hello still ends with the mark.
    bool chunked = settings_.chunked &&
                   client_hello->find("urn:ietf:params:netconf:base:1.1") != std::string::npos;
    if (chunked) reader_.SetFraming(Framing::kChunked);
    for (;;) {
      auto msg = Read();
      if (!msg) return;
      if (!Answer(*msg, chunked)) return;
    }
  }

 private:
  // A write may take less than it was given, so what was taken is cut off and the rest offered
  // again. If every write takes all it gets, 70000 bytes go out as 32768, 32768 and 4464.
  bool Send(std::string_view rest) {
    while (!rest.empty()) {
      int n = ssh_channel_write(ch_, rest.data(),
                                static_cast<uint32_t>(std::min<std::size_t>(rest.size(), 32768)));
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Text on the channel's stderr stream, which a NETCONF client never reads.
  bool SendStderr(std::size_t bytes) {
    std::string block;
    while (block.size() < 32768) block += "% stderr of the simulated device, not NETCONF\n";
    for (std::size_t sent = 0; sent < bytes;) {
      // The last write is cut to what is still owed, so exactly `bytes` bytes go out; 0 sends
      // nothing and succeeds.
      auto n = static_cast<uint32_t>(std::min(block.size(), bytes - sent));
      int w = ssh_channel_write_stderr(ch_, block.data(), n);
      if (w <= 0) return false;
      sent += static_cast<std::size_t>(w);
    }
    return true;
  }

  bool Trickle(std::string_view bytes) {
    for (char c : bytes) {
      // The pause comes before every byte, the first included: 200 bytes with a gap of 10 ms take
      // at least 2 seconds.
      std::this_thread::sleep_for(settings_.gap);
      if (!Send(std::string_view(&c, 1))) return false;
    }
    return true;
  }

  // Sends `start`, then filler without an end, until the client gives up.
  void Endless(const std::string& start, bool chunked) {
    std::string filler;
    while (filler.size() < 65536)
      filler += "<filler>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</filler>\n";
    if (chunked) {
      // Each piece is a well-formed chunk, but the closing \n##\n never comes, so the client sees
      // one message that keeps growing. Without chunks it is the ]]>]]> mark that never comes.
      if (!Send(fmt::format("\n#{}\n{}", start.size(), start))) return;
      std::string chunk = fmt::format("\n#{}\n{}", filler.size(), filler);
      while (Send(chunk)) {
      }
      return;
    }
    if (!Send(start)) return;
    while (Send(filler)) {
    }
  }

  // The next whole message, or nothing when the framing is broken, the channel fails or the client
  // has left.
  std::optional<std::string> Read() {
    char buf[16384];
    for (;;) {
      // The reader is asked before the channel, since one read may have brought several messages.
      // Its answer has two layers: a failure means broken framing, an empty success means that
      // more bytes are needed.
      auto m = reader_.Next();
      if (!m) return std::nullopt;
      if (*m) return std::move(**m);
      // The second's timeout only paces the loop. An idle client is waited for; just an error, an
      // end of file or a closed channel ends the wait.
      int n = ssh_channel_read_timeout(ch_, buf, sizeof buf, 0, 1000);
      if (n == SSH_ERROR) return std::nullopt;
      if (n > 0) {
        reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      } else if (ssh_channel_is_eof(ch_) || ssh_channel_is_closed(ch_)) {
        return std::nullopt;
      }
    }
  }

  // Reads nothing more, so that the client's window runs out, until the client leaves.
  void Deaf() {
    for (;;) {
      // Polls the socket itself, past libssh, and does not ask for POLLIN: arriving data stays
      // unread and does not wake the loop, only a hangup or an error does.
      pollfd p{ssh_get_fd(s_), POLLRDHUP, 0};
      if (poll(&p, 1, 1000) < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return;
      }
    }
  }

  // Reads until the client leaves, answering nothing.
  void Drain() {
    char buf[4096];
    // Unlike Deaf, this keeps taking data off the channel, so a client that is still sending does
    // not get stuck.
    while (ssh_channel_read_timeout(ch_, buf, sizeof buf, 0, 1000) >= 0 &&
           !ssh_channel_is_eof(ch_) && !ssh_channel_is_closed(ch_)) {
    }
  }

  // With a chunk_size of 4, a message of 10 bytes becomes chunks of 4, 4 and 2 bytes, each behind
  // its own \n#N\n header, and then \n##\n. A chunk_size of 0 makes the whole message one chunk.
  std::string Framed(const std::string& msg, bool chunked) {
    if (!chunked) return msg + "]]>]]>";
    std::string out;
    std::size_t step = settings_.chunk_size == 0 ? msg.size() : settings_.chunk_size;
    for (std::size_t i = 0; i < msg.size(); i += step) {
      std::size_t n = std::min(step, msg.size() - i);
      out += fmt::format("\n#{}\n", n);
      out.append(msg, i, n);
    }
    return out + "\n##\n";
  }

  static std::string RpcError(const std::string& severity, const std::string& message) {
    return fmt::format(
        "<rpc-error>\n<error-type>protocol</error-type>\n<error-tag>operation-failed</error-tag>\n"
        "<error-severity>{}</error-severity>\n<error-message>\n{}\n</error-message>\n</rpc-error>\n",
        severity, message);
  }

  // Answers one message. True keeps the session going; false makes Run return, either because the
  // client asked to close or because the fault or a failed send ends it.
  bool Answer(const std::string& msg, bool chunked) {
    // The reply carries the request's attributes back, message-id among them, whatever their
    // order, prefix or namespace declarations.
    kyt::xml::DocumentInfo info;
    std::string request;
    bool rpc = kyt::xml::DecodeInto(msg, kyt::xml::Record<Nothing>().Root(), nullptr, {}, &info) &&
               info.root_name == "rpc";
    // The bytes between the rpc tags, exactly as the client wrote them: <rpc
    // message-id="1"><get/></rpc> leaves <get/>. For a root that is not rpc the request stays
    // empty.
    if (rpc) request = msg.substr(info.inner_begin, info.inner_end - info.inner_begin);
    // Fault matching and the close-session test use the canonical form, or the request itself if
    // it has none. The log and the store get the text as written.
    std::string canonical = CanonicalRequest(request).value_or(request);
    bool faulty = FaultApplies(settings_, canonical);
    std::string attributes;
    for (const auto& [name, value] : info.root_attributes) {
      // Reply writes xmlns and xmlns:junos itself; an attribute given twice would make the reply
      // malformed XML.
      if (!rpc || name == "xmlns" || name.starts_with("xmlns:")) continue;
      std::string v = value;
      if (name == "message-id" && faulty) {
        if (settings_.fault == Fault::kNoMessageID) continue;
        if (settings_.fault == Fault::kWrongMessageID) v = "devsim-" + v;
      }
      attributes += fmt::format(" {}=\"{}\"", name, EscapeXml(v, true));
    }
    std::string body;
    // Tested before the log and the faults, so a client can close cleanly whatever fault is set.
    if (canonical.starts_with("<close-session")) {
      Send(Framed(Reply(attributes, "<ok/>\n"), chunked));
      return false;
    }
    if (settings_.request_log >= 0) {
      // Text and NUL go out in one write, so that sessions sharing the log do not come between the
      // two.
      std::string entry = request + '\0';
      (void)!::write(settings_.request_log, entry.data(), entry.size());
    }
    if (auto found = store_.Find(request, settings_.prefixed_data)) {
      body = std::move(*found);
      if (settings_.prefixed_data && body.find("<data>") != std::string::npos) {
        auto b = body.find("<data>");
        body.replace(b, 6, "<nc:data xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">");
        // The last </data> is the one that closes the element opened above; an earlier one could
        // belong to the content.
        auto e = body.rfind("</data>");
        if (e != std::string::npos) body.replace(e, 7, "</nc:data>");
      }
    } else {
      body = RpcError("error", "syntax error");
    }
    if (faulty) {
      switch (settings_.fault) {
        case Fault::kDelay:
          std::this_thread::sleep_for(settings_.delay);
          break;
        case Fault::kHang:
          Drain();
          return false;
        case Fault::kDrop: {
          std::string full = Framed(Reply(attributes, body), chunked);
          // Half of the framed bytes, then the end of the session: of 1000 bytes the client gets
          // 500 and never an end of message.
          Send(full.substr(0, full.size() / 2));
          return false;
        }
        case Fault::kRpcError:
          body = RpcError(
              "error", settings_.fault_text.empty() ? "simulated failure" : settings_.fault_text);
          break;
        case Fault::kRpcWarning:
          body = RpcError("warning", "simulated warning") + body;
          break;
        case Fault::kMalformed:
          body = "<interface-information><physical-interface></interface-information>\n";
          break;
        case Fault::kBadChunk:
          // zz is no chunk length. The bytes are sent as they stand, without Framed, and the
          // session stays open so that the client decides what to do next.
          Send("\n#zz\n<rpc-reply/>\n##\n");
          return true;
        case Fault::kTrickle:
          return Trickle(Framed(Reply(attributes, body), chunked));
        case Fault::kOversize:
          Endless(fmt::format("<rpc-reply{}>", attributes), chunked);
          return false;
        case Fault::kPad: {
          std::string padded = body;
          // The body is repeated whole until the size is reached, so the result can overshoot by
          // less than one body, which the reserve allows for. A size of 1000 with a body of 300
          // bytes gives 1200.
          padded.reserve(settings_.size + body.size());
          while (padded.size() < settings_.size) padded += body;
          return Send(Framed(Reply(attributes, padded), chunked));
        }
        case Fault::kDisconnect:
          // The reason reaches the client as the peer wrote it.
          ssh_session_set_disconnect_message(s_, settings_.fault_text.c_str());
          ssh_disconnect(s_);
          return false;
        case Fault::kExtraReply:
          // The second reply carries an id of its own instead of the request's, so it arrives as
          // an answer to something else.
          return Send(Framed(Reply(attributes, body), chunked)) &&
                 Send(Framed(Reply(" message-id=\"devsim-extra\"", kExtraBody), chunked));
        case Fault::kRepeatReply: {
          std::string reply = Framed(Reply(attributes, body), chunked);
          return Send(reply) && Send(reply);
        }
        case Fault::kNotificationFirst:
          if (!Send(Framed(kNotification, chunked))) return false;
          break;
        case Fault::kStderr:
          if (!SendStderr(settings_.size)) return false;
          break;
        case Fault::kDeaf:
          // The reply goes out first, so the client gets its answer and notices the silence only
          // when it sends more.
          if (Send(Framed(Reply(attributes, body), chunked))) Deaf();
          return false;
        case Fault::kRootName:
          // A size of 5 gives <rrrrr/>; 0 still gives one letter, because an element needs a name.
          return Send(Framed("<" + std::string(settings_.size > 0 ? settings_.size : 1, 'r') + "/>",
                             chunked));
        case Fault::kWrongMessageID:
        case Fault::kNoMessageID:  // in the attributes above
        case Fault::kNone:
          break;
      }
    }
    return Send(Framed(Reply(attributes, body), chunked));
  }

  // `attributes` is either empty or starts with a space, which is why the format has none before
  // it.
  static std::string Reply(const std::string& attributes, const std::string& body) {
    return fmt::format(
        "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" xmlns:junos=\"{}\"{}>\n"
        "{}</rpc-reply>\n",
        kJunosNs, attributes, body);
  }

  ssh_session s_;
  ssh_channel ch_;
  const Settings& settings_;
  const ReplyStore& store_;
  // Keeps bytes that arrived after the current message until the next Read, so it has to live as
  // long as the session.
  FrameReader reader_;
};

}  // namespace

void ServeSession(ssh_session s, const Settings& settings, const ReplyStore& store) {
  // In seconds, and a long because libssh reads the option through a long pointer.
  long limit = 30;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &limit);
  if (settings.hang_after_accept) {
    // Hold the socket without a word until the client gives up.
    int fd = ssh_get_fd(s);
    char b[512];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) < 0) break;
      // The client's opening bytes are read and dropped; left in place they would make every poll
      // return at once. A read of 0 or an error means the client has gone.
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && read(fd, b, sizeof b) <= 0) break;
    }
    ssh_free(s);
    return;
  }
  if (settings.insist_compression) {
    // Has to be set before the key exchange, where compression is agreed. With this one method on
    // offer in both directions, a client that lacks it fails there.
    for (auto option : {SSH_OPTIONS_COMPRESSION_C_S, SSH_OPTIONS_COMPRESSION_S_C}) {
      ssh_options_set(s, option, "zlib@openssh.com");
    }
  }
  ssh_channel ch = nullptr;
  if (ssh_handle_key_exchange(s) == SSH_OK && Authenticate(s, settings)) {
    ch = OpenNetconf(s, settings);
  }
  if (ch != nullptr) Device(s, ch, settings, store).Run();
  // A disconnect (the fault's) has freed the session's channels already; ssh_free frees what is
  // left.
  if (ch != nullptr && ssh_is_connected(s) != 0) {
    ssh_channel_send_eof(ch);
    ssh_channel_close(ch);
    ssh_channel_free(ch);
  }
  ssh_disconnect(s);
  ssh_free(s);
}

}  // namespace devsim
