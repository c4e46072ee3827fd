/*
 * Opens a NETCONF session to a Junos device over SSH and runs requests on it. NewJunosConnection
 * settles the login method and the limits first, then dials, starts the session and reads the
 * system information; a failure at any step gives an error and no connection. Requests go through
 * session_, which exists only once the dial has succeeded, and their replies lose their default
 * namespaces before they are returned or decoded. The option table supplies both the known names
 * and the defaults, and its defaults pass through the same parsers as texts set by the user.
 */
#include "junos/connection/junos_connection.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "junos/connection/device_loop.h"
#include "junos/connection/libssh.h"
#include "junos/connection/ssh_transport.h"
#include "utils/files.h"
#include "utils/strings.h"
#include "xml/decoder.h"

namespace kyt::junos {

namespace {

// The user's home, looked up once: HOME, else the password database (reentrant, as connects run
// at once). Empty when neither names one.
const std::string& UserHome() {
  static const std::string home = [] {
    const char* env = std::getenv("HOME");
    std::string found = env != nullptr ? env : "";
    // A HOME that is set but empty counts as not set.
    if (found.empty()) {
      passwd pw{};
      passwd* got = nullptr;
      std::vector<char> buf(16384);
      // A user without an entry gives 0 with got null, so both are checked. pw_dir points into
      // buf, so the text is copied to found before buf goes.
      if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &got) == 0 && got != nullptr &&
          got->pw_dir != nullptr)
        found = got->pw_dir;
    }
    return found;
  }();
  return home;
}

// The user's SSH directory; empty when no home is known.
std::string UserSshDir() { return UserHome().empty() ? std::string() : UserHome() + "/.ssh"; }

// A default file name, "~/" standing for the home: empty, no file, when no home is known.
std::string ExpandHome(std::string_view path) {
  // Only a leading "~/" is expanded: with the home "/home/u", "~/.ssh/known_hosts" becomes
  // "/home/u/.ssh/known_hosts", the slash coming from substr(1). A path such as "~other/file" is
  // returned as it stands.
  if (!path.starts_with("~/")) return std::string(path);
  return UserHome().empty() ? std::string() : UserHome() + std::string(path.substr(1));
}

Error InvalidOption(std::string_view name, std::string_view value) {
  return Errorf("invalid connection option {}: {}", QuoteShown(name), QuoteShown(value));
}

// A time limit's text, white space around it ignored: a positive duration.
Result<std::chrono::milliseconds> ReadLimit(std::string_view text) {
  auto d = ParseDuration(StripAsciiWhitespace(text));
  // ParseDuration takes zero, but a limit of zero would have passed before the wait began, so "0s"
  // is refused here.
  if (!d || d->count() <= 0) return Fail("not a positive duration");
  return *d;
}

// The longest message's text: a positive size.
Result<std::size_t> ReadMessageSize(std::string_view text) {
  auto size = ParseSize(StripAsciiWhitespace(text));
  if (!size || *size == 0) return Fail("not a positive size");
  return *size;
}

// Declared ahead because OptionText needs it, while its definition reads kConnectionOptions, which
// comes later.
std::string_view Fallback(std::string_view name);

// An option's text; the table's default when it is not set or is only white space.
std::string_view OptionText(const std::map<std::string, std::string>& options,
                            std::string_view name) {
  auto it = options.find(std::string(name));
  if (it == options.end() || StripAsciiWhitespace(it->second).empty()) return Fallback(name);
  // The view points into the options map, or into the table for a default, so it must not outlive
  // the map. White space around the text is still there; callers strip it.
  return it->second;
}

// A time limit of the options.
Result<std::chrono::milliseconds> Limit(const std::map<std::string, std::string>& options,
                                        std::string_view name) {
  std::string_view text = OptionText(options, name);
  auto d = ReadLimit(text);
  if (!d) return Fail(InvalidOption(name, text));
  return *d;
}

// A store's file: set, even empty (no such store), or the table's default.
std::string StoreFile(const std::map<std::string, std::string>& options, std::string_view name) {
  // Unlike in OptionText, an empty value counts as set here, which is how a store is switched off.
  // A set path is passed on as written; only the default goes through ExpandHome.
  auto it = options.find(std::string(name));
  return it == options.end() ? ExpandHome(Fallback(name)) : it->second;
}

// OpenSSH's rule for a private key file: the process's own user owns it and nobody else has any
// access to it. A key that others can read may be theirs as well.
Status KeyFileIsPrivate(const struct stat& st) {
  const uid_t self = geteuid();
  if (st.st_uid != self) {
    return Fail(
        fmt::format("the file is owned by uid {}, not by this process's uid {}", st.st_uid, self));
  }
  // The mask takes the six permission bits of group and others: 0600 and 0400 pass, while 0640
  // leaves 040 and is refused.
  if ((st.st_mode & 077) != 0) {
    return Fail(fmt::format(
        "UNPROTECTED PRIVATE KEY FILE: permissions {:04o} are too open; group and others must "
        "have no access",
        st.st_mode & 0777));
  }
  return {};
}

