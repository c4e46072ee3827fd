/*
 * Pins the exact type codes and value bytes of encoded primitives, and the C++ values held by the
 * Data constructors. Expected codes are written through Code and expected bytes as hex through
 * FromHex, so a changed encoding shows up as a byte difference. The remaining tests cover sizes,
 * references, the time origin that durations count from, equality per type and the duration
 * pattern.
 */
#include "types/primitive.h"

#include <limits>

#include <gtest/gtest.h>

#include "types/testing/hex.h"
#include "types/textforms.h"
#include "types/value.h"
#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

using testing::Code;
using testing::FromHex;

// Integers are zigzag varints: positive infinity is 2^63 - 1, encoded as 2^64 - 2, and negative
// infinity is -2^63, encoded as 2^64 - 1. Times are eight little-endian bytes of seconds, then
// four of nanoseconds.
TEST(PrimitiveConstants, Bytes) {
  struct Case {
    const llx::Primitive* p;
    std::string type;
    const char* value_hex;
  };
  const Case cases[] = {
      {&unsetPrimitive(), Code({0}), ""},
      {&nullPrimitive(), Code({2}), ""},
      {&emptyPrimitive(), Code({13}), ""},
      {&intInfinityPrimitive(), Code({5}), "FE FF FF FF FF FF FF FF FF 01"},
      {&intNegInfinityPrimitive(), Code({5}), "FF FF FF FF FF FF FF FF FF 01"},
      {&unboundedFuturePrimitive(), Code({9}), "FF FF FF FF FF FF FF 7F 00 00 00 00"},
      {&unboundedPastPrimitive(), Code({9}), "01 00 00 00 00 00 00 80 00 00 00 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p->Type, c.type);
    EXPECT_EQ(EncodeHex(c.p->Value), EncodeHex(FromHex(c.value_hex))) << c.value_hex;
  }
  // Handed out as the same instances.
  EXPECT_EQ(&nullPrimitive(), &nullPrimitive());
}

// Zigzag doubles 300 to 600; its low seven bits, 0x58, take the continuation bit to give D8, and
// the remaining 4 follows. Function references use the same encoding: 2^32 + 2 becomes 2^33 + 4,
// which takes five bytes. A null time pointer gives the null type code.
TEST(PrimitiveConstructors, TypeAndBytes) {
  struct Case {
    PrimitivePtr p;
    std::string type;
    const char* value_hex;
  };
  auto t = timex::Time::Unix(1, 500000000);
  Case cases[] = {
      {BoolPrimitive(true), Code({4}), "01"},
      {BoolPrimitive(false), Code({4}), "00"},
      {IntPrimitive(300), Code({5}), "D8 04"},
      {FloatPrimitive(1.5), Code({6}), "00 00 00 00 00 00 F8 3F"},
      {StringPrimitive("ab"), Code({7}), "61 62"},
      {RegexPrimitive("ab"), Code({8}), "61 62"},
      {TimePrimitive(&t), Code({9}), "01 00 00 00 00 00 00 00 00 65 CD 1D"},
      {TimePrimitive(nullptr), Code({2}), ""},
      {RangePrimitive(FromHex("11 10 0A")), Code({30}), "11 10 0A"},
      {FunctionPrimitive(0), Code({28, 0}), "00"},
      {FunctionPrimitive((uint64_t{1} << 32) | 2), Code({28, 0}), "84 80 80 80 20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p->Type, c.type) << c.value_hex;
    EXPECT_EQ(EncodeHex(c.p->Value), EncodeHex(FromHex(c.value_hex))) << c.value_hex;
  }
  std::vector<PrimitivePtr> list;
  list.push_back(IntPrimitive(1));
  // The element type comes from the argument, not from the members: the list holds an int, yet the
  // code says string.
  auto arr = ArrayPrimitive(std::move(list), String);
  EXPECT_EQ(arr->Type, Code({25, 7}));
  EXPECT_EQ(arr->Array.size(), 1u);
}

// A null pointer is nil too, but a type code of 2 followed by another byte is not.
TEST(Primitive, IsNil) {
  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(&nullPrimitive()));
  EXPECT_FALSE(IsNil(NewPrimitive(Type(Code({2, 5}))).get()));
  EXPECT_FALSE(IsNil(&unsetPrimitive()));
}

// The two ints have one and two value bytes, yet the list counts 11, so Size adds more than the
// members' value bytes.
TEST(Primitive, Size) {
  auto list = NewPrimitive(Array(Int));
  list->Array.push_back(IntPrimitive(1));
  list->Array.push_back(IntPrimitive(300));
  EXPECT_EQ(Size(*list), 11);

  auto map = NewPrimitive(Map(String, String));
  map->Map.emplace("ab", StringPrimitive("xyz"));
  EXPECT_EQ(Size(*map), 17);

  EXPECT_EQ(Size(llx::Primitive()), 0);
  auto block = NewPrimitive(Block, "abc");
  block->Map.emplace("k", StringPrimitive("xyz"));
  EXPECT_EQ(Size(*block), 3);  // only its value bytes
}

// RefV2 returns the whole reference and whether there is one; RefV1 keeps the low 32 bits, so 2^32
// + 2 reads as 2. A reference type without value bytes panics instead of returning false.
TEST(Primitive, Refs) {
  auto fn = NewPrimitive(Type(Code({28, 5})), FromHex("84 80 80 80 20"));
  EXPECT_EQ(RefV2(*fn), std::make_pair((uint64_t{1} << 32) | 2, true));
  EXPECT_EQ(RefV1(*fn), std::make_pair(int32_t{2}, true));
  auto notRef = NewPrimitive(Type(Code({3, 7})), FromHex("02"));
  EXPECT_EQ(RefV2(*notRef), std::make_pair(uint64_t{0}, false));
  EXPECT_EQ(RefV1(*StringPrimitive("x")), std::make_pair(int32_t{0}, false));
  try {
    RefV2(*NewPrimitive(Ref));
    ADD_FAILURE();
  } catch (const kyt::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "Failed to read bytes into integer: ''\n");
  }
}

