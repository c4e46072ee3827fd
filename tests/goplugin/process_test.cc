// The test plug-in as the host sees it: exit statuses, the streams, the line, and raw connections
// made as soon as the line is out.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "goplugin/controller.kyt.h"
#include "goplugin/health.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/service.h"
#include "goplugin/testing/plugin_run.h"
#include "goplugin/tls.h"
#include "utils/strings.h"
#include "utils/testing/temp_dir.h"

namespace kyt::goplugin {
namespace {

using kyt::testing::TempDir;
using testing::CookieEnv;
using testing::RunToEnd;

TEST(PluginProcess, EndsEarlyWithTheRightStatus) {
  const std::string notice(kNotLaunchedByHostNotice);
  // A directory that exists but whose socket names cannot fit a Unix socket address.
  TempDir tmp;
  // Each piece adds 16 characters, so the path ends at 120 or more, past the 108 bytes Linux gives
  // sun_path.
  std::string deep = tmp.path();
  while (deep.size() < 120) deep += "/directory-level";
  std::filesystem::create_directories(deep);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string errHas;
    // When true, standard error must equal errHas to the last byte; otherwise it need only contain
    // it.
    bool errExact;
  };
  // Status 2 marks a mistake on the command line, 1 a start that failed and 0 a request for help,
  // which is answered even without the cookie. The wrong cookie differs from the right one only in
  // the case of its last letter, so a comparison that ignores case would be caught.
  const std::vector<Case> cases = {
      {"no cookie", {}, {}, 1, notice, true},
      {"wrong cookie", {}, {"BASIC_PLUGIN=CI4xPZE46DJl60WHsNlwN5wJ1sl3gL"}, 1, notice, true},
      {"empty cookie", {}, {"BASIC_PLUGIN="}, 1, notice, true},
      {"unknown option", {"--colour"}, {CookieEnv()}, 2, "--colour", false},
      {"level without value", {"--log-level"}, {CookieEnv()}, 2, "--log-level", false},
      {"help", {"--help"}, {}, 0, "Log level", false},
      {"short help", {"-h"}, {CookieEnv()}, 0, "--log-level", false},
      {"unknown group",
       {},
       {CookieEnv(), "PLUGIN_UNIX_SOCKET_GROUP=no-such-group-kyt"},
       1,
       "failed to find group",
       false},
      {"missing socket dir",
       {},
       {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=/nonexistent/kyt"},
       1,
       "socket directory /nonexistent/kyt",
       false},
      {"socket dir is a file",
       {},
       {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=/etc/passwd"},
       1,
       "not a directory",
       false},
      {"socket dir path too long",
       {},
       {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=" + deep},
       1,
       "path too long for a Unix socket",
       false},
      {"socket dir where nothing can be made",
       {},
       {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=/proc"},
       1,
       "could not listen on unix socket /proc/plugin",
       false},
      {"unreadable client cert",
       {},
       {CookieEnv(), "PLUGIN_CLIENT_CERT=not a certificate"},
       1,
       "client cert provided but failed to parse",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = RunToEnd(c.args, c.env);
    EXPECT_EQ(f.status, c.status) << c.name;
    // Standard output belongs to the handshake line, so even the help text must go to standard
    // error.
    EXPECT_EQ(f.out, "") << c.name;
    if (c.errExact) {
      EXPECT_EQ(f.err, c.errHas) << c.name;
    } else {
      EXPECT_NE(f.err.find(c.errHas), std::string::npos) << c.name << ": " << f.err;
    }
  }
}

// A plug-in started for one test, with its first line. A failed spawn leaves child empty and a
// failed read leaves line empty; an empty line does not parse, so a test must assert on the line
// before it touches child.
struct Started {
  std::optional<ChildProcess> child;
  std::string line;
  std::string rest;  // what was read past the line
};

Started StartPlugin(const std::vector<std::string>& env) {
  Started s;
  auto child = ChildProcess::Spawn(testing::PluginPath(), {}, env);
  if (!child) return s;
  s.child.emplace(std::move(*child));
  auto line = ReadLine(s.child->StdoutFd(), std::chrono::seconds(10), s.rest);
  if (line) s.line = *line;
  return s;
}

TEST(PluginProcess, HandshakeLineAndSocket) {
  TempDir dir;
  auto s = StartPlugin(
      {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=" + dir.path(), "PLUGIN_PROTOCOL_VERSIONS=x,1,2"});
  std::smatch m;
  const std::regex form("^1\\|1\\|unix\\|(" + dir.path() + "/plugin[0-9a-z]+)\\|grpc\\|$");
  // The match holds iterators into s.line, so s.line must stay unchanged while m is in use.
  ASSERT_TRUE(std::regex_match(s.line, m, form)) << s.line;
  struct stat st {};
  ASSERT_EQ(::stat(m[1].str().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PluginProcess, GroupSocketIsGroupWritable) {
  TempDir dir;
  // The test's own group is used because an unprivileged process may give a file only to a group
  // it belongs to.
  gid_t gid = ::getegid();
  group* g = ::getgrgid(gid);
  ASSERT_NE(g, nullptr);
  // The group may be named or given as a number, and both must lead to the same mode and owner.
  // The name is copied into a string because a later group lookup may overwrite what g points to.
  for (const std::string& named : {std::string(g->gr_name), std::to_string(gid)}) {
    auto s = StartPlugin(
        {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=" + dir.path(), "PLUGIN_UNIX_SOCKET_GROUP=" + named});
    auto line = ParseHandshake(s.line);
    ASSERT_TRUE(line) << s.line;
    struct stat st {};
    ASSERT_EQ(::stat(line->address.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << named;
    EXPECT_EQ(st.st_gid, gid) << named;
  }
}

TEST(PluginProcess, MultiplexingIsNeverAnnounced) {
  TempDir dir;
  auto s = StartPlugin(
      {CookieEnv(), "PLUGIN_MULTIPLEX_GRPC=true", "PLUGIN_UNIX_SOCKET_DIR=" + dir.path()});
  auto line = ParseHandshake(s.line);
  ASSERT_TRUE(line) << s.line;
  EXPECT_FALSE(line->multiplexed);
  // The parser reads an absent field and "false" alike, so the bars are counted too: five means
  // that the field is not there at all.
  EXPECT_EQ(std::count(s.line.begin(), s.line.end(), '|'), 5);
}

TEST(PluginProcess, MutualTlsLineCarriesTheCertificate) {
  auto host = GenerateCertificate();
  ASSERT_TRUE(host);
  TempDir dir;
  auto s = StartPlugin(
      {CookieEnv(), "PLUGIN_CLIENT_CERT=" + host->certPem, "PLUGIN_UNIX_SOCKET_DIR=" + dir.path()});
  auto line = ParseHandshake(s.line);
  ASSERT_TRUE(line) << s.line;
  // Unpadded standard base64 of a DER certificate, as the Go framework reads it.
  EXPECT_GT(line->serverCert.size(), 50u);
  EXPECT_EQ(line->serverCert.find('='), std::string::npos);
  auto der = DecodeBase64Unpadded(line->serverCert);
  ASSERT_TRUE(der);
  // The conversion refuses both cut and overlong input, so success shows that the field carries
  // one whole certificate.
  EXPECT_TRUE(CertificateDerToPem(*der));
}

// The socket is announced before the gRPC server exists: connections the host makes at once must
// wait and then be served, and the controller's shutdown still ends the process cleanly.
TEST(PluginProcess, ConnectionsMadeAtOnceAfterTheLineAreServed) {
  TempDir dir;
  auto s = StartPlugin({CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=" + dir.path()});
  auto line = ParseHandshake(s.line);
  ASSERT_TRUE(line) << s.line;
  std::vector<int> fds;
  // All the connections are made before the first call. A Unix socket accepts a connect as soon as
  // it listens and has room in its backlog, so none of them needs the gRPC server to be up.
  for (int i = 0; i < 16; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte is the terminating null. The path fits because the plug-in has already bound
    // a socket to it.
    std::memcpy(addr.sun_path, line->address.c_str(), line->address.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    fds.push_back(fd);
  }
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  // A channel made from a descriptor has only that one connection and cannot dial again, so each
  // call below proves that its own early connection was served.
  for (int fd : fds) channels.push_back(grpc::CreateInsecureChannelFromFd("plugin", fd));
  for (size_t i = 0; i < channels.size(); ++i) {
    SCOPED_TRACE(i);
    // A client context serves a single call, so each round makes its own.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    HealthCheckRequest req;
    req.Service = std::string(kHealthServiceName);
    HealthCheckResponse res;
    grpc::Status st = CallUnary(channels[i].get(), kHealthCheckPath, &ctx, req, &res);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(res.Status, HealthCheckResponse_ServingStatus::SERVING);
  }
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  Empty none;
  ASSERT_TRUE(CallUnary(channels[3].get(), kShutdownPath, &ctx, none, &none).ok());
  EXPECT_EQ(s.child->Wait(std::chrono::seconds(5)), 0);
  // Checked only after the process has ended, since the socket file is there while the plug-in
  // still listens.
  EXPECT_FALSE(std::filesystem::exists(line->address));
}

// Nothing but the main thread runs before the line: gRPC and the accept loop come after it.
TEST(PluginProcess, OneThreadUntilTheHandshakeLine) {
  TempDir dir;
  auto s = StartPlugin(
      {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=" + dir.path(), "KYT_TESTPLUGIN_THREADS=1"});
  ASSERT_TRUE(ParseHandshake(s.line)) << s.line;
  // Passing the same s.rest matters: the first read may already have taken bytes of this second
  // line from the pipe, and they would be lost with a new buffer.
  auto next = ReadLine(s.child->StdoutFd(), std::chrono::seconds(10), s.rest);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(*next, "threads-at-line:1");
}

TEST(PluginProcess, ServerThatCannotBeBuiltAfterTheLine) {
  TempDir dir;
  auto f =
      RunToEnd({}, {CookieEnv(), "PLUGIN_UNIX_SOCKET_DIR=" + dir.path(), "KYT_TESTPLUGIN_CLASH=1"});
  // The handshake line is already out when the build fails, so the failure shows only in the exit
  // status and on standard error, and the announced socket has to be removed again.
  EXPECT_EQ(f.status, 1);
  auto line = ParseHandshake(f.out);
  ASSERT_TRUE(line) << f.out;
  EXPECT_NE(f.err.find("plugin init error: could not build the gRPC server"), std::string::npos)
      << f.err;
  EXPECT_FALSE(std::filesystem::exists(line->address));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kyt::goplugin
