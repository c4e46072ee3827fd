// Runs under a private D-Bus session with gnome-keyring (see CMakeLists.txt); skips elsewhere.
#include <gtest/gtest.h>

#include "vault/keyring/keyring.h"
#include "vault/testing/sandbox.h"

namespace kyt::vault::keyring {
namespace {

TEST(SecretService, RoundTripInTheDefaultCollection) {
  // Tested before the store is built, so a run without the private bus ends here and never asks a
  // Secret Service for anything.
  if (std::getenv("KYT_PRIVATE_DBUS") == nullptr) {
    GTEST_SKIP()
        << "needs the private D-Bus session with gnome-keyring that its ctest entry starts";
  }
  Vault store(Settings{"kyt-test", {"secret-service"}, "", nullptr, ""});
  const Context ctx;
  v1::Secret s;
  s.Key = "db";
  s.Label = "the label";
  s.Data = R"({"user":"admin"})";
  auto set = store.Set(ctx, s);
  // A skip is allowed just for the connect failure; a different error from this first write falls
  // through to the assertion below and fails the test.
  if (!set && set.error().Message().find("secret-service: connect") != std::string::npos) {
    GTEST_SKIP() << "no Secret Service on the private bus: " << set.error().Message();
  }
  ASSERT_TRUE(set) << set.error().Message();
  s.Data = R"({"user":"second"})";
  ASSERT_TRUE(store.Set(ctx, s)) << "replaces the item";
  v1::SecretID id;
  id.Key = "db";
  auto got = store.Get(ctx, id);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Data, R"({"user":"second"})");
  EXPECT_EQ((*got)->Label, "the label");
  // The test never assigned Encoding, so this value does not merely echo something the test chose.
  EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_json);
  id.Key = "absent";
  EXPECT_EQ(store.Get(ctx, id).error(), ErrSecretNotFound());
  // Same backend and same key, with "db" still stored under "kyt-test"; the service name is the
  // one thing that differs, so finding nothing shows it takes part in the lookup.
  Vault other(Settings{"other-service", {"secret-service"}, "", nullptr, ""});
  id.Key = "db";
  EXPECT_EQ(other.Get(ctx, id).error(), ErrSecretNotFound()) << "items are per service";
}

}  // namespace
}  // namespace kyt::vault::keyring
