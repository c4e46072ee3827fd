// Logging in to the device simulator over real SSH on 127.0.0.1: by password or key, the key
// file's own checks, and the credentials' rules.
#include "junos/connection/junos_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "junos/connection/connection_fixture.h"

namespace kyt::junos {
namespace {

using kyt::testing::Devsim;
using testing::Options;
using testing::Password;
using testing::ReadFile;
using testing::StartDevsim;

// A whole successful login against the simulator. The system information is read straight after
// the connection is made, with no further request from the test, so connecting must already have
// fetched it.
TEST(Connection, PasswordLoginFetchesSystemInformation) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  std::vector<std::string> lines;
  auto o = Options(*d);
  // The callback holds a reference to lines, which is declared before the connection and so
  // outlives it; keep that order.
  o.log = [&](LogLevel, const std::string& line) { lines.push_back(line); };
  auto c = NewJunosConnection(o);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->ID(), 7u);
  EXPECT_EQ((*c)->Name(), "junos");
  const auto& si = *(*c)->SystemInfo();
  EXPECT_EQ(si.HardwareModel, "srx345");
  EXPECT_EQ(si.OSName, "junos");
  EXPECT_EQ(si.OSVersion, "21.4R3-S5.4");
  EXPECT_EQ(si.SerialNumber, "CZ4219AF0123");
  EXPECT_EQ(si.HostName, "edge-fw-01");
  // The whole vector is compared, so a successful login with one credential must log exactly this
  // one line; an extra message at any level fails the test.
  EXPECT_EQ(lines, std::vector<std::string>{"connected to Junos device 127.0.0.1 via NETCONF"});
  // Chunked framing needs both sides to offer NETCONF base 1.1 in their hellos, so this also shows
  // that the capabilities were exchanged.
  EXPECT_EQ((*c)->Session()->framing(), Framing::kChunked);

  auto r = (*c)->ExecRPC("<get-interface-information/>");
  ASSERT_TRUE(r) << r.error().Message();
  // The opening tag is expected bare: whatever attributes the device put on rpc-reply are gone,
  // while those of inner elements, such as junos:style, stay.
  EXPECT_TRUE(r->starts_with("<rpc-reply>\n<interface-information junos:style=\"normal\">"))
      << r->substr(0, 100);
  EXPECT_TRUE(r->ends_with("</interface-information>\n</rpc-reply>"));
  // Looks for default namespace declarations only. A prefixed one such as xmlns:junos="..." does
  // not contain this text and may remain.
  EXPECT_EQ(r->find("xmlns=\""), std::string::npos);
}

// Each credential carries the same key by another route. The two with a decoy also fix the
// precedence: secret before private_key, and private_key before private_key_path.
TEST(Connection, KeyLoginFromFileTextOrSecret) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  std::string pem = ReadFile(d->client_key_file());
  LoginCredential base;
  base.type = LoginCredential::Type::kPrivateKey;
  base.user = Devsim::kUser;
  LoginCredential from_path = base, from_text = base, from_secret = base;
  from_path.private_key_path = d->client_key_file();
  from_text.private_key = pem;
  from_text.private_key_path = "/nonexistent";  // not read: the text wins
  from_secret.secret = pem;
  from_secret.private_key = "garbage";  // not parsed: the secret wins
  for (const auto& cred : {from_path, from_text, from_secret}) {
    auto c = NewJunosConnection(Options(*d, cred));
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ((*c)->SystemInfo()->HostName, "edge-fw-01");
  }
}

// As OpenSSH, a key file that anyone but its owner may use is refused, and so is one owned by
// another user than the process's; both before anything is dialled.
TEST(Connection, KeyFilesMustBePrivate) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  // Cases that must fail are pointed at this port instead of the simulator's, so getting the key
  // file's error, not a connection error, shows that the file was checked first.
  auto silent = kyt::testing::SilentPort::Open(8);
  ASSERT_TRUE(silent) << silent.error().Message();
  const std::string pem = ReadFile(d->client_key_file());
  const uid_t self = geteuid();
  // Root can give a file away; anyone else finds one that is root's.
  const uid_t other = self == 0 ? 65534 : 0;
  struct Case {
    std::string what;
    mode_t mode;
    bool given_away = false;
    std::string error;  // after the file's context; empty: the login works
  } cases[] = {
      {"owner only", 0600, false, ""},
      {"read-only for the owner", 0400, false, ""},
      {"readable by all", 0644, false,
       "UNPROTECTED PRIVATE KEY FILE: permissions 0644 are too open; group and others must "
       "have no access"},
      {"readable by the group", 0640, false,
       "UNPROTECTED PRIVATE KEY FILE: permissions 0640 are too open; group and others must "
       "have no access"},
      {"writable by others", 0602, false,
       "UNPROTECTED PRIVATE KEY FILE: permissions 0602 are too open; group and others must "
       "have no access"},
      {"another user's", 0600, true,
       fmt::format("the file is owned by uid {}, not by this process's uid {}", other, self)},
  };
  // Gives each case a file of its own: key0, key1 and so on. With a shared name, the 0400 file of
  // the second case could not be opened for writing by the third unless the test runs as root.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = d->dir() + "/key" + std::to_string(n++);
    // Only root may change a file's owner, so other users borrow a file that already belongs to
    // uid 0. The case's mode is not applied to it; as that file is normally readable by all, the
    // expected message also needs ownership to be checked before permissions.
    if (c.given_away && self != 0) {
      path = "/etc/passwd";  // root's
    } else {
      // The temporary stream is closed at the end of this statement, so the key is fully written
      // before its mode changes and the login reads it.
      std::ofstream(path) << pem;
      // Set explicitly because the mode of a newly created file depends on the umask; the cases
      // need these exact bits.
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (c.given_away) {
        // A group of -1 leaves the group as it is, so only the owner differs from the accepted
        // 0600 case.
        ASSERT_EQ(chown(path.c_str(), other, static_cast<gid_t>(-1)), 0);
      }
    }
    LoginCredential key;
    key.type = LoginCredential::Type::kPrivateKey;
    key.user = Devsim::kUser;
    key.private_key_path = path;
    auto o = Options(*d, key);
    if (!c.error.empty()) o.options["port"] = (*silent)->port_text();  // never dialled
    auto conn = NewJunosConnection(o);
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().Message();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().Message(),
                "could not read SSH private key file \"" + path + "\": " + c.error);
    }
  }
}

