/*
 * Runs the keyring vault against real backends: encrypted files, the Linux kernel keyring and
 * pass. Secrets go in through Set and come back through Get, and failures are compared by text or
 * with the shared error values. The vault tests use a sandboxed home and cleared environment
 * variables, so the host's own session bus and password store do not affect them. One test builds
 * item files by hand to check files from other tools. The kernel and pass tests skip where the
 * host can't run them, and the last test covers the process runner by itself.
 */
#include "vault/keyring/keyring.h"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "utils/strings.h"
#include "vault/keyring/process.h"
#include "vault/testing/results.h"
#include "vault/testing/sandbox.h"

namespace kyt::vault::keyring {
namespace {

using kyt::testing::ErrorText;
constexpr auto Id = kyt::testing::SecretId;

// The encoding defaults to undefined, which Set accepts just as it accepts json; either way the
// item reads back as json.
v1::Secret MakeSecret(const std::string& key, const std::string& data, const std::string& label,
                      v1::SecretEncoding enc = v1::SecretEncoding::encoding_undefined) {
  v1::Secret s;
  s.Key = key;
  s.Data = data;
  s.Label = label;
  s.Encoding = enc;
  return s;
}

class KeyringTest : public kyt::testing::Sandbox {
 protected:
  // Several expected errors depend on these variables: "no D-Bus session bus" needs the bus to be
  // absent, and the pass message names the default store under home(). Tests that need a value set
  // it themselves.
  KeyringTest() {
    env().Set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    env().Set("XDG_RUNTIME_DIR", nullptr);
    env().Set("PASSWORD_STORE_DIR", nullptr);
  }
  const Context ctx_;
};

TEST_F(KeyringTest, KindsAreTriedInOrder) {
  // The last part of the expected text depends on the host: without pass the program is reported
  // missing, with it the sandbox home has no store yet.
  const std::string pass = FindInPath("pass").empty() ? "pass: not found in PATH"
                                                      : "pass: no password store at " +
                                                            home().string() + "/.password-store";
  const struct {
    const char* what;
    std::vector<std::string> kinds;
    std::string error;
  } cases[] = {
      {"other systems' kinds",
       {"wincred", "keychain", "kwallet"},
       "Specified keyring backend not available: wincred: not supported on this platform; "
       "keychain: not supported on this platform; kwallet: not supported on this platform"},
      {"the operating system's kinds, none here", New("svc")->settings().allowedBackends,
       "Specified keyring backend not available: wincred: not supported on this platform; "
       "keychain: not supported on this platform; secret-service: no D-Bus session bus; kwallet: "
       "not supported on this platform; " +
           pass},
      {"file without a folder",
       {"file"},
       "Specified keyring backend not available: file: no folder for the keyring files"},
  };
  // The constructor returns no status, so a backend that can't be opened shows up in the calls.
  // Set is checked after Get to show that a second call reports the same reasons, listed in the
  // order of the kinds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Vault v(Settings{"svc", c.kinds, "", nullptr, ""});
    EXPECT_EQ(ErrorText(v.Get(ctx_, Id("k"))), c.error);
    EXPECT_EQ(ErrorText(v.Set(ctx_, MakeSecret("k", "d", "l"))), c.error);
  }
  // The first kind that opens is used.
  Vault v(Settings{"svc",
                   {"wincred", "file"},
                   (home() / "ring").string(),
                   [](std::string_view) -> Result<std::string> { return std::string("pw"); },
                   ""});
  ASSERT_TRUE(v.Set(ctx_, MakeSecret("k", "d", "l")));
  // The item's file proves that the second kind took over after wincred failed. The test never
  // creates "ring", so the folder comes from the store.
  EXPECT_TRUE(std::filesystem::exists(home() / "ring" / "k"));
}

TEST_F(KeyringTest, EncryptedFileTable) {
  const std::string dir = (home() / "files").string();
  auto store = NewEncryptedFile("svc", dir, "correct horse");
  EXPECT_EQ((*store->About(ctx_, v1::Empty()))->Name, "Keyring Vault: svc");
  auto first = store->Set(ctx_, MakeSecret("db/admin%1", R"({"user":"a"})", "the label"));
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(store->Set(ctx_, MakeSecret("plain", "x", "", v1::SecretEncoding::encoding_json)));

  // The slash becomes %2F and the percent sign %25, so "db/admin%1" is stored as "db%2Fadmin%251".
  // Without the first the key would name a subfolder; without the second, a key that already
  // contains %2F could collide with an escaped one.
  const std::string file = dir + "/db%2Fadmin%251";
  ASSERT_TRUE(std::filesystem::exists(file)) << "one file per item, the key escaped";
  std::ifstream in(file);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored.find("the label"), std::string::npos) << "nothing in the clear";
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::others_read),
            std::filesystem::perms::none);

  // A null data marks a row that must fail. Each row opens its own Vault, so a read has to work
  // from the file and password and can't lean on state held by the store that wrote it. A wrong
  // password gives the same NotFound as a missing item, so callers can't tell the two apart.
  const struct {
    const char* what;
    std::unique_ptr<Vault> store;
    std::string key;
    const char* data;
    const char* label;
    std::string error;
  } cases[] = {
      {"round trip, json whatever was written", NewEncryptedFile("svc", dir, "correct horse"),
       "db/admin%1", R"({"user":"a"})", "the label", ""},
      {"second item", NewEncryptedFile("svc", dir, "correct horse"), "plain", "x", "", ""},
      {"wrong password", NewEncryptedFile("svc", dir, "wrong"), "plain", nullptr, nullptr,
       "rpc error: code = NotFound desc = secret not found"},
      {"missing item", NewEncryptedFile("svc", dir, "correct horse"), "none", nullptr, nullptr,
       "rpc error: code = NotFound desc = secret not found"},
      {"dot key", NewEncryptedFile("svc", dir, "correct horse"), "..", nullptr, nullptr,
       "rpc error: code = NotFound desc = secret not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = c.store->Get(ctx_, Id(c.key));
    if (c.data == nullptr) {
      EXPECT_EQ(ErrorText(got), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->Key, c.key);
    EXPECT_EQ((*got)->Data, c.data);
    EXPECT_EQ((*got)->Label, c.label);
    // The first item was written with an undefined encoding and still comes back as json.
    EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_json);
  }
  // Even a number without a name, 42, is refused with the same text.
  for (auto enc : {v1::SecretEncoding::encoding_proto, v1::SecretEncoding::encoding_binary,
                   static_cast<v1::SecretEncoding>(42)}) {
    SCOPED_TRACE(static_cast<int>(enc));
    EXPECT_EQ(ErrorText(store->Set(ctx_, MakeSecret("k", "d", "", enc))),
              "only json encoding is supported");
  }
  // "plain" exists at this point, so the error comes from delete being unsupported and not from a
  // missing item.
  EXPECT_EQ(store->Delete(ctx_, Id("plain")).error(), ErrDeleteNotImplemented());
  // As a file name ".." would mean the parent folder. Set names the bad key, while Get above just
  // reports it as not found.
  EXPECT_EQ(ErrorText(store->Set(ctx_, MakeSecret("..", "d", ""))), "invalid keyring key \"..\"");
}

