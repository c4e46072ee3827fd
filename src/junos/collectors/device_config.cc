// Device settings: SNMP communities, DNS, licences, SSH server settings, system services.
#include <string>
#include <string_view>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- SNMP ---

struct Community {
  // Name and authorization as received; they are trimmed when CommunityFields maps them.
  std::string name, authorization;
  // Each client keeps its restrict mark beside its name until the names are written out.
  std::vector<Qualified> clients;
};
struct SnmpReply {
  std::vector<Community> communities;
};

xml::Record<SnmpReply> SnmpRecord() {
  xml::Record<Community> c;
  // RestrictedRecord sets the mark when a <restrict/> element stands beside the client's name.
  // Reading the name alone would lose the difference between an admitted and a refused client.
  c.Text("name", &Community::name)
      .Text("authorization", &Community::authorization)
      .Many("clients", &Community::clients, RestrictedRecord());
  xml::Record<SnmpReply> root;
  root.Many("configuration/snmp/community", &SnmpReply::communities, c);
  return root;
}

const std::vector<Field<Community>>& CommunityFields() {
  using C = Community;
  static const std::vector<Field<C>> f = {
      TrimmedField("name", &C::name),
      TrimmedField("authorization", &C::authorization),
      // A restricted client is refused; it must not read as one let in.
      {"clients", [](const C& c) { return StrList(QualifiedNames(c.clients, "restrict")); }},
  };
  return f;
}

// --- DNS ---

struct DnsReply {
  // Two list shapes: a search domain is the text of its own element, while a name server is an
  // element whose address sits in a "name" child, hence Named.
  std::string domain;
  std::vector<std::string> search;
  std::vector<Named> name_servers;
};

xml::Record<DnsReply> DnsRecord() {
  xml::Record<DnsReply> root;
  root.Text("configuration/system/domain-name", &DnsReply::domain)
      .Texts("configuration/system/domain-search", &DnsReply::search)
      .Many("configuration/system/name-server", &DnsReply::name_servers, NamedRecord());
  return root;
}

// Shared by the root field and the init step.
const Source<DnsReply>& DnsSource() {
  // The filter names the three elements that DnsRecord reads; a new field needs both its element
  // here and its path there, or it stays empty.
  static const auto src = Config(
      "<configuration><system><domain-name/><domain-search/><name-server/></system></configuration>",
      "get DNS config failed", "could not parse DNS config", DnsRecord());
  return src;
}

types::Args DnsArgs(const DnsReply& d) {
  // Entries are trimmed but not dropped, so each list keeps the length and order the device sent.
  return {
      {"domain", Trimmed(d.domain)},
      {"search", TrimmedList(d.search)},
      {"nameServers", StrList(TrimmedNames(d.name_servers))},
  };
}

// --- licences ---

struct License {
  // Counts stay texts here and become numbers in LicenseArgs.
  std::string name, state, version, serial_number, expiry_date, used, installed;
};
struct Feature {
  std::string name, licensed, used_licensed, needed, validity_type, end_date;
};
struct LicenseReply {
  // The same two lists can stand inside a license-summary-information element or directly at the
  // top of the reply. They are kept apart so that LicenseArgs can prefer the summary's.
  std::vector<License> summary_licenses, licenses;
  std::vector<Feature> summary_features, features;
};

xml::Record<LicenseReply> LicenseRecord() {
  xml::Record<License> l;
  l.Text("name", &License::name)
      .Text("license-state", &License::state)
      .Text("license-version", &License::version)
      .Text("serial-number", &License::serial_number)
      .Text("expiry-date", &License::expiry_date)
      .Text("used-count", &License::used)
      .Text("installed-count", &License::installed);
  xml::Record<Feature> f;
  f.Text("name", &Feature::name)
      .Text("licensed", &Feature::licensed)
      .Text("used-licensed", &Feature::used_licensed)
      .Text("needed", &Feature::needed)
      .Text("validity-type", &Feature::validity_type)
      .Text("end-date", &Feature::end_date);
  using R = LicenseReply;
  xml::Record<R> root;
  // One record covers both reply shapes: the paths a reply does not have leave their lists empty.
  // The element records are shared, so a licence reads alike wherever it stands.
  root.Many("license-summary-information/license-information/license", &R::summary_licenses, l)
      .Many("license-summary-information/license-usage-summary/feature-summary",
            &R::summary_features, f)
      .Many("license-information/license", &R::licenses, l)
      .Many("license-usage-summary/feature-summary", &R::features, f);
  return root;
}

// A timed feature carries its end date (newer releases); a permanent one, or one of an older
// release without an end date, its validity type.
std::string FeatureExpiry(const Feature& f) {
  // With an end of "2030-01-01", a validity of "permanent" still gives "permanent" and
  // "date-based" gives the date; "date-based" with a blank end gives "date-based". Both texts are
  // stripped first, so a blank end counts as none.
  std::string validity = StripUnicodeWhitespace(f.validity_type);
  std::string end = StripUnicodeWhitespace(f.end_date);
  return validity == "permanent" || end.empty() ? validity : end;
}

