/*
 * Checks RawIP's text and wire forms, and how code chunks yield their types. The RawIP tests go
 * from address bytes to text, then through Marshal and UnmarshalIP, and last through a primitive
 * and back. The chunk tests build small code objects by hand and resolve refs in them, where a
 * ref's integer value names the chunk whose type replaces it. The two code layouts number their
 * chunks differently, so each has its own test.
 */
#include <gtest/gtest.h>

#include "types/chunk_types.h"
#include "types/convert.h"
#include "types/ip.h"
#include "types/primitive.h"
#include "types/testing/hex.h"
#include "types/textforms.h"
#include "types/valuebytes.h"
#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

using testing::Code;
using testing::FromHex;

TEST(RawIP, AddressTexts) {
  struct Case {
    const char* hex;
    const char* text;
    uint8_t version;
  };
  const Case cases[] = {
      {"C0 A8 01 02", "192.168.1.2", 4},
      {"00 00 00 00 00 00 00 00 00 00 FF FF 0A 00 00 01", "10.0.0.1", 4},
      {"20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", "2001:db8::1", 6},
      {"20 01 0D B8 00 00 00 01 00 00 00 00 00 00 00 01", "2001:db8:0:1::1",
       6},  // longest run wins
      {"20 01 0D B8 00 00 00 00 00 01 00 00 00 00 00 01", "2001:db8::1:0:0:1",
       6},  // first of a tie
      {"20 01 0D B8 00 01 00 00 00 01 00 01 00 01 00 01", "2001:db8:1:0:1:1:1:1",
       6},  // one zero group
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "::", 6},
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "::1", 6},
      {"FE 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "fe80::", 6},
      {"", "<nil>", 0},
      {"01 02 03", "?010203", 0},
  };
  for (const auto& c : cases) {
    // The Version passed here is 0 throughout, so the text and the version both have to come from
    // the address bytes: 16 bytes with FF FF before the last four read as IPv4.
    RawIP ip{FromHex(c.hex), 0, false, 0};
    EXPECT_EQ(ip.AddressText(), c.text);
    EXPECT_EQ(IPVersionOf(ip.Address), c.version) << c.text;
  }
  // The length 8 is stored but not marked as given. CIDR writes it regardless, while String adds
  // it only once HasPrefixLength is true.
  RawIP v4{FromHex("0A 00 00 00"), 4, false, 8};
  EXPECT_EQ(v4.String(), "10.0.0.0");
  EXPECT_EQ(v4.CIDR(), "10.0.0.0/8");
  v4.HasPrefixLength = true;
  EXPECT_EQ(v4.String(), "10.0.0.0/8");
  // No address gives an empty text, but bytes of an impossible length are an error.
  EXPECT_EQ(*RawIP{}.MarshalText(), "");
  auto bad = RawIP{FromHex("01 02 03"), 0, false, 0}.MarshalText();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().ends_with("invalid IP address"));
}

TEST(RawIP, Codec) {
  RawIP ip{FromHex("0A 00 00 01"), 4, true, 24};
  auto bytes = ip.Marshal();
  ASSERT_TRUE(bytes);
  // 0a 04 opens field 1 with its 4 address bytes, 10 01 is field 2 holding 1, and 18 18 is field 3
  // holding 24 (hex 18).
  EXPECT_EQ(EncodeHex(*bytes),
            "0a040a000001100118"
            "18");
  auto back = UnmarshalIP(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->Address, ip.Address);
  EXPECT_EQ((*back)->Version, 4);
  EXPECT_TRUE((*back)->HasPrefixLength);
  EXPECT_EQ((*back)->PrefixLength, 24);

  // An empty message is valid and gives an empty address with version 0, not an error.
  auto none = UnmarshalIP("");
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)->Address.empty());
  EXPECT_EQ((*none)->Version, 0);
  EXPECT_FALSE(UnmarshalIP(FromHex("0A 05 01")));  // truncated: the reader's error

  // The ip kind through the conversions, both ways.
  auto p = raw2primitive(HostValue(std::make_shared<const RawIP>(ip)), IP);
  ASSERT_TRUE(p);
  RawDataPtr d = RawDataOf(p->get());
  ASSERT_FALSE(d->Error);
  EXPECT_EQ(d->Value.As<IPPtr>()->CIDR(), "10.0.0.1/24");
  // A message without address reads as the shared null.
  RawIP prefixOnly{"", 0, true, 8};
  EXPECT_EQ(RawDataOf(NewPrimitive(IP, *prefixOnly.Marshal()).get()), SharedNull());
  // The length byte announces 5 bytes and only one follows. Here the failure travels inside the
  // data, which keeps its IP type.
  RawDataPtr broken = RawDataOf(NewPrimitive(IP, FromHex("0A 05 01")).get());
  ASSERT_TRUE(broken->Error);
  EXPECT_EQ(broken->Type, IP);
}