// Takes the text by value, so that a caller can move a large reply in and have it edited and
// returned without a copy.
std::string Stripped(std::string wrapped) {
  StripDefaultNamespaces(wrapped);
  return wrapped;
}

}  // namespace

// A new option belongs here first: CheckConnectionOption refuses names the table lacks, and
// Fallback finds no default for them. A default must itself parse, or each connect that leaves the
// option unset fails.
const std::vector<ConnectionOptionInfo> kConnectionOptions = {
    {"port", "830", "TCP port"},
    {"connect-timeout", "10s", "TCP connect"},
    {"handshake-timeout", "30s",
     "key exchange, host-key check, login, channel and subsystem, in all"},
    {"hello-timeout", "30s", "the device's whole hello, however slowly it arrives"},
    {"reply-idle-timeout", "120s", "silence while a reply is awaited; restarts on every byte"},
    {"reply-timeout", "10m", "a whole reply, however slowly it arrives"},
    {"max-message-size", "256MiB",
     "longest hello or reply taken from the device (bytes, or with B, KB, MB, GB, KiB, MiB, GiB)"},
    {"known-hosts-file", "~/.ssh/known_hosts", "the user's store of host keys"},
    {"global-known-hosts-file", "/etc/ssh/ssh_known_hosts", "the system's store; empty: none"},
};

namespace {

std::string_view Fallback(std::string_view name) {
  for (const auto& o : kConnectionOptions) {
    if (o.name == name) return o.fallback;
  }
  return {};
}

}  // namespace

Status CheckConnectionOption(std::string_view name, std::string_view value) {
  bool known = false;
  for (const auto& o : kConnectionOptions) known = known || o.name == name;
  if (!known) return Fail(fmt::format("unknown connection option {}", QuoteShown(name)));
  std::string_view text = StripAsciiWhitespace(value);
  // Blank text passes because OptionText then uses the default. The suffix matches both host-key
  // stores, whose paths are not checked here.
  if (text.empty() || name.ends_with("known-hosts-file")) return {};
  // Whatever is neither the port nor the message size is read as a time limit, so an option of
  // another kind needs a branch of its own.
  bool ok = name == "port"               ? ParsePort(text).has_value()
            : name == "max-message-size" ? ReadMessageSize(text).has_value()
                                         : ReadLimit(text).has_value();
  if (!ok) return Fail(InvalidOption(name, value));
  return {};
}

std::string DialAddress(std::string_view host, std::string_view port) {
  std::string_view p = port.empty() ? Fallback("port") : port;
  // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart from
  // the port's: "::1" without a port gives "[::1]:830".
  if (host.find(':') == std::string_view::npos) return fmt::format("{}:{}", host, p);
  return fmt::format("[{}]:{}", host, p);
}

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  std::int64_t n = 0;
  // from_chars skips no white space and takes no plus sign, so callers strip the text first. It
  // does take a minus sign, hence the check for n < 0.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || n < 0) return Fail(fmt::format("invalid duration {}", QuoteShown(text)));
  // All that follows the digits is the unit, so only one number with one unit is read: "10m" gives
  // 10 and "m", thus 600000 ms, while "1h30m" leaves "h30m" and is refused.
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  std::int64_t scale = 0;
  if (unit.empty() || unit == "s")
    scale = 1000;
  else if (unit == "ms")
    scale = 1;
  else if (unit == "m")
    scale = 60 * 1000;
  else if (unit == "h")
    scale = 3600 * 1000;
  else
    return Fail(fmt::format("invalid duration {}", QuoteShown(text)));
  // Dividing the limit instead of multiplying n keeps the check itself from overflowing. The
  // further 1000 leaves room to turn the result into microseconds.
  if (n > INT64_MAX / scale / 1000)
    return Fail(fmt::format("invalid duration {}", QuoteShown(text)));
  return std::chrono::milliseconds(n * scale);
}

