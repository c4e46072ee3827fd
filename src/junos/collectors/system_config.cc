// System configuration: login users and classes, NTP associations, syslog hosts.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"
#include "utils/strings.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- users ---

struct User {
  std::string name, uid, user_class, full_name;
  // Read only to learn whether one is set; never stored, returned or logged.
  std::string encrypted_password;
  std::vector<Named> rsa, dsa, ecdsa, ed25519;
};
struct LoginReply {
  std::vector<User> users;
};

// The four key kinds are read into separate lists, which lets SshKeys group them whatever their
// order in the document.
xml::Record<LoginReply> LoginRecord() {
  xml::Record<User> u;
  u.Text("name", &User::name)
      .Text("uid", &User::uid)
      .Text("class", &User::user_class)
      .Text("full-name", &User::full_name)
      .Text("authentication/encrypted-password", &User::encrypted_password)
      .Many("authentication/ssh-rsa", &User::rsa, NamedRecord())
      .Many("authentication/ssh-dsa", &User::dsa, NamedRecord())
      .Many("authentication/ssh-ecdsa", &User::ecdsa, NamedRecord())
      .Many("authentication/ssh-ed25519", &User::ed25519, NamedRecord());
  xml::Record<LoginReply> root;
  root.Many("configuration/system/login/user", &LoginReply::users, u);
  return root;
}

// Keys by kind (rsa, dsa, ecdsa, ed25519), each kind in document order.
types::RawDataPtr SshKeys(const User& u) {
  std::vector<std::string> keys;
  // Walks pointers to the lists, which avoids copying them. This order is the order of the
  // reported keys, and a key whose text is blank still takes up an entry.
  for (const auto* kind : {&u.rsa, &u.dsa, &u.ecdsa, &u.ed25519}) {
    for (const auto& k : *kind) keys.emplace_back(TrimView(k.name));
  }
  return StrList(keys);
}

// The table is built once, and BuildAll applies it to every user, so its entries must not keep
// anything that belongs to a single user.
const std::vector<Field<User>>& UserFields() {
  static const std::vector<Field<User>> f = {
      TrimmedField("name", &User::name),
      TrimmedField("class", &User::user_class),
      DecimalField("uid", &User::uid),
      TrimmedField("fullName", &User::full_name),
      {"hasPassword", [](const User& u) { return Bool(!u.encrypted_password.empty()); }},
      {"sshKeys", SshKeys},
  };
  return f;
}

// --- NTP ---

struct Association {
  std::string remote, refid, stratum, type, reach, delay, offset, jitter;
};
struct NtpReply {
  std::vector<Association> associations;
  std::vector<std::string> outputs;  // ntpq's table as text, which is what devices send
};

// Reads both forms of the answer in one pass: association elements and plain text output. NtpArgs
// decides which of them counts.
xml::Record<NtpReply> NtpRecord() {
  using A = Association;
  xml::Record<A> a;
  a.Text("remote", &A::remote)
      .Text("refid", &A::refid)
      .Text("stratum", &A::stratum)
      .Text("association-type", &A::type)
      .Text("reach", &A::reach)
      .Text("delay", &A::delay)
      .Text("offset", &A::offset)
      .Text("jitter", &A::jitter);
  xml::Record<NtpReply> root;
  root.Many("ntp-associations/association", &NtpReply::associations, a)
      .Texts("output", &NtpReply::outputs);
  return root;
}

// The remote and the status come as separate arguments because the two forms carry the tally code
// differently. This function must not read a.remote: AddTableRows moves that string out in the
// same call. The reach is an octal number, so "377" is reported as 255.
types::Args PeerArgs(std::string remote, std::string status, const Association& a) {
  return {
      {"remote", Str(std::move(remote))}, {"refid", Trimmed(a.refid)},
      {"stratum", Decimal(a.stratum)},    {"associationType", Trimmed(a.type)},
      {"reach", Int(ReadOctal(a.reach))}, {"delay", Trimmed(a.delay)},
      {"offset", Trimmed(a.offset)},      {"jitter", Trimmed(a.jitter)},
      {"status", Str(std::move(status))},
  };
}

// A remote may carry its tally code in front ("*10.0.0.1"). Only the codes split off: a host
// name or an address keeps its first letter.
constexpr std::string_view kTallyCodes = "*#+-.";

types::Args AssociationArgs(const Association& a) {
  std::string_view t = TrimView(a.remote);
  if (!t.empty() && kTallyCodes.find(t[0]) != std::string_view::npos) {
    return PeerArgs(std::string(t.substr(1)), std::string(1, t[0]), a);
  }
  return PeerArgs(std::string(t), "", a);
}

