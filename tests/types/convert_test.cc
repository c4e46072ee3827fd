#include "types/convert.h"

#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "types/testing/deep_value.h"
#include "types/testing/hex.h"
#include "types/textforms.h"
#include "types/valuebytes.h"
#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

using testing::Code;
using testing::DeepDictPrimitiveBytes;
using testing::FromHex;

std::string dictBytes(const HostValue& v) {
  auto p = raw2primitive(v, Dict);
  EXPECT_TRUE(p) << (p ? "" : p.error().Message());
  if (!p) return {};
  EXPECT_EQ((*p)->Type, Dict.Code());
  return EncodeHex((*p)->Value);
}

TEST(DictBytes, DeterministicEncoding) {
  struct Case {
    HostValue v;
    const char* hex;
  };
  const Case cases[] = {
      {HostValue(true), "0A 01 04 12 01 01"},
      {HostValue(false), "0A 01 04 12 01 00"},
      {HostValue(), "0A 01 02"},
      {HostValue(int64_t{5}), "0A 01 05 12 01 0A"},
      {HostValue("ab"), "0A 01 07 12 02 61 62"},
      {HostValue(List{HostValue(int64_t{1}), HostValue()}),
       "0A 02 19 0A 1A 06 0A 01 05 12 01 02 1A 03 0A 01 02"},
      {HostValue(StringMap{{"b", HostValue(true)}, {"a", HostValue(int64_t{2})}}),
       "0A 03 1A 07 0A 22 0B 0A 01 61 12 06 0A 01 05 12 01 04 22 0B 0A 01 62 12 06 0A 01 04 12 01 01"},
  };
  for (const auto& c : cases) {
    if (c.v.IsNone()) {
      // An absent host value is the null primitive before any converter runs; the dict of none
      // comes from dict2primitive directly.
      auto p = dict2primitive(c.v);
      ASSERT_TRUE(p);
      EXPECT_EQ(EncodeHex(*(*p)->MarshalVT()), EncodeHex(FromHex(c.hex)));
      continue;
    }
    EXPECT_EQ(dictBytes(c.v), EncodeHex(FromHex(c.hex))) << c.hex;
  }
}

TEST(DictBytes, RoundTripAndUnsupported) {
  HostValue nested(
      StringMap{{"list", HostValue(List{HostValue(1.5), HostValue("x")})}, {"n", HostValue()}});
  auto p = raw2primitive(nested, Dict);
  ASSERT_TRUE(p);
  RawDataPtr back = RawDataOf(p->get());
  ASSERT_FALSE(back->Error);
  EXPECT_EQ(back->Type, Dict);
  const auto& m = *back->Value.As<StringMapPtr>();
  EXPECT_TRUE(m.at("n").IsNone());
  const auto& l = *m.at("list").As<ListPtr>();
  EXPECT_EQ(l[0].As<double>(), 1.5);
  EXPECT_EQ(l[1].As<std::string>(), "x");

  auto bad = raw2primitive(HostValue(CodeRef{1}), Dict);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "failed to convert dict to primitive, unsupported child type: ref");
}