// A compact JWE made by the documented steps (RFC 7518 PBES2, AES key wrap, AES-GCM), as other
// tools write the item files.
// `claimed` is the count the header states; the key is derived with `p2c`.
std::string CompactJwe(const std::string& password, const std::string& plaintext, int p2c,
                       int claimed = 0) {
  const std::string salt = *crypto::RandomBytes(16);
  // With claimed left at 0 the header states the true count.
  const std::string header = R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":)" +
                             std::to_string(claimed ? claimed : p2c) + R"(,"p2s":")" +
                             EncodeBase64Url(salt) + R"("})";
  // PBES2 salts the derivation with the algorithm name, a zero byte and the random salt: 18 + 1 +
  // 16 = 35 bytes. The zero is added as a char because inside a C string literal it would end the
  // text.
  const std::string salt_input = std::string("PBES2-HS256+A128KW") + '\0' + salt;
  unsigned char kek[16];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt_input.data()),
                    static_cast<int>(salt_input.size()), p2c, EVP_sha256(), 16, kek);
  // 32 bytes because A256GCM takes a 256-bit key; the wrapping key above is 16 bytes for A128KW.
  const std::string cek = *crypto::RandomBytes(32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // AES key wrap adds one 8-byte block, so the 32-byte key needs 40 bytes here.
  unsigned char wrapped[40];
  int len = 0, fin = 0;
  // The null IV selects the standard initial value of AES key wrap, which the unwrapping side
  // checks.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek, nullptr);
  EVP_EncryptUpdate(ctx, wrapped, &len, reinterpret_cast<const unsigned char*>(cek.data()), 32);
  EVP_EncryptFinal_ex(ctx, wrapped + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  const std::string iv = *crypto::RandomBytes(12);
  // The encoded header is both the first part of the file and the additional data of the seal. The
  // two must be the same string, or the tag won't verify.
  const std::string protected_b64 = EncodeBase64Url(header);
  const std::string sealed = *crypto::AesGcmSeal(cek, iv, plaintext, protected_b64);
  // Five parts joined by dots: header, wrapped key, IV, ciphertext and tag. The seal returns the
  // tag as its last 16 bytes, so it is cut off and written as a part of its own.
  return protected_b64 + "." +
         EncodeBase64Url(std::string(reinterpret_cast<char*>(wrapped), len + fin)) + "." +
         EncodeBase64Url(iv) + "." + EncodeBase64Url(sealed.substr(0, sealed.size() - 16)) + "." +
         EncodeBase64Url(sealed.substr(sealed.size() - 16));
}

TEST_F(KeyringTest, EncryptedFileReadsCompactFilesOfOtherTools) {
  const std::filesystem::path dir = home() / "other";
  std::filesystem::create_directories(dir);
  const std::string item = ItemJson({"svc-key", R"({"password":"p"})", "lbl", "desc"});
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // store reads it.
  std::ofstream(dir / "svc-key") << CompactJwe("pw", item, 8192);
  // The key is derived with 1000 rounds while the header claims 20,000,000, which keeps the test
  // itself quick.
  std::ofstream(dir / "greedy") << CompactJwe("pw", item, 1000, 20000000);
  auto store = NewEncryptedFile("svc", dir.string(), "pw");
  auto got = store->Get(ctx_, Id("svc-key"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Data, R"({"password":"p"})");
  EXPECT_EQ((*got)->Label, "lbl");
  // A file that asks for more iterations than any writer uses is refused, not computed.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store->Get(ctx_, Id("greedy")).error(), ErrSecretNotFound());
  // The time limit is what proves the refusal. Deriving with the claimed count would give the
  // wrong key and could end in the same NotFound, just much later.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Threads writing one item at once: each write lands whole and none reports a failure.
TEST_F(KeyringTest, EncryptedFileConcurrentWritesOfOneItem) {
  const std::string dir = (home() / "shared").string();
  auto store = NewEncryptedFile("svc", dir, "pw");
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  // One slot per thread, sized before the threads start, so they can write without a lock. The
  // main thread reads the slots after the joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Each thread has its own letter and length: thread 0 writes 200 times 'a', thread 7
        // writes 550 times 'h'. Pieces of two writes in one item would show up as mixed letters.
        auto set = store->Set(ctx_, MakeSecret("item", std::string(200 + 50 * t, 'a' + t), ""));
        if (!set) failures[t] = set.error().Message();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], "");
  }
  auto got = store->Get(ctx_, Id("item"));
  ASSERT_TRUE(got) << got.error().Message();
  const std::string& data = (*got)->Data;
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data, std::string(data.size(), data.front())) << "one writer's data, not a mix";
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "item") << "no temporary file is left behind";
}