// An absent time or IP yields the shared null instance itself, so pointers are compared. Narrow
// integers widen to int64_t by value: uint8_t 200 stays 200.
TEST(ValueConstructors, SharedConstantsAndForms) {
  EXPECT_EQ(TimeDataPtr(nullptr), SharedNull());
  EXPECT_EQ(IPData(RawIP{}), SharedNull());
  auto seven = IntData(int32_t{7});
  EXPECT_EQ(seven->Type, Int);
  EXPECT_EQ(seven->Value.As<int64_t>(), 7);
  EXPECT_EQ(IntData(uint8_t{200})->Value.As<int64_t>(), 200);
  EXPECT_EQ(HostValue(int32_t{-3}).As<int64_t>(), -3);  // narrower integers are ints, not refs
  EXPECT_EQ(MapData({}, Int)->Type.Code(), Code({26, 7, 5}));
  EXPECT_EQ(ArrayData({}, String)->Type.Code(), Code({25, 7}));
  EXPECT_EQ(ResourceData(nullptr, "junos")->Type, Resource("junos"));
  EXPECT_EQ(SharedTrue()->Value.As<bool>(), true);
  EXPECT_EQ(SharedFalse()->Value.As<bool>(), false);
  EXPECT_EQ(SharedUnset()->Type, Unset);
  // A host value of the wrong form is an internal inconsistency.
  EXPECT_THROW(seven->Value.As<std::string>(), kyt::Panic);
}

// Duration zero is the start of year 0, 719528 days of 86400 seconds before the Unix epoch, hence
// the offset 62167219200. Adding it to the largest int64 wraps to the minimum plus 62167219199,
// because crossing the boundary uses up one.
TEST(Durations, Origin) {
  EXPECT_TRUE(timex::DurationToTime(0).Equal(timex::DurationZeroTime()));
  EXPECT_EQ(timex::TimeToDuration(timex::DurationZeroTime()), 0);
  EXPECT_EQ(timex::TimeToDuration(timex::Time::Unix(0)), 62167219200);
  EXPECT_EQ(timex::DurationZeroTime().Seconds(), -62167219200);
  EXPECT_EQ(timex::UnboundedPastTime().Seconds(), std::numeric_limits<int64_t>::min() + 1);
  // Both directions wrap at the ends of the range.
  EXPECT_EQ(timex::TimeToDuration(timex::UnboundedFutureTime()),
            std::numeric_limits<int64_t>::min() + 62167219199);
  EXPECT_EQ(timex::DurationToTime(std::numeric_limits<int64_t>::min()).Seconds(),
            std::numeric_limits<int64_t>::max() - 62167219199);
}

TEST(TypeEquality, Table) {
  auto eq = [](const Type& t, const HostValue& a, const HostValue& b) {
    // A type without an equality function gives null, which eq reports as false. The checks for
    // missing functions therefore look at the pointer directly.
    const EqualityFunc* f = typeEquality(t);
    return f != nullptr && (*f)(a, b);
  };
  EXPECT_TRUE(eq(Bool, true, true));
  EXPECT_FALSE(eq(Bool, true, false));
  EXPECT_TRUE(eq(Int, int64_t{3}, int64_t{3}));
  EXPECT_FALSE(eq(Int, int64_t{3}, 3.0));  // both must hold integers
  EXPECT_TRUE(eq(Float, 0.0, -0.0));
  EXPECT_FALSE(eq(Float, std::nan(""), std::nan("")));
  EXPECT_TRUE(eq(String, "a", "a"));
  EXPECT_TRUE(eq(Regex, "a", "a"));
  EXPECT_FALSE(eq(String, "a", "b"));

  auto utc = std::make_shared<const timex::Time>(timex::Time::Unix(100, 5, timex::Zone::UTC()));
  auto east =
      std::make_shared<const timex::Time>(timex::Time::Unix(100, 5, timex::Zone::Fixed("X", 3600)));
  EXPECT_TRUE(eq(Time, TimePtr(utc), TimePtr(east)));
  EXPECT_FALSE(eq(Time, TimePtr(utc), TimePtr()));
  EXPECT_FALSE(eq(Time, TimePtr(), TimePtr()));

  EXPECT_TRUE(eq(Score, Bytes{FromHex("00 05")}, Bytes{FromHex("00 05")}));
  EXPECT_EQ(typeEquality(Array(Int)), nullptr);
  EXPECT_EQ(typeEquality(Type(Code({5, 5}))), nullptr);
  EXPECT_EQ(typeEquality(Dict), nullptr);
}

}  // namespace
}  // namespace kyt::types

#include "types/patterns.h"

namespace kyt::types {
namespace {

// A full match does not promise a number, since a lone dot matches as well.
TEST(Patterns, CompileAndMatch) {
  std::string number, unit;
  EXPECT_TRUE(re2::RE2::FullMatch("12days", durationTextPattern(), &number, &unit));
  EXPECT_EQ(number, "12");
  EXPECT_EQ(unit, "days");
  EXPECT_TRUE(re2::RE2::FullMatch(".", durationTextPattern()));
  EXPECT_FALSE(re2::RE2::FullMatch("1.5h", durationTextPattern()));
}

}  // namespace
}  // namespace kyt::types