// Splits at runs of blanks and tabs and gives no empty words, so a blank line yields an empty
// list. The words are views into the line and live only as long as its text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

// ntpq's peer table: the header "remote refid st t when poll reach delay offset jitter", a line
// of "=", then one row a peer: the tally code in the first column (a blank for none), then ten
// fields. A remote too long for its column stands alone, the rest of its row on the next line.
void AddTableRows(std::vector<types::Args>& out, std::string_view table) {
  static const std::vector<std::string_view> kHeader = {
      "remote", "refid", "st", "t", "when", "poll", "reach", "delay", "offset", "jitter"};
  std::vector<std::string_view> lines;
  // The bound includes the end of the text, so the piece after the last newline counts as a line,
  // even when empty. Without a further newline, nl becomes the size and at goes one past it, which
  // ends the loop.
  for (std::size_t at = 0; at <= table.size();) {
    std::size_t nl = std::min(table.find('\n', at), table.size());
    std::string_view line = table.substr(at, nl - at);
    // Drops the carriage return of a CRLF line end, which would otherwise stick to the last word
    // and make the header comparison fail.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = nl + 1;
  }
  // Skips whatever stands before the header, which must match word for word; the spacing between
  // the words does not matter. Without a header i runs to the end, and the check of the rule line
  // below returns with no rows added.
  std::size_t i = 0;
  while (i < lines.size() && Words(lines[i]) != kHeader) ++i;
  if (i < lines.size()) ++i;
  while (i < lines.size() && TrimView(lines[i]).empty()) ++i;
  std::string_view rule = i < lines.size() ? TrimView(lines[i]) : std::string_view();
  // Rows are read only after a line made of "=" alone. Anything else means the layout is not the
  // known one, and the table adds nothing.
  if (rule.empty() || rule.find_first_not_of('=') != std::string_view::npos) return;
  for (++i; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (TrimView(line).empty()) continue;
    // The tally code is one character; a multi-byte one is taken whole, a stray byte alone.
    std::size_t tally = DecodeRune(line, 0).size;
    std::string status(line.substr(0, tally));
    if (status == " " || status == "\t") status.clear();
    std::vector<std::string_view> f = Words(line.substr(tally));
    // The next line is split whole, since only the first line of a row has a tally column.
    // Advancing i here uses that line up, so the loop does not take it for a row of its own.
    if (f.size() == 1 && i + 1 < lines.size()) {
      auto rest = Words(lines[++i]);
      f.insert(f.end(), rest.begin(), rest.end());
    }
    // A row that is still short, even after joining, is dropped. Words beyond the tenth are
    // ignored.
    if (f.size() < kHeader.size()) continue;
    // Fields 4 and 5, "when" and "poll", are left out. The values are matched to the members by
    // position, so a change in the order of Association's members must be made here too.
    Association a{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                  std::string(f[6]), std::string(f[7]), std::string(f[8]), std::string(f[9])};
    out.push_back(PeerArgs(std::move(a.remote), std::move(status), a));
  }
}

std::vector<types::Args> NtpArgs(const NtpReply& r) {
  std::vector<types::Args> out;
  for (const auto& a : r.associations) out.push_back(AssociationArgs(a));
  // The text is read only when there are no association elements, so a device sending both forms
  // does not get its peers listed twice.
  if (r.associations.empty()) {
    for (const auto& table : r.outputs) AddTableRows(out, table);
  }
  return out;
}

// --- syslog ---

struct Contents {
  std::string facility;
  bool any = false, emergency = false, alert = false, critical = false, error = false,
       warning = false, notice = false, info = false, none = false;
};
struct SyslogHost {
  std::string name, log_prefix, source_address, port, tcp_port, tls_port;
  bool tcp = false, udp = false, tls = false;
  std::vector<Contents> contents;
};
struct SyslogReply {
  std::vector<SyslogHost> hosts;
};

// Levels from the most severe; "any" is what an entry without a level means.
struct Level {
  std::string_view name;
  bool Contents::*present;
};
// The order carries meaning: Severity reports the first level that is present. SyslogRecord makes
// its flags from the same table, so a level added here is both read and ranked.
constexpr Level kLevels[] = {
    {"emergency", &Contents::emergency}, {"alert", &Contents::alert},
    {"critical", &Contents::critical},   {"error", &Contents::error},
    {"warning", &Contents::warning},     {"notice", &Contents::notice},
    {"info", &Contents::info},
};