TEST_F(KeyringTest, KernelKeyring) {
  // The user keyring is shared by the user's processes, so the process id keeps runs at the same
  // time apart.
  const std::string service = "kyt-test-" + std::to_string(::getpid());
  // Adding a throw-away key tells whether the kernel allows these calls here, as some containers
  // block them. It is unlinked again before the real test.
  const key_serial_t probe =
      add_key("user", (service + "-probe").c_str(), "x", 1, KEY_SPEC_USER_KEYRING);
  if (probe < 0) GTEST_SKIP() << "the kernel keyring is not usable here: " << std::strerror(errno);
  keyctl_unlink(probe, KEY_SPEC_USER_KEYRING);

  auto store = NewLinuxKernelKeyring(service);
  EXPECT_EQ(store->settings().allowedBackends, std::vector<std::string>{"keyctl"});
  EXPECT_EQ(store->settings().keyctlscope, "user");
  // The length 7 keeps the bytes after the embedded zero; without it the data would stop at "bin".
  ASSERT_TRUE(store->Set(ctx_, MakeSecret("k1", std::string("bin\0ary", 7), "dropped")));
  auto got = store->Get(ctx_, Id("k1"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Data, std::string("bin\0ary", 7));
  EXPECT_EQ((*got)->Label, "") << "keyctl keeps no labels";
  EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_json);
  ASSERT_TRUE(store->Set(ctx_, MakeSecret("k1", "replaced", "")));
  EXPECT_EQ((*store->Get(ctx_, Id("k1")))->Data, "replaced");
  EXPECT_EQ(store->Get(ctx_, Id("absent")).error(), ErrSecretNotFound());
  // 40000 bytes is over the 32767 the kernel allows for a "user" key, and the failure is reported
  // with the store's own text.
  EXPECT_EQ(ErrorText(store->Set(ctx_, MakeSecret("big", std::string(40000, 'x'), ""))),
            "keyctl: item is too large");

  // The items sit in a ring named after the service, so unlinking that ring drops them together.
  // It has to be done by hand because the user keyring outlives this process. The final 0 means
  // the found ring is not linked anywhere else.
  const long ring = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring", service.c_str(), 0);
  ASSERT_GT(ring, 0);
  keyctl_unlink(static_cast<key_serial_t>(ring), KEY_SPEC_USER_KEYRING);
}