// Installed licences when the device lists any (the summary's first), else its licensed features.
std::vector<types::Args> LicenseArgs(const LicenseReply& r) {
  std::vector<types::Args> out;
  // Licences and features choose their source separately: an empty summary list falls back to the
  // top-level one. Both choices are references into the reply, so nothing is copied.
  const auto& licenses = r.summary_licenses.empty() ? r.licenses : r.summary_licenses;
  const auto& features = r.summary_features.empty() ? r.features : r.summary_features;
  // One licence is enough to leave the features out; the two kinds are never mixed in one answer.
  if (!licenses.empty()) {
    for (const auto& l : licenses) {
      out.push_back({
          {"name", Trimmed(l.name)},
          {"state", Trimmed(l.state)},
          {"version", Decimal(l.version)},
          {"serialNumber", Trimmed(l.serial_number)},
          {"expiryDate", Trimmed(l.expiry_date)},
          {"usedCount", Decimal(l.used)},
          {"installedCount", Decimal(l.installed)},
      });
    }
    return out;
  }
  for (const auto& f : features) {
    // Carries the same keys as a licence entry, with values of the same types, so readers of the
    // resource need not know which kind they got. What a feature does not report is the empty text
    // or 0.
    out.push_back({
        {"name", Trimmed(f.name)},
        {"state", Str("")},
        {"version", Int(0)},
        {"serialNumber", Str("")},
        {"expiryDate", Str(FeatureExpiry(f))},
        {"usedCount", Decimal(f.used_licensed)},
        {"installedCount", Decimal(f.licensed)},
    });
  }
  return out;
}

// --- SSH ---

struct SshSettings {
  // A setting missing from the configuration stays empty; SshArgs makes the typed values.
  std::string protocol_version, root_login, max_sessions, rate_limit, connection_limit,
      fingerprint_hash;
  std::vector<std::string> ciphers, macs, key_exchanges, host_key_algorithms;
  std::vector<std::string> host_key_flags;  // hostkey-algorithm holding flags named by algorithm
  // The statement is a negative one, so its absence (false) is reported as tcpForwarding true.
  bool no_tcp_forwarding = false;
};
struct SshReply {
  SshSettings ssh;
};

xml::Record<SshReply> SshRecord() {
  using S = SshSettings;
  xml::Record<S> ssh;
  // The element hostkey-algorithm is registered twice because it comes in two forms: Texts takes
  // algorithms written as its text, ChildNames those written as child elements. SshArgs picks
  // between the two.
  ssh.Text("protocol-version", &S::protocol_version)
      .Text("root-login", &S::root_login)
      .Text("max-sessions-per-connection", &S::max_sessions)
      .Text("rate-limit", &S::rate_limit)
      .Text("connection-limit", &S::connection_limit)
      .Text("fingerprint-hash", &S::fingerprint_hash)
      .Texts("ciphers", &S::ciphers)
      .Texts("macs", &S::macs)
      .Texts("key-exchange", &S::key_exchanges)
      .Texts("hostkey-algorithm", &S::host_key_algorithms)
      .ChildNames("hostkey-algorithm", &S::host_key_flags)
      .Flag("no-tcp-forwarding", &S::no_tcp_forwarding);
  xml::Record<SshReply> root;
  // A configuration without an ssh element leaves the nested settings at their defaults.
  root.One("configuration/system/services/ssh", &SshReply::ssh, ssh);
  return root;
}

const Source<SshReply>& SshSource() {
  // Used by both sshConfig and initJunosSshConfig, so the filter and the record cannot drift apart
  // between them.
  static const auto src =
      Config("<configuration><system><services><ssh/></services></system></configuration>",
             "get SSH config failed", "could not parse SSH config", SshRecord());
  return src;
}

types::Args SshArgs(const SshReply& r) {
  const SshSettings& s = r.ssh;
  // Host key algorithms come from the child names when there are any:
  // <hostkey-algorithm><ssh-ed25519/></hostkey-algorithm> gives "ssh-ed25519", and the element's
  // own text is used just when no child was found. The algorithm lists are passed on as received,
  // untrimmed.
  return {
      {"protocolVersion", Trimmed(s.protocol_version)},
      {"rootLogin", Trimmed(s.root_login)},
      {"maxSessionsPerConnection", Decimal(s.max_sessions)},
      {"ciphers", StrList(s.ciphers)},
      {"macs", StrList(s.macs)},
      {"keyExchanges", StrList(s.key_exchanges)},
      {"hostKeyAlgorithms",
       StrList(s.host_key_flags.empty() ? s.host_key_algorithms : s.host_key_flags)},
      {"rateLimit", Decimal(s.rate_limit)},
      {"connectionLimit", Decimal(s.connection_limit)},
      {"tcpForwarding", Bool(!s.no_tcp_forwarding)},
      {"fingerprintHash", Trimmed(s.fingerprint_hash)},
  };
}