TEST(Raw2Primitive, Errors) {
  struct Case {
    HostValue v;
    Type t;
    std::string message;
  };
  const Case cases[] = {
      {HostValue(int64_t{1}), Type(), "cannot serialize value of unknown type"},
      {HostValue(int64_t{1}), Ref, "cannot serialize data type ref"},
      {HostValue(int64_t{1}), StringSlice, "cannot serialize data type stringslice"},
      {HostValue("x"), Int, "could not convert string to int"},
      {HostValue(int64_t{1}), Bool, "could not convert int64 to bool"},
      {HostValue(int64_t{1}), Float, "could not convert int64 to float"},
      {HostValue(int64_t{1}), Array(String), "could not convert int64 to []string"},
      {HostValue(StringMap{}), Type(Code({26, 6, 7})),
       "only supports turning string or int maps into primitives, not map[float]string"},
      {HostValue(int64_t{1}), Type(Code({26})), "cannot serialize map with unknown key type: map"},
      {HostValue(List{HostValue("a"), HostValue(int64_t{2})}), Array(String),
       "could not convert int64 to string"},
      {HostValue(StringMap{{"k", HostValue(int64_t{1})}}), Block,
       "could not convert map[string]any to block"},
  };
  for (const auto& c : cases) {
    auto r = raw2primitive(c.v, c.t);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(Raw2Primitive, Kinds) {
  // Absent values: unset only for the exact unset code.
  EXPECT_EQ((*raw2primitive(HostValue(), Unset))->Type, Unset.Code());
  EXPECT_EQ((*raw2primitive(HostValue(), Int))->Type, Nil.Code());

  // Int from floats truncates toward zero; NaN and out-of-range values clamp.
  struct FloatCase {
    double f;
    int64_t n;
  };
  const FloatCase floats[] = {
      {2.9, 2},
      {-2.9, -2},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::min()},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : floats) {
    auto p = raw2primitive(HostValue(c.f), Int);
    ASSERT_TRUE(p);
    EXPECT_EQ(bytes2int((*p)->Value), c.n) << c.f;
  }

  // String and version keep the whole requested code; regex is always (8).
  EXPECT_EQ((*raw2primitive(HostValue("a"), Type(Code({7, 1}))))->Type, Code({7, 1}));
  EXPECT_EQ((*raw2primitive(HostValue("a"), Type(Code({8, 1}))))->Type, Code({8}));
  // A function value is always (28 0).
  auto fn = raw2primitive(HostValue(CodeRef{5}), Type(Code({28, 5, 7})));
  ASSERT_TRUE(fn);
  EXPECT_EQ((*fn)->Type, Code({28, 0}));
  // A nested value under a kind without converter converts by its own code.
  auto any = raw2primitive(HostValue(IntData(int64_t{4})), Any);
  ASSERT_TRUE(any);
  EXPECT_EQ((*any)->Type, Int.Code());
  EXPECT_EQ(bytes2int((*any)->Value), 4);
  // Resources give their id.
  auto res =
      raw2primitive(HostValue(ResourcePtr(std::make_shared<MockResource>("junos", "junos/x"))),
                    Resource("junos"));
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)->Value, "junos/x");
}

TEST(Raw2Primitive, ListsAndMaps) {
  // The bare list code makes every element unset; absent elements are null.
  auto list = raw2primitive(HostValue(List{HostValue(int64_t{1}), HostValue()}), Type(Code({25})));
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)->Array.size(), 2u);
  EXPECT_EQ((*list)->Array[0]->Type, Unset.Code());
  EXPECT_EQ((*list)->Array[1]->Type, Nil.Code());

  auto intMap = raw2primitive(HostValue(IntMap{{3, HostValue("a")}, {-5, HostValue("b")}}),
                              Type(Code({26, 5, 7})));
  ASSERT_TRUE(intMap);
  EXPECT_EQ((*intMap)->Map.at("3")->Value, "a");
  EXPECT_EQ((*intMap)->Map.at("-5")->Value, "b");
  RawDataPtr back = RawDataOf(intMap->get());
  ASSERT_FALSE(back->Error);
  EXPECT_EQ(back->Value.As<StringMapPtr>()->at("3").As<std::string>(), "a");

  // The bare map code lets the host value decide the key kind; values become unset.
  auto bare = raw2primitive(HostValue(StringMap{{"k", HostValue(int64_t{1})}, {"n", HostValue()}}),
                            Type(Code({26})));
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)->Type, Code({26, 7, 0}));
  EXPECT_EQ((*bare)->Map.at("k")->Type, Unset.Code());
  EXPECT_EQ((*bare)->Map.at("n")->Type, Nil.Code());
  auto bareInt = raw2primitive(HostValue(IntMap{{1, HostValue(int64_t{1})}}), Type(Code({26})));
  ASSERT_TRUE(bareInt);
  EXPECT_EQ((*bareInt)->Type, Code({26, 5, 0}));

  // Blocks carry each entry's data; entry errors are not carried.
  StringMap block{{"a", HostValue(IntData(int64_t{1}))},
                  {"b", HostValue(ErrorData(String, kyt::Error::New("boom")))}};
  auto bp = raw2primitive(HostValue(block), Block);
  ASSERT_TRUE(bp);
  EXPECT_EQ(bytes2int(bp->get()->Map.at("a")->Value), 1);
  EXPECT_EQ(bp->get()->Map.at("b")->Type, String.Code());
}