TEST(Connection, LoginFailures) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  LoginCredential key;
  key.type = LoginCredential::Type::kPrivateKey;
  key.user = Devsim::kUser;
  LoginCredential encrypted = key, missing = key, garbage = key, dir = key;
  encrypted.private_key_path = d->encrypted_key_file();
  // The quote in the name shows both forms of the path in one message: escaped where the path is
  // quoted, raw in the system error after it.
  missing.private_key_path = d->dir() + "/no\"such";
  // Given as a secret, the key has no path, so the expected error is the parser's, without any
  // file context.
  garbage.secret = "not a key";
  dir.private_key_path = d->dir();
  LoginCredential other = Password();
  // Only the type changes, and the login is still refused for want of a method: the type selects
  // the method, not whichever fields happen to be filled.
  other.type = LoginCredential::Type::kUnset;
  // An empty password with no secret to replace it counts as no method at all, so the error
  // differs from that of a wrong password.
  LoginCredential empty_pw = Password("");
  LoginCredential wrong_user = Password();
  wrong_user.user = "root";

  struct Case {
    std::string name;
    LoginCredential cred;
    std::string error;
  } cases[] = {
      {"wrong password", Password("nope"),
       "could not connect to Junos device via NETCONF: ssh: unable to authenticate, attempted method password"},
      {"wrong user", wrong_user,
       "could not connect to Junos device via NETCONF: ssh: unable to authenticate, attempted method password"},
      {"encrypted key", encrypted,
       "could not parse SSH private key: ssh: this private key is passphrase protected"},
      {"missing key file", missing,
       "could not read SSH private key file \"" + d->dir() + "/no\\\"such\": open " + d->dir() +
           "/no\"such: No such file or directory"},
      {"key path is a folder", dir,
       "could not read SSH private key file \"" + d->dir() + "\": " + d->dir() +
           " is not a regular file"},
      {"garbage key", garbage, "could not parse SSH private key: ssh: no key found"},
      {"no method", other,
       "no valid authentication method available (provide password or SSH private key)"},
      {"empty password", empty_pw,
       "no valid authentication method available (provide password or SSH private key)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = NewJunosConnection(Options(*d, c.cred));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(), c.error);
  }
  auto none = Options(*d);
  // An empty list has its own message, distinct from that of a credential which offers no usable
  // method.
  none.credentials.clear();
  EXPECT_EQ(NewJunosConnection(none).error().Message(),
            "no credentials provided for Junos connection");
}

TEST(Connection, CredentialRules) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  // Password taken from the secret bytes when the password field is empty.
  LoginCredential secret = Password("");
  secret.secret = Devsim::kPassword;
  EXPECT_TRUE(NewJunosConnection(Options(*d, secret)));

  // Only the first of three is used, and the rest are counted in a warning.
  auto o = Options(*d);
  // Options already supplies the working credential, so these two come second and third, and the
  // warning counts 3 - 1 = 2 ignored. Were either of them used, the login would fail.
  o.credentials.push_back(Password("ignored"));
  o.credentials.push_back(Password("ignored too"));
  std::vector<std::pair<LogLevel, std::string>> lines;
  o.log = [&](LogLevel l, const std::string& s) { lines.emplace_back(l, s); };
  ASSERT_TRUE(NewJunosConnection(o));
  // Guards the lines[0] reads below. The warning is expected at the front, ahead of anything
  // logged once the connection is up.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].first, LogLevel::kWarn);
  EXPECT_EQ(lines[0].second,
            "multiple credentials provided for Junos connection; only the first credential will be "
            "used (2 ignored)");

  // A port option with white space around it.
  auto padded = Options(*d);
  // Space and tab before, line feed after: the value must be trimmed before it is read as a number
  // or dialled.
  padded.options["port"] = " \t" + d->port_text() + "\n";
  EXPECT_TRUE(NewJunosConnection(padded));
}

}  // namespace
}  // namespace kyt::junos