// The primitive is moved into the chunk, so a test can pass a temporary and keep only the chunk.
std::unique_ptr<llx::Chunk> primitiveChunk(PrimitivePtr p) {
  auto c = std::make_unique<llx::Chunk>();
  c->Call = llx::Chunk_Call::PRIMITIVE;
  c->Primitive = std::move(p);
  return c;
}

// A V2 ref packs the block number into the high 32 bits and the chunk number into the low 32 bits,
// both counted from 1.
TEST(ChunkTypes, V2) {
  llx::CodeV2 code;
  auto block = std::make_unique<llx::Block>();
  block->Chunks.push_back(primitiveChunk(StringPrimitive("s")));  // 1:1
  block->Chunks.push_back(primitiveChunk(IntPrimitive(5)));       // 1:2
  code.Blocks.push_back(std::move(block));

  llx::Chunk property;
  property.Call = llx::Chunk_Call::PROPERTY;
  property.Id = "junos.interface";
  EXPECT_EQ(DereferencedTypeV2(property, code), Resource("junos.interface"));
  llx::CodeV1 v1;
  // The same property chunk gives its resource type under V2 but Any under V1.
  EXPECT_EQ(DereferencedTypeV1(property, v1), Any);
  EXPECT_EQ(ChunkType(property), Resource("junos.interface"));

  llx::Chunk fn;
  fn.Call = llx::Chunk_Call::FUNCTION;
  fn.Function = std::make_unique<llx::Function>();
  fn.Function->Type = Code({25, 3});
  // The declared type comes back as it is, with its ref element unresolved.
  EXPECT_EQ(DereferencedTypeV2(fn, code).Code(), Code({25, 3}));

  auto ref =
      primitiveChunk(NewPrimitive(Ref, int2bytes(static_cast<int64_t>((uint64_t{1} << 32) | 2))));
  // The value is block 1, chunk 2, which is the int 5.
  EXPECT_EQ(DereferencedTypeV2(*ref, code), Int);

  auto listOfRef = primitiveChunk(
      NewPrimitive(Type(Code({25, 3})), int2bytes(static_cast<int64_t>((uint64_t{1} << 32) | 1))));
  // Only the ref inside the list type is replaced: chunk 1:1 is a string, so 3 becomes 7 and the
  // leading 25 stays.
  EXPECT_EQ(DereferencedTypeV2(*listOfRef, code).Code(), Code({25, 7}));

  // Refs that name no chunk stop instead of reading outside the code.
  auto dangling =
      primitiveChunk(NewPrimitive(Ref, int2bytes(static_cast<int64_t>((uint64_t{2} << 32) | 1))));
  // Block 2 is named, but the code has a single block.
  EXPECT_THROW(DereferencedTypeV2(*dangling, code), kyt::Panic);
  // Zero is out of range for both parts, since counting starts at 1.
  auto zero = primitiveChunk(NewPrimitive(Ref, int2bytes(0)));
  EXPECT_THROW(DereferencedTypeV2(*zero, code), kyt::Panic);
  auto empty = primitiveChunk(NewPrimitive(Ref));
  EXPECT_THROW(DereferencedTypeV2(*empty, code), kyt::Panic);

  // A chunk that refers to itself stops instead of exhausting the stack.
  llx::CodeV2 loop;
  auto b = std::make_unique<llx::Block>();
  b->Chunks.push_back(
      primitiveChunk(NewPrimitive(Ref, int2bytes(static_cast<int64_t>((uint64_t{1} << 32) | 1)))));
  loop.Blocks.push_back(std::move(b));
  EXPECT_THROW(DereferencedTypeV2(*loop.Blocks[0]->Chunks[0], loop), kyt::Panic);

  // A FUNCTION chunk whose Function pointer is unset falls back to Any.
  llx::Chunk bare;
  bare.Call = llx::Chunk_Call::FUNCTION;
  EXPECT_EQ(ChunkType(bare), Any);
}

// V1 has no blocks, so a ref is a plain chunk number counted from 1: 1 is the dict below, and 2
// lies past the end.
TEST(ChunkTypes, V1) {
  llx::CodeV1 code;
  code.Code.push_back(primitiveChunk(NewPrimitive(Dict)));  // chunk 1
  EXPECT_EQ(TypeStringV1(*IntPrimitive(3), code), "int");
  auto mapOfRef = NewPrimitive(Type(Code({26, 7, 3})), int2bytes(1));
  EXPECT_EQ(TypeStringV1(*mapOfRef, code), "map[string]dict");
  auto ref = primitiveChunk(NewPrimitive(Ref, int2bytes(1)));
  EXPECT_EQ(DereferencedTypeV1(*ref, code), Dict);
  EXPECT_THROW(TypeStringV1(*NewPrimitive(Ref, int2bytes(2)), code), kyt::Panic);
}

}  // namespace
}  // namespace kyt::types