TEST(ResultOf, Table) {
  struct Case {
    RawDataPtr d;
    std::string type;
    std::string value_hex;
    std::string error;
  };
  const Case cases[] = {
      {NewData(String, HostValue()), Code({2}), "", ""},
      {NewData(Unset, HostValue()), Code({0}), "", ""},
      {NewData(Int, HostValue("x")), Code({5}), "", "could not convert string to int"},
      {NewData(Int, HostValue(2.9)), Code({5}), "04", ""},
      {NewData(Int, HostValue(-2.9)), Code({5}), "03", ""},
      {ErrorData(Int, kyt::Error::New("failed")), Code({5}), "", "failed"},
      // A partial value keeps its data and its error.
      {NewData(Int, HostValue(int64_t{1}), kyt::Error::New("partial")), Code({5}), "02", "partial"},
      // A failing conversion of a value with its own error reports the value's error.
      {NewData(Int, HostValue("x"), kyt::Error::New("own")), Code({5}), "", "own"},
  };
  for (const auto& c : cases) {
    llx::Result r = ResultOf(*c.d);
    ASSERT_TRUE(r.Data);
    EXPECT_EQ(r.Data->Type, c.type) << c.error;
    EXPECT_EQ(EncodeHex(r.Data->Value), c.value_hex) << c.error;
    EXPECT_EQ(r.Error, c.error);
  }
  RawResult rr{IntData(int64_t{1}), "code", 7};
  EXPECT_EQ(ResultOf(rr).CodeId, "code");
}

TEST(CastResult, Table) {
  auto zeroToBool = CastResult(*IntData(int64_t{0}), Bool);
  ASSERT_TRUE(zeroToBool);
  EXPECT_EQ(EncodeHex(zeroToBool->Data->Value), "00");
  EXPECT_EQ(zeroToBool->Data->Type, Bool.Code());

  auto textToInt = CastResult(*StringData("x"), Int);
  ASSERT_FALSE(textToInt);
  EXPECT_EQ(textToInt.error().Message(), "could not convert string to int");

  auto noAnswer = CastResult(*NewData(Dict, HostValue(int64_t{1})), Bool);
  ASSERT_FALSE(noAnswer);
  EXPECT_EQ(noAnswer.error().Message(), "cannot cast from dict to bool");

  // A value with an error has no truthiness.
  auto failed = CastResult(*NewData(Int, HostValue(int64_t{1}), kyt::Error::New("e")), Bool);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "cannot cast from int to bool");

  auto empty = CastResult(*ErrorData(Int, kyt::Error::New("e")), String);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Data->Type, String.Code());
  EXPECT_EQ(empty->Error, "e");

  RawResult rr{StringData("x"), "cid", 0};
  llx::Result r = CastResult(rr, Int);
  EXPECT_EQ(r.Data->Type, Int.Code());
  EXPECT_EQ(r.Error, "could not convert string to int");
  EXPECT_EQ(r.CodeId, "cid");
  EXPECT_EQ(CastResult(RawResult{IntData(int64_t{3}), "cid", 0}, Float).Error,
            "could not convert int64 to float");
}