// --- services ---

struct ServicesReply {
  // Every service starts as absent; the decoder sets those whose element it meets.
  bool ssh = false, netconf = false, web_management = false, ftp = false, telnet = false,
       finger = false, dhcp = false, xnm_ssl = false, rest = false;
};

// The services reported, by element name below "services"; other elements are not services.
struct Service {
  std::string_view name;
  // Ties the element name to its flag, so that ServicesRecord can set and services can read the
  // flag by walking one table.
  bool ServicesReply::*present;
};
// The order here is the order of the resulting list, whatever order the device uses. A new service
// needs a flag in ServicesReply and a row here, nothing else.
constexpr Service kServices[] = {
    {"ssh", &ServicesReply::ssh},
    {"netconf", &ServicesReply::netconf},
    {"web-management", &ServicesReply::web_management},
    {"ftp", &ServicesReply::ftp},
    {"telnet", &ServicesReply::telnet},
    {"finger", &ServicesReply::finger},
    {"dhcp", &ServicesReply::dhcp},
    {"xnm-ssl", &ServicesReply::xnm_ssl},
    {"rest", &ServicesReply::rest},
};

xml::Record<ServicesReply> ServicesRecord() {
  xml::Record<ServicesReply> root;
  for (const auto& s : kServices) {
    // The name is a string_view, which operator+ does not join to a literal, hence the
    // std::string.
    root.Flag("configuration/system/services/" + std::string(s.name), s.present);
  }
  return root;
}

}  // namespace

Result<ResourceList> snmpCommunities(const Context& ctx) {
  static const auto src = Config("<configuration><snmp/></configuration>", "get SNMP config failed",
                                 "could not parse SNMP config", SnmpRecord());
  // A configuration reply has no per-node answers, so this runs once, for the device's own answer,
  // and the ids get no node part.
  return Collect<SnmpReply>(ctx, src, "junos.snmpCommunity", [](const SnmpReply& r) {
    return BuildAll(CommunityFields(), r.communities);
  });
}

Result<ResourcePtr> dns(const Context& ctx) {
  // Fetch wraps an error in the source's context. A reply that decodes without DNS settings still
  // gives a resource, with empty texts and lists.
  KYT_ASSIGN_OR_RETURN(auto reply, Fetch(ctx, DnsSource()));
  return ctx.resources.CreateResource("junos.dns", DnsArgs(reply));
}

Result<types::Args> initJunosDns(const Context& ctx, types::Args args) {
  if (!args.empty()) return args;
  // FetchRaw, unlike the Fetch in dns, passes a failure on without the source's context. Arguments
  // already given never reach this request.
  KYT_ASSIGN_OR_RETURN(auto reply, FetchRaw(ctx, DnsSource()));
  return DnsArgs(reply);
}

Result<ResourceList> licenses(const Context& ctx) {
  static const auto src = RPC("<get-license-information/>", "get-license-information failed",
                              "could not parse license information", LicenseRecord());
  // LicenseArgs runs once per node's answer, so one cluster node may list licences while another
  // falls back to its features.
  return Collect<LicenseReply>(ctx, src, "junos.license", LicenseArgs);
}

Result<ResourcePtr> sshConfig(const Context& ctx) {
  // Creates the resource even when ssh is not configured; its settings then come from the defaults
  // in SshSettings.
  KYT_ASSIGN_OR_RETURN(auto reply, Fetch(ctx, SshSource()));
  return ctx.resources.CreateResource("junos.sshConfig", SshArgs(reply));
}

Result<types::Args> initJunosSshConfig(const Context& ctx, types::Args args) {
  // Keeps given arguments as they are and spares the device a request.
  if (!args.empty()) return args;
  KYT_ASSIGN_OR_RETURN(auto reply, FetchRaw(ctx, SshSource()));
  return SshArgs(reply);
}

Result<ResourceList> services(const Context& ctx) {
  static const auto src =
      Config("<configuration><system><services/></system></configuration>",
             "get services config failed", "could not parse services config", ServicesRecord());
  return Collect<ServicesReply>(ctx, src, "junos.service", [](const ServicesReply& r) {
    std::vector<types::Args> out;
    for (const auto& s : kServices) {
      // Member access binds first, so this reads r.*(s.present). Services that are absent or
      // deactivated in the configuration leave their flag false and give no entry.
      if (r.*s.present) out.push_back({{"name", Str(std::string(s.name))}});
    }
    return out;
  });
}

}  // namespace kyt::junos::collectors