xml::Record<SyslogReply> SyslogRecord() {
  xml::Record<Contents> c;
  c.Text("name", &Contents::facility).Flag("any", &Contents::any).Flag("none", &Contents::none);
  for (const auto& l : kLevels) c.Flag(l.name, l.present);
  using H = SyslogHost;
  xml::Record<H> h;
  h.Text("name", &H::name)
      .Text("log-prefix", &H::log_prefix)
      .Text("source-address", &H::source_address)
      .Text("port", &H::port)
      .Flag("transport/protocol/tcp", &H::tcp)
      .Text("transport/protocol/tcp/port", &H::tcp_port)
      .Flag("transport/protocol/udp", &H::udp)
      .Flag("transport/protocol/tls", &H::tls)
      .Text("transport/protocol/tls/port", &H::tls_port)
      .Many("contents", &H::contents, c);
  xml::Record<SyslogReply> root;
  root.Many("configuration/system/syslog/host", &SyslogReply::hosts, h);
  return root;
}

// An entry holding both "error" and "info" gives "error", the more severe one. A level also wins
// over "none", which is looked at only when no level is present.
std::string_view Severity(const Contents& c) {
  for (const auto& l : kLevels) {
    if (c.*l.present) return l.name;
  }
  // "none" turns the facility off; that is no level "any" could stand for.
  return c.none ? "none" : "any";
}

std::vector<types::Args> SyslogArgs(const SyslogReply& r) {
  std::vector<types::Args> out;
  for (const auto& h : r.hosts) {
    std::string transport;
    std::int64_t port = 0;
    // One transport is reported, tried in the order tcp, tls, udp. With none of them set it stays
    // empty, and the port can still come from the host's own element.
    if (h.tcp) {
      transport = "tcp";
      port = ReadDecimal(h.tcp_port);
    } else if (h.tls) {
      transport = "tls";
      port = ReadDecimal(h.tls_port);
    } else if (h.udp) {
      transport = "udp";
    }
    // Zero stands for a port that is missing or not readable. A tcp port of 1514 beside a host
    // port of 514 gives 1514; without the tcp port it gives 514, and without either it stays 0.
    if (port == 0) port = ReadDecimal(h.port);
    auto one = [&](std::string facility, std::string_view severity) {
      out.push_back({
          {"host", Trimmed(h.name)},
          {"facility", Str(std::move(facility))},
          {"severity", Str(std::string(severity))},
          {"logPrefix", Trimmed(h.log_prefix)},
          {"sourceAddress", Trimmed(h.source_address)},
          {"transport", Str(transport)},
          {"port", Int(port)},
      });
    };
    // A host without contents still gives one entry, with empty facility and severity, so that it
    // is not lost from the list. Otherwise there is one entry for each facility, all repeating the
    // host's values.
    if (h.contents.empty()) one("", "");
    for (const auto& c : h.contents) one(StripUnicodeWhitespace(c.facility), Severity(c));
  }
  return out;
}

}  // namespace

Result<ResourceList> users(const Context& ctx) {
  static const auto src =
      Config("<configuration><system><login/></system></configuration>", "get login config failed",
             "could not parse login config", LoginRecord());
  return Collect<LoginReply>(ctx, src, "junos.user",
                             [](const LoginReply& r) { return BuildAll(UserFields(), r.users); });
}

// Permissions keep their text as received.
Result<ResourceList> loginClasses(const Context& ctx) {
  static const ColumnCollector c(
      {Request::Via::kConfig,
       "<configuration><system><login><class/></login></system></configuration>",
       "get login class config failed", "could not parse login class config"},
      "configuration/system/login/class", "junos.loginClass",
      {
          {"name", Reading::kTrimmed, "name"},
          {"permissions", Reading::kTexts, "permissions"},
          {"allowCommands", Reading::kTrimmed, "allow-commands"},
          {"denyCommands", Reading::kTrimmed, "deny-commands"},
          {"allowConfiguration", Reading::kTrimmed, "allow-configuration"},
          {"denyConfiguration", Reading::kTrimmed, "deny-configuration"},
          {"idleTimeout", Reading::kDecimal, "idle-timeout"},
          {"securityRole", Reading::kTrimmed, "security-role"},
      });
  return c(ctx);
}

Result<ResourceList> ntpPeers(const Context& ctx) {
  static const auto src =
      RPC("<get-ntp-associations-information/>", "get-ntp-associations-information failed",
          "could not parse NTP associations", NtpRecord());
  return Collect<NtpReply>(ctx, src, "junos.ntpPeer", NtpArgs);
}

Result<ResourceList> syslogHosts(const Context& ctx) {
  static const auto src =
      Config("<configuration><system><syslog/></system></configuration>",
             "get syslog config failed", "could not parse syslog config", SyslogRecord());
  return Collect<SyslogReply>(ctx, src, "junos.syslogHost", SyslogArgs);
}

}  // namespace kyt::junos::collectors