TEST(RawDataOf, PrimitiveKinds) {
  auto read = [](const Type& t, std::string value) {
    return RawDataOf(NewPrimitive(t, std::move(value)).get());
  };

  EXPECT_EQ(read(Unset, ""), SharedUnset());
  EXPECT_EQ(read(Nil, "x"), SharedNull());

  auto b = read(Bool, "");
  EXPECT_EQ(b->Type, Bool);
  EXPECT_FALSE(b->Value.As<bool>());
  EXPECT_TRUE(read(Bool, FromHex("02"))->Value.As<bool>());
  EXPECT_EQ(read(Type(Code({5, 7})), "")->Type.Code(), Code({5, 7}));  // own type when empty
  EXPECT_EQ(read(Type(Code({5, 7})), FromHex("D8 04"))->Type, Int);
  EXPECT_EQ(read(Int, FromHex("D8 04"))->Value.As<int64_t>(), 300);
  EXPECT_EQ(read(Float, "")->Value.As<double>(), 0.0);
  EXPECT_EQ(read(Float, FromHex("00 00 00 00 00 00 F8 3F"))->Value.As<double>(), 1.5);
  EXPECT_THROW(read(Float, FromHex("00 00 00")), kyt::Panic);

  auto text = read(Type(Code({7, 1})), "hello");
  EXPECT_EQ(text->Type, String);
  EXPECT_EQ(text->Value.As<std::string>(), "hello");
  EXPECT_EQ(read(Version, "")->Value.As<std::string>(), "");

  auto epoch = read(Time, "");
  EXPECT_EQ(epoch->Value.As<TimePtr>()->Seconds(), 0);
  EXPECT_EQ(epoch->Value.As<TimePtr>()->zone().kind(), timex::Zone::Kind::kLocal);
  EXPECT_THROW(read(Time, FromHex("01 02 03")), kyt::Panic);

  auto small = read(Ref, FromHex("0A"));
  EXPECT_EQ(small->Value.As<ChunkRef>().chunk, 5);
  auto big = read(Ref, int2bytes(static_cast<int64_t>((uint64_t{1} << 32) | 5)));
  EXPECT_EQ(big->Value.As<CodeRef>().ref, (uint64_t{1} << 32) | 5);
  EXPECT_THROW(read(Ref, ""), kyt::Panic);
  EXPECT_EQ(read(Type(Code({28, 0})), FromHex("0A"))->Type.Code(), Code({28, 0}));

  auto res = read(Resource("junos.interface"), "junos.interface/ge-0/0/0");
  EXPECT_EQ(res->Type, Resource("junos.interface"));
  const auto& r = *res->Value.As<ResourcePtr>();
  EXPECT_EQ(r.KytName(), "junos.interface");
  EXPECT_EQ(r.KytID(), "junos.interface/ge-0/0/0");

  EXPECT_EQ(read(Score, FromHex("00 05"))->Value.As<Bytes>().data, FromHex("00 05"));
  EXPECT_EQ(read(RangeType, "")->Value.As<Bytes>().data, "");
  EXPECT_TRUE(read(Empty, "")->Value.IsNone());
  EXPECT_TRUE(read(Dict, "")->Value.IsNone());
  EXPECT_EQ(read(IP, ""), SharedNull());
}

TEST(RawDataOf, Errors) {
  struct Case {
    RawDataPtr d;
    std::string message;
  };
  llx::Primitive untyped;
  const Case cases[] = {
      {RawDataOf(static_cast<const llx::Primitive*>(nullptr)),
       "cannot convert primitive with NO type information"},
      {RawDataOf(&untyped), "cannot convert primitive with NO type information"},
      {RawDataOf(NewPrimitive(Any).get()),
       "cannot convert primitive to value for primitive type any"},
      {RawDataOf(NewPrimitive(StringSlice).get()),
       "cannot convert primitive to value for primitive type stringslice"},
      {RawDataOf(NewPrimitive(Dict, "\xFF").get()), ""},  // the reader's error, passed through
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.d->Error);
    if (!c.message.empty()) {
      EXPECT_EQ(c.d->Error->Message(), c.message);
    }
    EXPECT_TRUE(c.d->Value.IsNone());
  }
  // A dict whose nested primitive has an unknown kind.
  auto nested = NewPrimitive(Block);
  auto dict = RawDataOf(NewPrimitive(Dict, *nested->MarshalVT()).get());
  ASSERT_TRUE(dict->Error);
  EXPECT_EQ(dict->Error->Message(), "unknown type to convert dict primitive back to raw data (0c)");
}