Result<std::size_t> ParseSize(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  struct Unit {
    std::string_view name;
    std::uint64_t scale;
  };
  static constexpr Unit kUnits[] = {{"", 1},          {"B", 1},           {"KB", 1000},
                                    {"MB", 1000000},  {"GB", 1000000000}, {"KiB", 1 << 10},
                                    {"MiB", 1 << 20}, {"GiB", 1 << 30}};
  if (ec == std::errc()) {
    for (const auto& u : kUnits) {
      // The unit must match exactly, case included, so "kb" is refused. The division rules out
      // overflow before the product is formed: "256MiB" is 256 * 1048576 = 268435456 bytes.
      if (u.name == unit && n <= std::numeric_limits<std::size_t>::max() / u.scale) {
        return static_cast<std::size_t>(n * u.scale);
      }
    }
  }
  return Fail(fmt::format("invalid size {}", QuoteShown(text)));
}

JunosConnection::~JunosConnection() { Close(); }

void JunosConnection::Close() {
  // session_ is still null when NewJunosConnection gives up before or during the dial, and the
  // destructor comes through here then too.
  if (session_) session_->Close();
}

// Needs a connection that NewJunosConnection returned, as session_ is used without a check. The
// request is passed to the session as it is.
Result<std::string> JunosConnection::ExecRPC(std::string_view request) {
  auto reply = session_->Request(request);
  if (!reply) return Fail(Error::Wrap(reply.error(), "NETCONF RPC failed"));
  return Stripped(std::move(reply->wrapped));
}

// The filter goes into the request as raw XML, unescaped, so it must be well formed. An empty one
// leaves the request without a filter element.
Result<std::string> JunosConnection::GetConfig(std::string_view filter) {
  // With inheritance: what groups set (apply-groups) stands where it applies, as the device
  // acts on it. Junos answers with the bare configuration; one inside <data> is taken too.
  std::string request = fmt::format(
      "<get-configuration database=\"committed\" inherit=\"inherit\">{}</get-configuration>",
      filter);
  auto reply = session_->Request(request);
  if (!reply) return Fail(Error::Wrap(reply.error(), "NETCONF get-config failed"));
  return Stripped(ConfigData(std::move(*reply)));
}

Result<SystemInformation> JunosConnection::fetchSystemInformation() {
  auto reply = session_->Request("<get-system-information/>");
  if (!reply) return Fail(Error::Wrap(reply.error(), "NETCONF RPC get-system-information failed"));
  // The outer record stands for the reply around system-information, so that the element can be
  // matched as its child.
  struct Record {
    SystemInformation info;
  };
  // The decoding rules are built at the first call and shared by all connections after that.
  static const xml::Record<Record> record = [] {
    xml::Record<SystemInformation> s;
    s.Text("hardware-model", &SystemInformation::HardwareModel)
        .Text("os-name", &SystemInformation::OSName)
        .Text("os-version", &SystemInformation::OSVersion)
        .Text("serial-number", &SystemInformation::SerialNumber)
        .Text("host-name", &SystemInformation::HostName);
    xml::Record<Record> r;
    // A cluster or virtual chassis answers once per node; the last node's texts are kept.
    r.One("system-information", &Record::info, s).Inline(kPerNodeResults);
    return r;
  }();
  auto decoded = record.Decode(Stripped(std::move(reply->wrapped)));
  if (!decoded) return Fail(Error::Wrap(decoded.error(), "could not parse system information"));
  return decoded->info;
}

void PrepareFirstConnection() {
  (void)LoadLibssh();
  // Repeated calls cost nothing, since the loop is made once. A failed start is kept as well: each
  // wait then polls on its own thread.
  StartDeviceLoop();
  // The message ids' generator; a source that fails here fails the first request as before.
  (void)crypto::RandomBytes(1);
}

