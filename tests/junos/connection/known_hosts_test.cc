// Host-key lookups with the semantics of OpenSSH's client, on small known_hosts texts.
#include "junos/connection/known_hosts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "utils/fake_clock.h"
#include "utils/strings.h"
#include "utils/test_slowdown.h"

namespace kyt::junos {
namespace {

// A key in SSH wire form: its type as a length-prefixed string, then key bytes.
std::string Blob(std::string_view type, std::string_view key) {
  std::string b = {0, 0, 0, static_cast<char>(type.size())};
  return b + std::string(type) + std::string(key);
}

const std::string kKey = Blob("ssh-ed25519", "the server's key");
const std::string kOther = Blob("ssh-ed25519", "another ed25519 key");
const std::string kRsa = Blob("ssh-rsa", "an rsa key");

std::string Line(std::string_view hosts, const std::string& blob) {
  std::string type(blob.substr(4, static_cast<unsigned char>(blob[3])));
  return std::string(hosts) + " " + type + " " + EncodeBase64(blob) + " comment\n";
}

std::string Hashed(std::string_view name, std::string_view salt) {
  unsigned char mac[20];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
  return "|1|" + EncodeBase64(salt) + "|" +
         EncodeBase64(std::string_view(reinterpret_cast<char*>(mac), len));
}

std::string Repeat(const std::string& line, std::size_t n) {
  std::string out;
  out.reserve(line.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += line;
  return out;
}

TEST(KnownHosts, LookupNameCarriesTheNonDefaultPort) {
  EXPECT_EQ(KnownHostsName("fw1.example", 22), "fw1.example");
  EXPECT_EQ(KnownHostsName("FW1.Example", 830), "[fw1.example]:830");
  EXPECT_EQ(KnownHostsName("::1", 830), "[::1]:830");
}

TEST(KnownHosts, OpenSshSemantics) {
  const std::string name = "[10.0.0.1]:830";
  struct Case {
    std::string what;
    std::string file;
    HostKeyStatus want;
  } cases[] = {
      {"plain entry", Line(name, kKey), HostKeyStatus::kKnown},
      {"empty store", "", HostKeyStatus::kUnknown},
      {"comments and blank lines", "# " + Line(name, kKey) + "\n   \n", HostKeyStatus::kUnknown},
      {"entry for another host", Line("[10.0.0.2]:830", kKey), HostKeyStatus::kUnknown},
      {"same host on the default port only", Line("10.0.0.1", kKey), HostKeyStatus::kUnknown},
      {"one of several names", Line("fw1,[10.0.0.1]:830,fw1.example", kKey), HostKeyStatus::kKnown},
      {"wildcards", Line("[10.0.0.*]:8?0", kKey), HostKeyStatus::kKnown},
      {"negated pattern rules the line out", Line("[10.0.0.*]:830,![10.0.0.1]:830", kKey),
       HostKeyStatus::kUnknown},
      {"negated pattern first", Line("![10.0.0.1]:830,*", kKey), HostKeyStatus::kUnknown},
      {"negated pattern for another host", Line("*,![10.0.0.2]:830", kKey), HostKeyStatus::kKnown},
      {"negation alone matches nothing", Line("![10.0.0.2]:830", kKey), HostKeyStatus::kUnknown},
      {"hashed entry", Line(Hashed(name, "0123456789abcdefghij"), kKey), HostKeyStatus::kKnown},
      {"hashed entry with a salt longer than a block",
       Line(Hashed(name, std::string(80, 's')), kKey), HostKeyStatus::kKnown},
      {"hashed entry of another host", Line(Hashed("[10.0.0.2]:830", "salt"), kKey),
       HostKeyStatus::kUnknown},
      {"damaged hash", "|1|!!!|abc ssh-ed25519 " + EncodeBase64(kKey) + "\n",
       HostKeyStatus::kUnknown},
      {"changed key", Line(name, kOther), HostKeyStatus::kChanged},
      {"changed and known: the known one wins", Line(name, kOther) + Line(name, kKey),
       HostKeyStatus::kKnown},
      {"a key of another type", Line(name, kRsa), HostKeyStatus::kOtherType},
      {"revoked beside a plain line", Line(name, kKey) + "@revoked " + Line(name, kKey),
       HostKeyStatus::kRevoked},
      {"revoked for every host", Line(name, kKey) + "@revoked " + Line("*", kKey),
       HostKeyStatus::kRevoked},
      {"revoked line for another host", Line(name, kKey) + "@revoked " + Line("fw9", kKey),
       HostKeyStatus::kKnown},
      {"another key revoked", Line(name, kKey) + "@revoked " + Line(name, kOther),
       HostKeyStatus::kKnown},
      {"certificate authority only", "@cert-authority " + Line("*", kOther),
       HostKeyStatus::kCertAuthority},
      {"certificate authority beside a plain key",
       "@cert-authority " + Line("*", kOther) + Line(name, kKey), HostKeyStatus::kKnown},
      {"unknown marker", "@trusted " + Line(name, kKey), HostKeyStatus::kUnknown},
      {"type field disagrees with the key", name + " ssh-rsa " + EncodeBase64(kKey) + "\n",
       HostKeyStatus::kUnknown},
      {"bad base64", name + " ssh-ed25519 AAAA*\n" + Line(name, kKey), HostKeyStatus::kKnown},
      {"CRLF line ends and tabs", "\t" + name + "\tssh-ed25519\t" + EncodeBase64(kKey) + "\r\n",
       HostKeyStatus::kKnown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckHostKeyIn({c.file}, name, kKey).status, c.want);
  }
  // Names are compared in lower case, as the lookup name is.
  EXPECT_EQ(CheckHostKeyIn({Line("[FW1.Example]:830", kKey)}, "[fw1.example]:830", kKey).status,
            HostKeyStatus::kKnown);
}

TEST(KnownHosts, BothStoresCount) {
  const std::string name = "fw1";
  // A key revoked in the system's store outweighs the user's plain line.
  EXPECT_EQ(CheckHostKeyIn({Line(name, kKey), "@revoked " + Line(name, kKey)}, name, kKey).status,
            HostKeyStatus::kRevoked);
  EXPECT_EQ(CheckHostKeyIn({"", Line(name, kKey)}, name, kKey).status, HostKeyStatus::kKnown);
}

// A refusal points at the line behind it, in the store it stands in, as OpenSSH's client does.
TEST(KnownHosts, RefusalsNameTheStoreAndLine) {
  const std::string name = "fw1";
  const std::string other_host = Line("fw2", kOther);
  struct Case {
    std::string what;
    std::vector<std::string> stores;
    HostKeyStatus want;
    std::size_t store, line;
  } cases[] = {
      {"changed key on the third line",
       {"# keys\n" + other_host + Line(name, kOther)},
       HostKeyStatus::kChanged,
       0,
       3},
      {"first of two changed keys",
       {"", other_host + Line(name, kOther) + Line(name, kOther)},
       HostKeyStatus::kChanged,
       1,
       2},
      {"key of another type", {Line(name, kRsa)}, HostKeyStatus::kOtherType, 0, 1},
      {"revoked in the second store",
       {Line(name, kKey), "\n@revoked " + Line(name, kKey)},
       HostKeyStatus::kRevoked,
       1,
       2},
      {"revoked after more lines for the host than a scan keeps",
       {Repeat(Line("*", kOther), HostLines::kMaxKept + 100) + Line(name, kKey) + "@revoked " +
        Line(name, kKey)},
       HostKeyStatus::kRevoked,
       0,
       HostLines::kMaxKept + 102},
      {"changed key on a hashed line after hashed lines that name no host",
       {other_host + "|1|!!!!|" + EncodeBase64(std::string(20, 'm')) + " ssh-ed25519 " +
        EncodeBase64(kKey) + "\n" + "|1|c2FsdA==|abc ssh-ed25519 " + EncodeBase64(kKey) + "\n" +
        Line(Hashed("fw2", "salt"), kKey) + Line(Hashed(name, "salt"), kOther)},
       HostKeyStatus::kChanged,
       0,
       5},
      {"revoked on a hashed line after more hashed lines for the host than a scan keeps",
       {Repeat(Line(Hashed(name, "salt"), kOther), HostLines::kMaxKept + 100) + "# keys\n" +
        "@revoked " + Line(Hashed(name, "pepper"), kKey)},
       HostKeyStatus::kRevoked,
       0,
       HostLines::kMaxKept + 102},
      {"unknown: no line", {other_host}, HostKeyStatus::kUnknown, 0, 0},
      {"known: no line", {Line(name, kKey)}, HostKeyStatus::kKnown, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> views(c.stores.begin(), c.stores.end());
    HostKeyVerdict v = CheckHostKeyIn(views, name, kKey);
    EXPECT_EQ(v.status, c.want);
    EXPECT_EQ(v.line, c.line);
    if (c.line != 0) {
      EXPECT_EQ(v.store, c.store);
    }
  }
}

// A hashed name is matched whatever the lengths of the name and salt: the HMAC's blocks turn on
// both (a name of 56 bytes or more takes more blocks, a salt longer than a block is hashed).
TEST(KnownHosts, HashedEntriesOfAnyNameAndSaltLength) {
  for (std::size_t name_size : {1, 55, 56, 63, 64, 119, 120, 300}) {
    for (std::size_t salt_size : {0, 20, 64, 65}) {
      SCOPED_TRACE(fmt::format("name of {} bytes, salt of {}", name_size, salt_size));
      const std::string name(name_size, 'h'), salt(salt_size, 's');
      std::string other = name;
      other.back() = 'i';
      const std::string file = Line(Hashed(other, salt), kOther) + Line(Hashed(name, salt), kKey);
      EXPECT_EQ(CheckHostKeyIn({file}, name, kKey).status, HostKeyStatus::kKnown);
      EXPECT_EQ(CheckHostKeyIn({file}, other, kKey).status, HostKeyStatus::kChanged);
    }
  }
}

// The fingerprint of a key that ssh-keygen -l printed as shown.
TEST(KnownHosts, FingerprintIsOpenSshs) {
  auto blob = DecodeBase64("AAAAC3NzaC1lZDI1NTE5AAAAIO3g/7aQkf8QYX3ZflH1XFFjORd0pmIB+YZ83T2kma7R");
  ASSERT_TRUE(blob);
  EXPECT_EQ(HostKeyFingerprint(*blob), "SHA256:1eoSrniTGqlm6L5DHv4Ur7SNcgp7kPQ4O6zOERtpHe8");
  EXPECT_EQ(HostKeyType(*blob), "ssh-ed25519");
  EXPECT_EQ(HostKeyType("\0\0\0\x09short"), "");
}

// Only a regular file is read, and /dev/null as an empty store: a named pipe would hold the open
// (and a read) until some writer came, so it is refused without waiting.
TEST(KnownHosts, OnlyRegularFilesAreRead) {
  auto dir = std::filesystem::temp_directory_path() / ("known-hosts-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "known_hosts").string();
  std::ofstream(good) << Line("fw1", kKey);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string to_fifo = (dir / "to-fifo").string();
  std::filesystem::create_symlink(fifo, to_fifo);
  const std::string to_good = (dir / "to-good").string();
  std::filesystem::create_symlink(good, to_good);
  auto refused = [](const std::string& path, std::string_view kind) {
    return "could not read known hosts file \"" + path + "\": not a regular file (" +
           std::string(kind) + ")";
  };
  struct Case {
    std::string what, path;
    std::string error;  // empty: read
    HostKeyStatus want = HostKeyStatus::kUnknown;
    bool missing = false;
  } cases[] = {
      {"regular file", good, "", HostKeyStatus::kKnown},
      {"symlink to a regular file", to_good, "", HostKeyStatus::kKnown},
      {"/dev/null: an empty store", "/dev/null", ""},
      {"missing file", (dir / "none").string(), "", HostKeyStatus::kUnknown, true},
      {"below a file", good + "/x", "", HostKeyStatus::kUnknown, true},
      {"named pipe", fifo, refused(fifo, "a named pipe")},
      {"symlink to a named pipe", to_fifo, refused(to_fifo, "a named pipe")},
      {"directory", dir.string(), refused(dir.string(), "a directory")},
      {"another device", "/dev/zero", refused("/dev/zero", "a character device")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    auto v = CheckHostKey({c.path}, "fw1", kKey);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (!c.error.empty()) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(v->status, c.want);
    EXPECT_EQ(v->missing, std::vector<bool>{c.missing});
  }
  // A missing file and an empty name beside a good one.
  auto both = CheckHostKey({(dir / "none").string(), "", good}, "fw1", kKey);
  ASSERT_TRUE(both) << both.error().Message();
  EXPECT_EQ(both->status, HostKeyStatus::kKnown);
  EXPECT_EQ(both->missing, (std::vector<bool>{true, false, false}));
  std::filesystem::remove_all(dir);
}

// The key types a host is known by, for ordering the host-key algorithms offered.
TEST(KnownHosts, KnownKeyTypesOfAHost) {
  const std::string kEcdsa = Blob("ecdsa-sha2-nistp256", "an ecdsa key");
  const std::string text = Line("fw2", kKey) + Line("fw1,fw1.example", kRsa) + "@revoked " +
                           Line("fw1", kKey) + "@cert-authority " + Line("*", kOther) +
                           Line("[fw*]:*,fw?", kEcdsa) + Line("FW1", kRsa);
  EXPECT_EQ(KnownKeyTypes({text}, "fw1"),
            (std::vector<std::string>{"ssh-rsa", "ecdsa-sha2-nistp256"}));
  EXPECT_EQ(KnownKeyTypes({"", Line(Hashed("fw3", "salt"), kKey)}, "fw3"),
            std::vector<std::string>{"ssh-ed25519"});
  EXPECT_TRUE(KnownKeyTypes({text}, "fw22").empty());
}

// Stores are read once per change of the file: a clock an hour ahead makes every file settled,
// so that each check after the first is answered from what was read, unless the file changed.
TEST(KnownHosts, StoresAreReadAgainOnlyWhenTheFileChanged) {
  auto dir = std::filesystem::temp_directory_path() / ("known-hosts-c-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "known_hosts").string();
  auto write = [](const std::string& to, const std::string& text) { std::ofstream(to) << text; };
  const std::string same_size = Blob("ssh-ed25519", "the server's kez");
  ASSERT_EQ(Line("fw1", same_size).size(), Line("fw1", kKey).size());
  struct Case {
    const char* name;
    std::function<void()> change;
    HostKeyStatus want;
    bool missing = false;
  } cases[] = {
      {"unchanged", [] {}, HostKeyStatus::kKnown},
      // Same size, written in place: only the file's times tell.
      {"rewritten in place", [&] { write(path, Line("fw1", same_size)); }, HostKeyStatus::kChanged},
      {"replaced by a rename",
       [&] {
         write(path + ".new", Line("fw1", kKey));
         std::filesystem::rename(path + ".new", path);
       },
       HostKeyStatus::kKnown},
      {"grown", [&] { std::ofstream(path, std::ios::app) << "@revoked " << Line("fw1", kKey); },
       HostKeyStatus::kRevoked},
      {"removed", [&] { std::filesystem::remove(path); }, HostKeyStatus::kUnknown, true},
      {"made again", [&] { write(path, Line("fw1", kKey)); }, HostKeyStatus::kKnown},
  };
  // The files' times come from the real clock: an hour on, every change has settled.
  FakeClock clock;
  clock.SetWall(std::chrono::system_clock::now() + std::chrono::hours(1));
  KnownHostsFiles files(clock);
  write(path, Line("fw1", kKey));
  ASSERT_EQ(CheckHostKey({path}, "fw1", kKey, files)->status, HostKeyStatus::kKnown);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto v = CheckHostKey({path}, "fw1", kKey, files);
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(v->status, c.want);
    EXPECT_EQ(v->missing, std::vector<bool>{c.missing});
  }
  std::filesystem::remove_all(dir);
}

// One store in a folder of its own, read through files whose clock is an hour ahead, so that
// every store has settled and is read once per change.
class KnownHostsStore : public ::testing::Test {
 protected:
  KnownHostsStore() { clock_.SetWall(std::chrono::system_clock::now() + std::chrono::hours(1)); }
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("known-hosts-store-" + std::to_string(getpid()));
  const std::string path_ = (dir_ / "known_hosts").string();
  FakeClock clock_;
  KnownHostsFiles files_{clock_};
};

// A store larger than a store can be is refused from its size, before a byte of it is read (a
// sparse gibibyte costs nothing), and the refusal is remembered as a read is: later connects stat
// the file and open nothing until it changes.
TEST_F(KnownHostsStore, HugeStoresAreRefusedFromTheirSize) {
  const std::string& path = path_;
  std::ofstream(path) << Line("fw1", kKey);
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  for (int i = 0; i < 3; ++i) {
    auto v = CheckHostKey({path}, "fw1", kKey, files_);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(),
              "could not read known hosts file \"" + path + "\": File too large");
  }
  EXPECT_EQ(files_.Opens(), 1u);
  // Cut back to a store's size, it is read again.
  std::filesystem::resize_file(path, Line("fw1", kKey).size());
  auto v = CheckHostKey({path}, "fw1", kKey, files_);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->status, HostKeyStatus::kKnown);
  EXPECT_EQ(files_.Opens(), 2u);
}

// Connects that need a store at once share one read of it, rather than each holding a copy.
TEST_F(KnownHostsStore, ConnectsAtOnceShareOneRead) {
  const std::string& path = path_;
  std::ofstream(path) << Repeat(Line("fw2", kOther), 100'000) << Line("fw1", kKey);
  constexpr int kConnects = 48;
  std::atomic<int> ready{0}, known{0};
  std::vector<std::thread> connects;
  for (int i = 0; i < kConnects; ++i) {
    connects.emplace_back([&] {
      ++ready;
      while (ready.load() < kConnects) std::this_thread::yield();
      auto v = CheckHostKey({path}, "fw1", kKey, files_);
      if (v && v->status == HostKeyStatus::kKnown) ++known;
    });
  }
  for (auto& t : connects) t.join();
  EXPECT_EQ(known.load(), kConnects);
  EXPECT_EQ(files_.Opens(), 1u);
}

// Once a store of 300,000 hashed lines is read, a connect to a host not asked before scans it
// once (the key types before the dial and the check after the key exchange come from that scan),
// and later connects to the same host take the lines that scan found: each within 0.1 s of CPU
// (in a sanitizer build, which runs the same scan that many times slower, the build's factor more).
TEST_F(KnownHostsStore, HashedStoresCostLittleCpuPerConnect) {
  const std::string& path = path_;
  const std::string name = "[10.0.0.1]:830";
  std::ofstream(path) << Repeat(Line(Hashed("[10.9.9.9]:830", "0123456789abcdefghij"), kOther),
                                300'000)
                      << Line(Hashed(name, "jihgfedcba9876543210"), kKey);
  ASSERT_TRUE(ReadKnownHosts({path}, files_));
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto connect = [&](const std::string& host, const std::vector<std::string>& types,
                     HostKeyStatus key, HostKeyStatus other) {
    auto stores = ReadKnownHosts({path}, files_);
    ASSERT_TRUE(stores) << stores.error().Message();
    const KnownHostEntries known(std::move(*stores), host);
    EXPECT_EQ(known.KeyTypes(), types);
    EXPECT_EQ(known.Check(kKey).status, key);
    EXPECT_EQ(known.Check(kOther).status, other);
  };
  auto known = [&] {
    connect(name, {"ssh-ed25519"}, HostKeyStatus::kKnown, HostKeyStatus::kChanged);
  };
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto start = cpu();
  known();
  const auto first = cpu() - start;
  start = cpu();
  connect("[10.0.0.2]:830", {}, HostKeyStatus::kUnknown, HostKeyStatus::kUnknown);
  const auto absent = cpu() - start;
  constexpr int kConnects = 5;
  start = cpu();
  for (int i = 0; i < kConnects; ++i) known();
  const auto later = (cpu() - start) / kConnects;
  std::printf(
      "CPU of the first connect to a host: %.1f ms, to a host not in the store: %.1f ms; of each "
      "later connect: %.3f ms\n",
      ms(first), ms(absent), ms(later));
  const auto bound = test::Scaled(std::chrono::milliseconds(100));
  EXPECT_LT(first, bound);
  EXPECT_LT(absent, bound);
  EXPECT_LT(later, bound);
  EXPECT_EQ(files_.Opens(), 1u);
}

}  // namespace
}  // namespace kyt::junos
