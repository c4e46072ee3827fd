// Package URLs of platforms, and the asset's purl field over a device.
#include <gtest/gtest.h>

#include "junos/resources/collector_table.h"
#include "junos/resources/purl.h"
#include "junos/resources/testing/fixture.h"

namespace kyt::junos::resources {
namespace {

using tarvoln::providers::v1::Platform;

// Checks the package URL text made from a platform, first by calling the purl functions directly
// and then through the asset's purl field. A URL is the name, then the version after @ and the
// runtime as a qualifier, and an empty version or runtime is left out along with its mark. The
// field gets its platform from the runtime, which copies it from the test device, so the platform
// must be set before the field is first read.
Platform platform(std::string name, std::string version, std::string runtime) {
  Platform p;
  p.Name = std::move(name);
  p.Version = std::move(version);
  p.Runtime = std::move(runtime);
  return p;
}

TEST(Purl, PlatformURLs) {
  struct Case {
    Platform p;
    std::string want;
  };
  Case cases[] = {
      {platform("junos", "21.4R3-S5.4", "mx480-3.a"),
       "pkg:platform/junos@21.4R3-S5.4?runtime=mx480-3.a"},
      {platform("junos", "21.4R3", ""), "pkg:platform/junos@21.4R3"},
      {platform("junos", "", "srx300"), "pkg:platform/junos?runtime=srx300"},
      {platform("junos", "1.0", "ex 4300/48p"), "pkg:platform/junos@1.0?runtime=ex%204300%2F48p"},
      {platform("junos", "1.0", "a&b=c+d"), "pkg:platform/junos@1.0?runtime=a%26b%3Dc%2Bd"},
      {platform("ju nos", "1@2", "r"), "pkg:platform/ju%20nos@1%402?runtime=r"},
      {platform("junos", "1.0", "\xc3\xa9"), "pkg:platform/junos@1.0?runtime=%C3%A9"},
  };
  // Reserved characters are escaped so that they cannot pass for separators: the @ in version 1@2
  // becomes %40. Text beyond ASCII is escaped byte by byte, so one two-byte character gives
  // %C3%A9.
  for (const Case& c : cases) {
    auto got = purl::NewPlatformPurl(&c.p);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
  auto none = purl::NewPlatformPurl(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "platform is required");
}

TEST(Purl, QualifiersInKeyOrderWithoutEmptyValues) {
  // Three go in and two come out: the empty value is dropped, and Alpha moves ahead of zeta with
  // its capital kept.
  auto q = purl::NewQualifiers({{"zeta", "1"}, {"Alpha", "2"}, {"empty", ""}});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].key, "Alpha");
  EXPECT_EQ(q[1].key, "zeta");
}

TEST(Purl, AssetFieldFromTheConnectionPlatformCachedOnce) {
  auto rt = testing::NewTestRuntime();
  Bindings b(JunosCollectors());
  auto asset = b.NewResource(rt, "asset", {});
  ASSERT_TRUE(asset);
  // No platform yet: the empty text, and it stays.
  std::unique_ptr<pb::DataRes> first = b.GetData(**asset, "purl");
  ASSERT_TRUE(first->Data);
  EXPECT_EQ(first->Data->Type, types::String.Code());
  EXPECT_EQ(first->Data->Value, "");
  // Too late for this asset: the empty text was stored by the first read and is not computed
  // again.
  rt->device->platform = platform("junos", "22.2R1", "vmx");
  EXPECT_EQ(b.GetData(**asset, "purl")->Data->Value, "");
  // A fresh runtime with the platform present.
  auto rt2 = testing::NewTestRuntime();
  rt2->device->platform = platform("junos", "22.2R1", "vmx");
  rt2->SetRecording(true);  // purl never consults the recording
  auto asset2 = b.NewResource(rt2, "asset", {});
  ASSERT_TRUE(asset2);
  EXPECT_EQ(b.GetData(**asset2, "purl")->Data->Value, "pkg:platform/junos@22.2R1?runtime=vmx");
  EXPECT_EQ(rt2->field_lookups, 0);
  // These are plain tests without a fixture's TearDown, so the two runtimes made here are dropped
  // by hand.
  testing::DropRuntimes();
}

}  // namespace
}  // namespace kyt::junos::resources