// Takes the options by value: the secrets wiped at the end are those of this copy, and the
// caller's own strings are not touched.
Result<std::unique_ptr<JunosConnection>> NewJunosConnection(ConnectionOptions o) {
  std::unique_ptr<JunosConnection> conn(new JunosConnection());
  conn->id_ = o.id;
  conn->parent_id_ = o.parent_id;
  auto log = [&](LogLevel level, const std::string& line) {
    if (o.log) o.log(level, line);
  };

  if (o.credentials.empty()) return Fail("no credentials provided for Junos connection");
  std::string port(StripAsciiWhitespace(OptionText(o.options, "port")));
  if (o.credentials.size() > 1) {
    log(LogLevel::kWarn,
        fmt::format("multiple credentials provided for Junos connection; only the first credential "
                    "will be used ({} ignored)",
                    o.credentials.size() - 1));
  }

  // A reference into o.credentials, so it is good only until the wipe at the end of this function.
  const LoginCredential& cred = o.credentials.front();
  SshDial dial;
  std::string key;
  // The secrets' copies this connect made go when it ends, dialled or not.
  struct WipeSecrets {
    // The three referenced objects are declared before wipe and therefore destroyed after it, so
    // its destructor still finds them alive on every return path below.
    ConnectionOptions& o;
    SshDial& dial;
    std::string& key;
    ~WipeSecrets() {
      // Goes over all credentials, as the ignored ones hold secrets too.
      for (LoginCredential& c : o.credentials) {
        for (std::string* s : {&c.secret, &c.password, &c.private_key}) crypto::Wipe(*s);
      }
      crypto::Wipe(dial.password);
      crypto::Wipe(key);
    }
  } wipe{o, dial, key};
  bool have_method = false;
  if (cred.type == LoginCredential::Type::kPassword) {
    // The specific field wins over the general secret for a password; for a private key below it
    // is the other way round, and the file is read only when both texts are empty.
    dial.password = !cred.password.empty() ? cred.password : cred.secret;
    have_method = !dial.password.empty();
  } else if (cred.type == LoginCredential::Type::kPrivateKey) {
    key = !cred.secret.empty() ? cred.secret : cred.private_key;
    if (key.empty() && !cred.private_key_path.empty()) {
      struct stat st {};
      auto bytes = ReadSmallFile(cred.private_key_path, kMaxKeyFileSize, &st);
      // st is filled by the read itself, so the path is not looked up a second time for the check.
      // A failed read keeps its own error; a file that was read but is not private becomes a
      // failure here, and both are reported below.
      if (Status ok = bytes ? KeyFileIsPrivate(st) : Status(); !ok) bytes = Fail(ok.error());
      if (!bytes) {
        return Fail(Error::Wrap(bytes.error(), fmt::format("could not read SSH private key file {}",
                                                           QuoteShown(cred.private_key_path))));
      }
      key = std::move(*bytes);
    }
    // An empty key file leaves the key empty and ends in the error about no valid authentication
    // method. A key that does not parse fails here, before the device is contacted.
    if (!key.empty()) {
      auto parsed = ParsePrivateKey(key);
      if (!parsed) return Fail(Error::Wrap(parsed.error(), "could not parse SSH private key"));
      dial.key = std::move(*parsed);
      have_method = true;
    }
  }
  if (!have_method) {
    return Fail("no valid authentication method available (provide password or SSH private key)");
  }

  auto connect_fail = [](Error cause) {
    return Fail(Error::Wrap(std::move(cause), "could not connect to Junos device via NETCONF"));
  };
  auto connect_limit = Limit(o.options, "connect-timeout");
  auto handshake_limit = Limit(o.options, "handshake-timeout");
  auto hello_limit = Limit(o.options, "hello-timeout");
  auto idle_limit = Limit(o.options, "reply-idle-timeout");
  auto reply_limit = Limit(o.options, "reply-timeout");
  // All five limits are read before any is checked, and the first bad one in this order is
  // reported. None of them is dereferenced until this loop has passed.
  for (const auto* l :
       {&connect_limit, &handshake_limit, &hello_limit, &idle_limit, &reply_limit}) {
    if (!*l) return connect_fail(l->error());
  }
  SessionLimits limits;
  limits.hello = *hello_limit;
  limits.reply_idle = *idle_limit;
  limits.reply = *reply_limit;
  std::string_view size_text = OptionText(o.options, "max-message-size");
  auto size = ReadMessageSize(size_text);
  if (!size) return connect_fail(InvalidOption("max-message-size", size_text));
  limits.max_message = *size;

  dial.host = o.host;
  dial.port = port;
  dial.user = cred.user;
  dial.known_hosts = StoreFile(o.options, "known-hosts-file");
  // Follows the home alone, even when known-hosts-file names a store elsewhere.
  dial.ssh_dir = UserSshDir();
  dial.global_known_hosts = StoreFile(o.options, "global-known-hosts-file");
  dial.connect_limit = *connect_limit;
  dial.handshake_limit = *handshake_limit;
  if (o.log) {
    // Captures a copy of the log function, so the callback does not depend on o, which ends with
    // this call.
    dial.debug_log = [log = o.log](const std::string& line) { log(LogLevel::kDebug, line); };
  }

  auto transport = DialSsh(dial);
  if (!transport) return connect_fail(transport.error());
  // The session takes over the transport, and from here on closing the connection closes the
  // session. Start has to come before the first request, which fetchSystemInformation sends below.
  conn->session_ = std::make_unique<NetconfSession>(std::move(*transport), limits);
  conn->session_->Start();
  log(LogLevel::kDebug, fmt::format("connected to Junos device {} via NETCONF", o.host));

  auto info = conn->fetchSystemInformation();
  if (!info) {
    // The destructor calls Close again when conn goes out of scope, so the session's Close runs
    // twice on this path.
    conn->Close();
    return Fail(Error::Wrap(info.error(), "could not fetch system information"));
  }
  conn->system_info_ = std::move(*info);
  return conn;
}

}  // namespace kyt::junos