TEST(RawDataOf, ListsMapsAndBlocks) {
  auto list = NewPrimitive(Array(Int));
  list->Array.push_back(IntPrimitive(1));
  list->Array.push_back(std::make_unique<llx::Primitive>());
  auto d = RawDataOf(list.get());
  ASSERT_TRUE(d->Error);
  EXPECT_EQ(d->Error->Message(), "cannot convert primitive with NO type information");
  EXPECT_TRUE(d->Value.As<ListPtr>()->empty());  // an empty list when it fails
  EXPECT_EQ(d->Type, Array(Int));

  auto map = NewPrimitive(Map(String, Int));
  map->Map.emplace("a", IntPrimitive(2));
  map->Map.emplace("n", nullptr);
  auto m = RawDataOf(map.get());
  ASSERT_FALSE(m->Error);
  EXPECT_EQ(m->Value.As<StringMapPtr>()->at("a").As<int64_t>(), 2);
  EXPECT_TRUE(m->Value.As<StringMapPtr>()->at("n").IsNone());

  auto block = NewPrimitive(Block);
  block->Map.emplace("c1", StringPrimitive("x"));
  auto b = RawDataOf(block.get());
  ASSERT_FALSE(b->Error);
  EXPECT_EQ(b->Value.As<StringMapPtr>()->at("c1").As<RawDataPtr>()->Value.As<std::string>(), "x");
}

TEST(RawDataOfResult, Table) {
  EXPECT_EQ(RawDataOf(static_cast<const llx::Result*>(nullptr)), nullptr);
  llx::Result none;
  EXPECT_TRUE(RawDataOf(&none)->Type.NotSet());

  llx::Result nullData;
  nullData.Data = NewPrimitive(Type(), "junk");
  EXPECT_EQ(RawDataOf(&nullData)->Type, Nil);

  // The error is attached to a new value; the shared unset value stays clean.
  llx::Result unsetWithError;
  unsetWithError.Data = Copy(unsetPrimitive());
  unsetWithError.Error = "x";
  auto d = RawDataOf(&unsetWithError);
  ASSERT_TRUE(d->Error);
  EXPECT_EQ(d->Error->Message(), "x");
  EXPECT_NE(d, SharedUnset());
  EXPECT_FALSE(SharedUnset()->Error);
  llx::Result plainUnset;
  plainUnset.Data = Copy(unsetPrimitive());
  EXPECT_FALSE(RawDataOf(&plainUnset)->Error);

  // A conversion error is replaced by the result's error text.
  llx::Result anyWithError;
  anyWithError.Data = NewPrimitive(Any);
  anyWithError.Error = "from host";
  EXPECT_EQ(RawDataOf(&anyWithError)->Error->Message(), "from host");

  llx::Result withCode;
  withCode.Data = IntPrimitive(1);
  withCode.CodeId = "cid";
  auto rr = RawResultV2(&withCode);
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->CodeID, "cid");
  EXPECT_EQ(rr->Ref, 0u);
  EXPECT_EQ(rr->Data->Value.As<int64_t>(), 1);
  EXPECT_FALSE(RawResultV2(nullptr));
}

class FakeResolver : public ValueResolver {
 public:
  Outcome resolveValue(const llx::Primitive& p, uint64_t ref) override {
    ++calls;
    lastRef = ref;
    int64_t n = bytes2int(p.Value);
    if (n == 1) return {IntData(int64_t{100}), 0, std::nullopt};
    if (n == 2) return {nullptr, 42, std::nullopt};
    if (n == 3) return {nullptr, 0, kyt::Error::New("resolve failed")};
    return {nullptr, 0, std::nullopt};
  }
  int calls = 0;
  uint64_t lastRef = 0;
};