// pass with a throw-away GnuPG home and store.
TEST_F(KeyringTest, PassStore) {
  if (FindInPath("pass").empty() || FindInPath("gpg").empty()) {
    GTEST_SKIP() << "pass or gpg is not installed";
  }
  const std::string gnupg = (home() / "gnupg").string();
  std::filesystem::create_directories(gnupg);
  // GnuPG expects its home to be open to the owner alone and warns otherwise.
  std::filesystem::permissions(gnupg, std::filesystem::perms::owner_all);
  env().Set("GNUPGHOME", gnupg.c_str());
  env().Set("PASSWORD_STORE_DIR", (home() / "store").string().c_str());
  // Stops the agent from a destructor so that it also happens when an ASSERT leaves the test
  // early. Locals go before the fixture does, so GNUPGHOME still points at this agent's folder.
  struct AgentStop {
    ~AgentStop() {
      (void)RunProcess({"gpgconf", "--kill", "gpg-agent"}, "", std::chrono::seconds(10));
    }
  } stop;
  // Batch mode with an empty passphrase keeps gpg from prompting, here and when the store decrypts
  // later.
  auto gen = RunProcess({"gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                         "t@example.invalid", "future-default", "default", "never"},
                        "", std::chrono::seconds(60));
  // A program that ran and exited with an error still gives a result, so both the result and its
  // exit code need checking.
  ASSERT_TRUE(gen && gen->exit_code == 0) << (gen ? gen->err : gen.error().Message());
  auto init = RunProcess({"pass", "init", "t@example.invalid"}, "", std::chrono::seconds(30));
  ASSERT_TRUE(init && init->exit_code == 0) << (init ? init->err : init.error().Message());

  Vault store(Settings{"svc", {"pass"}, "", nullptr, ""});
  ASSERT_TRUE(store.Set(ctx_, MakeSecret("team/db", R"({"user":"x"})", "lbl")));
  auto got = store.Get(ctx_, Id("team/db"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Data, R"({"user":"x"})");
  EXPECT_EQ((*got)->Label, "lbl");
  // Here a slash in the key does make a subfolder, unlike in the encrypted-file store, where it is
  // escaped.
  EXPECT_TRUE(std::filesystem::exists(home() / "store" / "team" / "db.gpg"));
  EXPECT_EQ(store.Get(ctx_, Id("absent")).error(), ErrSecretNotFound());
  // These names would climb out of the store, be taken as an option, be an absolute path, or hold
  // an empty segment. Each must be refused before an entry is written.
  for (const char* bad : {"../escape", "-rf", "/abs", "a//b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorText(store.Set(ctx_, MakeSecret(bad, "d", ""))),
              "invalid pass entry \"" + std::string(bad) + "\"");
  }
}

TEST(Process, ArgumentsAreNotAShell) {
  // printf repeats its format for each argument, so the bars show where one ends. "a b" stays
  // whole and "$(id)" stays literal, which shows that no shell has split or expanded them.
  auto r = RunProcess({"printf", "%s|", "a b", "$(id)", ";x"}, "", std::chrono::seconds(10));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->out, "a b|$(id)|;x|");
  // cat ends only once its input is closed, so this also shows that the runner closes stdin after
  // writing.
  auto cat = RunProcess({"cat"}, "through stdin", std::chrono::seconds(10));
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->out, "through stdin");
  auto slow = RunProcess({"sleep", "30"}, "", std::chrono::milliseconds(200));
  EXPECT_EQ(ErrorText(slow), "sleep: timed out");
  EXPECT_EQ(ErrorText(RunProcess({"no-such-program-kyt"}, "", std::chrono::seconds(1))),
            "no-such-program-kyt: not found in PATH");
  // A non-zero exit is a normal result carrying the code; errors are for programs that could not
  // be found or ran out of time.
  auto code = RunProcess({"sh", "-c", "exit 3"}, "", std::chrono::seconds(10));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->exit_code, 3);
}

}  // namespace
}  // namespace kyt::vault::keyring
