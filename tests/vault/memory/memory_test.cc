/*
 * Drives the in-memory store through one life cycle: write, read back, overwrite, delete, then
 * three lookups or deletes that must fail. One record is reused for both writes, so the overwrite
 * changes nothing but Data. The failing calls are reduced by a helper to plain optional errors and
 * checked in a single table.
 */
#include "vault/memory/memory.h"

#include <gtest/gtest.h>

#include "vault/testing/results.h"

namespace kyt::vault::memory {
namespace {

using kyt::testing::ErrorText;
constexpr auto Id = kyt::testing::SecretId;

// Drops the result's value type, so that Delete and Get, which return different results, can share
// one table column.
template <class T>
std::optional<Error> ErrorOf(const Result<T>& r) {
  return r ? std::nullopt : std::optional<Error>(r.error());
}

TEST(MemoryVault, StoresGetsAndDeletes) {
  auto store = New();
  const Context ctx;
  EXPECT_EQ((*store->About(ctx, v1::Empty()))->Name, "In-Memory Vault");

  v1::Secret s;
  s.Key = "k";
  s.Label = "l";
  s.Data = "d";
  s.Encoding = v1::SecretEncoding::encoding_proto;
  auto id = store->Set(ctx, s);
  ASSERT_TRUE(id);
  EXPECT_EQ((*id)->Key, "k");

  auto got = store->Get(ctx, Id("k"));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->Key, "k");
  EXPECT_EQ((*got)->Label, "l");
  EXPECT_EQ((*got)->Data, "d");
  EXPECT_EQ((*got)->Encoding, v1::SecretEncoding::encoding_proto) << "as stored";

  s.Data = "replaced";
  ASSERT_TRUE(store->Set(ctx, s));
  EXPECT_EQ((*store->Get(ctx, Id("k")))->Data, "replaced");

  EXPECT_TRUE(store->Delete(ctx, Id("k")));
  const struct {
    const char* what;
    std::optional<Error> error;
  } gone[] = {
      {"second delete", ErrorOf(store->Delete(ctx, Id("k")))},
      {"get after delete", ErrorOf(store->Get(ctx, Id("k")))},
      {"never stored", ErrorOf(store->Get(ctx, Id("other")))},
  };
  // The calls already ran, in order, while the array was filled; the loop just inspects the stored
  // errors. The assertion on c.error must come before it is dereferenced.
  for (const auto& c : gone) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(*c.error, ErrSecretNotFound());
    EXPECT_EQ(c.error->Message(), "rpc error: code = NotFound desc = secret not found");
  }
}

}  // namespace
}  // namespace kyt::vault::memory