TEST(Primitive2Array, ResolvesRefsThroughTheResolver) {
  PrimitiveList list;
  list.push_back(NewPrimitive(Ref, int2bytes(1)));
  list.push_back(IntPrimitive(7));
  list.push_back(NewPrimitive(Ref, int2bytes(4)));                 // no value, no wait: left absent
  list.push_back(NewPrimitive(Type(Code({3, 5})), int2bytes(1)));  // not the exact ref code

  FakeResolver e;
  ArrayResult r = primitive2array(&e, 99, list);
  ASSERT_TRUE(r.list);
  EXPECT_EQ(e.calls, 2);
  EXPECT_EQ(e.lastRef, 99u);
  EXPECT_EQ((*r.list)[0].As<int64_t>(), 100);
  EXPECT_EQ((*r.list)[1].As<int64_t>(), 7);
  EXPECT_TRUE((*r.list)[2].IsNone());

  PrimitiveList waiting;
  waiting.push_back(NewPrimitive(Ref, int2bytes(2)));
  waiting.push_back(NewPrimitive(Ref, int2bytes(1)));
  FakeResolver e2;
  ArrayResult w = primitive2array(&e2, 1, waiting);
  EXPECT_FALSE(w.list);
  EXPECT_EQ(w.wait, 42u);
  EXPECT_EQ(e2.calls, 1);  // stops at once

  PrimitiveList failing;
  failing.push_back(NewPrimitive(Ref, int2bytes(3)));
  ArrayResult f = primitive2array(&e2, 1, failing);
  ASSERT_TRUE(f.error);
  EXPECT_EQ(f.error->Message(), "resolve failed");

  // Without executor a ref element converts to its chunk number.
  ArrayResult plain = primitive2array(nullptr, 0, list);
  ASSERT_TRUE(plain.list);
  EXPECT_EQ((*plain.list)[0].As<ChunkRef>().chunk, 1);
}

// `n` lists, one inside the other, around an int.
HostValue nestedLists(int n) {
  HostValue v(int64_t{7});
  for (int i = 0; i < n; ++i) v = HostValue(List{v});
  return v;
}

TEST(NestingBudget, DictsInListsCannotRestartTheCount) {
  // A dict at depth d holds its nested primitive at d + 1: 50 dicts put the int at depth 100.
  struct Case {
    int levels;
    bool ok;
  };
  const Case cases[] = {{1, true}, {50, true}, {51, false}, {10000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    llx::Primitive p;
    ASSERT_TRUE(p.UnmarshalVT(DeepDictPrimitiveBytes(c.levels)));
    RawDataPtr d = RawDataOf(&p);
    if (c.ok) {
      ASSERT_FALSE(d->Error) << d->Error->Message();
      EXPECT_EQ(d->Type, Dict);
      continue;
    }
    ASSERT_TRUE(d->Error);
    EXPECT_EQ(d->Error->Message(), "value nested deeper than 100 levels");
    // The same primitive as a recorded field and as an element of a list argument.
    llx::Result recorded;
    recorded.Data = Copy(p);
    EXPECT_EQ(RawDataOf(&recorded)->Error->Message(), "value nested deeper than 100 levels");
    PrimitiveList args;
    args.push_back(Copy(p));
    ArrayResult a = primitive2array(nullptr, 0, args);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->Message(), "value nested deeper than 100 levels");
  }
}

TEST(NestingBudget, WrittenValuesStayReadable) {
  // The dict's nested primitive is at depth 1, so its lists reach the int at depth n + 1.
  struct Case {
    int lists;
    bool ok;
  };
  const Case cases[] = {{99, true}, {100, false}, {500, false}, {1000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lists);
    HostValue v = nestedLists(c.lists);
    auto p = raw2primitive(v, Dict);
    llx::Result r = ResultOf(RawData{Dict, v, std::nullopt});
    if (!c.ok) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().Message(), "value nested deeper than 100 levels");
      EXPECT_EQ(r.Error, "value nested deeper than 100 levels");
      testing::Unchain(v);
      continue;
    }
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(r.Error, "");
    // What was written reads back through the message reader and the conversions.
    llx::Primitive back;
    ASSERT_TRUE(back.UnmarshalVT(*(*p)->MarshalVT()));
    RawDataPtr d = RawDataOf(&back);
    ASSERT_FALSE(d->Error) << d->Error->Message();
    const HostValue* at = &d->Value;
    for (int i = 0; i < c.lists; ++i) at = &at->As<ListPtr>()->at(0);
    EXPECT_EQ(at->As<int64_t>(), 7);
  }
  // Typed lists count the same way, without a dict around them.
  Type t = Int;
  for (int i = 0; i < 101; ++i) t = Array(t);
  auto typed = raw2primitive(nestedLists(101), t);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().Message(), "value nested deeper than 100 levels");
  EXPECT_TRUE(raw2primitive(nestedLists(100), Type(t.Code().substr(1))));
}

}  // namespace
}  // namespace kyt::types
