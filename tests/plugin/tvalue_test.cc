/*
 * Checks what a field's computation leaves behind: the value handed to the reader, the outcome
 * stored in the field, and the reply made from it. Table rows build an outcome through
 * GetOrCompute or directly as a TValue, turn it into a pb::DataRes and compare that as text by way
 * of Show. Further tests count how often a computation runs again, convert host values with
 * RawToTValue, and let eight threads race for the first read of one field.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "plugin/tvalue.h"
#include "utils/cancel.h"
#include "wire/testing/record_testing.h"

namespace kyt::plugin {
namespace {

using kyt::testing::ToHex;

// Two unrelated resource types: RawToTValue has to accept a Record and refuse an Other where a
// Record is asked for.
struct Record : kyt::Resource {
  std::string KytID() const override { return "sys"; }
  std::string KytName() const override { return "test.system"; }
};
struct Other : kyt::Resource {
  std::string KytID() const override { return "o"; }
  std::string KytName() const override { return "test.other"; }
};

// The reply's parts as text: data type, data value, error; "-" when no data.
std::string Show(const pb::DataRes& r) {
  // Data that is present but has an empty value still shows its type, as in "05||boom"; "-" is
  // kept for a reply without Data.
  std::string data = r.Data ? ToHex(r.Data->Type) + "|" + ToHex(r.Data->Value) : "-";
  return data + "|" + r.Error;
}

struct OutcomeCase {
  // Becomes part of the gtest name, so it has to be unique and free of spaces.
  const char* name;
  std::function<std::unique_ptr<pb::DataRes>()> reply;
  const char* want;
};

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, ReplyForm) { EXPECT_EQ(Show(*GetParam().reply()), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    TValue, Outcomes,
    ::testing::Values(
        OutcomeCase{"NeverComputed", [] { return TValue<std::string>{}.ToDataRes(types::String); },
                    "-|"},
        OutcomeCase{"Value",
                    [] {
                      Field<std::string> f;
                      return GetOrCompute(f, [] { return kyt::Result<std::string>("ab"); })
                          .ToDataRes(types::String);
                    },
                    "07|61 62|"},
        OutcomeCase{"BoolFalseIsNotNull",
                    [] {
                      Field<bool> f;
                      return GetOrCompute(f, [] { return kyt::Result<bool>(false); })
                          .ToDataRes(types::Bool);
                    },
                    "04|00|"},
        OutcomeCase{"FailureTyped",
                    [] {
                      Field<int64_t> f;
                      return GetOrCompute(f, [] { return kyt::Result<int64_t>(kyt::Fail("boom")); })
                          .ToDataRes(types::Int);
                    },
                    "05||boom"},
        OutcomeCase{"MarkedNull",
                    [] {
                      Field<std::shared_ptr<Record>> f;
                      return GetOrCompute(f,
                                          [&] {
                                            // The computation marks its own field as null and then
                                            // returns nullptr; the reply then carries the type
                                            // "02", not the resource type passed to ToDataRes.
                                            f.MarkNull();
                                            return kyt::Result<std::shared_ptr<Record>>(nullptr);
                                          })
                          .ToDataRes(types::Resource("test.system"));
                    },
                    "02||"},
        OutcomeCase{"NotReadyEmpty",
                    [] {
                      // Not-ready gives neither data nor error, the same text as for a field never
                      // computed.
                      Field<std::string> f;
                      return GetOrCompute(
                                 f, [] { return kyt::Result<std::string>(kyt::Fail(NotReady())); })
                          .ToDataRes(types::String);
                    },
                    "-|"},
        OutcomeCase{
            "ValueWithError",
            [] {
              // Built by hand, as a computation's Result holds a value or an error and not both.
              return TValue<std::string>{"x", kStateIsSet, kyt::Error::New("partial")}.ToDataRes(
                  types::String);
            },
            "07|78|partial"},
        OutcomeCase{"RecordReference",
                    [] {
                      Field<std::shared_ptr<Record>> f;
                      return GetOrCompute(f,
                                          [] {
                                            return kyt::Result<std::shared_ptr<Record>>(
                                                std::make_shared<Record>());
                                          })
                          .ToDataRes(types::Resource("test.system"));
                    },
                    "1B 74 65 73 74 2E 73 79 73 74 65 6D|73 79 73|"}),
    [](const auto& info) { return std::string(info.param.name); });

// Which outcomes stay: a value and a failure are kept, not-ready and abandoned are not.
TEST(TValue, CachingPerOutcome) {
  struct Case {
    const char* name;
    std::function<kyt::Result<std::string>()> compute;
    // Runs out of three reads: 1 when the first outcome is stored and answers the other two, 3
    // when nothing is kept and the computation runs anew each time.
    int wantCalls;
  };
  for (const Case& c :
       {Case{"value", [] { return kyt::Result<std::string>("v"); }, 1},
        Case{"failure", [] { return kyt::Result<std::string>(kyt::Fail("no")); }, 1},
        Case{"not-ready", [] { return kyt::Result<std::string>(kyt::Fail(NotReady())); }, 3},
        Case{
            "wrapped not-ready",
            [] { return kyt::Result<std::string>(kyt::Fail(kyt::Error::Wrap(NotReady(), "ctx"))); },
            3},
        Case{"wrapped abandoned",
             [] {
               kyt::Error given_up(std::make_shared<const kyt::AbandonedError>("given up"));
               return kyt::Result<std::string>(kyt::Fail(kyt::Error::Wrap(given_up, "ctx")));
             },
             3}}) {
    Field<std::string> f;
    int calls = 0;
    for (int i = 0; i < 3; ++i) {
      GetOrCompute(f, [&] {
        ++calls;
        return c.compute();
      });
    }
    EXPECT_EQ(calls, c.wantCalls) << c.name;
  }
}

TEST(TValue, WrappedNotReadyLeavesTheFieldUnset) {
  Field<std::string> f;
  auto got = GetOrCompute(
      f, [] { return kyt::Result<std::string>(kyt::Fail(kyt::Error::Wrap(NotReady(), "ctx"))); });
  EXPECT_FALSE(got.IsSet());
  EXPECT_FALSE(f.Load().IsSet());
}

TEST(TValue, RawToTValue) {
  // The second part of the pair tells whether the host value fits the wanted type. No value and no
  // error is a fit: the result is set and null.
  auto [absent, ok1] = RawToTValue<std::string>(types::HostValue(), std::nullopt);
  EXPECT_TRUE(ok1);
  EXPECT_EQ(absent.State, kStateIsSet | kStateIsNull);
  EXPECT_FALSE(absent.Error.has_value());

  auto [failed, ok2] = RawToTValue<int64_t>(types::HostValue(), kyt::Error::New("e"));
  EXPECT_TRUE(ok2);
  EXPECT_EQ(failed.ToDataRes(types::Int)->Error, "e");

  auto [wrong, ok3] = RawToTValue<int64_t>(types::HostValue("text"), std::nullopt);
  EXPECT_FALSE(ok3);
  // State stays 0, so a value of the wrong type cannot be taken for a null one, which would be
  // set.
  EXPECT_EQ(wrong.State, 0);

  auto [val, ok4] = RawToTValue<int64_t>(types::HostValue(int64_t{7}), kyt::Error::New("w"));
  EXPECT_TRUE(ok4);
  EXPECT_EQ(val.Data, 7);
  EXPECT_EQ(val.State, kStateIsSet);
  EXPECT_TRUE(val.Error.has_value());

  // Held as the base pointer, so the outcome depends on the object's real type and not on the
  // static one.
  types::ResourcePtr other = std::make_shared<Other>();
  auto [rec, ok5] = RawToTValue<std::shared_ptr<Record>>(types::HostValue(other), std::nullopt);
  EXPECT_FALSE(ok5);
  types::ResourcePtr mine = std::make_shared<Record>();
  auto [rec2, ok6] = RawToTValue<std::shared_ptr<Record>>(types::HostValue(mine), std::nullopt);
  EXPECT_TRUE(ok6);
  EXPECT_EQ(rec2.Data.get(), mine.get());

  auto [any, ok7] = RawToTValue<types::HostValue>(types::HostValue(int64_t{1}), std::nullopt);
  EXPECT_TRUE(ok7);
  EXPECT_TRUE(any.Data.Is<int64_t>());
}

// Many first readers at once: every one answers from the single stored outcome.
TEST(TValue, ConcurrentFirstReadsAgree) {
  for (bool fail : {false, true}) {
    Field<std::string> f;
    // Each computation that runs draws its own number, so two readers answering from separate runs
    // would show different texts, such as "v0" and "v1". More than one run is allowed, as long as
    // the readers agree with what is stored.
    std::atomic<int> next{0};
    // Sized up front: each thread writes its own element, so no lock is needed, and the elements
    // are read after the joins.
    std::vector<std::string> seen(8);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) {
      ts.emplace_back([&, i] {
        auto v = GetOrCompute(f, [&]() -> kyt::Result<std::string> {
          int n = next.fetch_add(1);
          if (fail) return kyt::Fail("fail-" + std::to_string(n));
          return "v" + std::to_string(n);
        });
        seen[i] = v.Error ? v.Error->Message() : v.Data;
      });
    }
    for (auto& t : ts) t.join();
    TValue<std::string> stored = f.Load();
    std::string want = stored.Error ? stored.Error->Message() : stored.Data;
    for (const auto& s : seen) EXPECT_EQ(s, want);
  }
}

}  // namespace
}  // namespace kyt::plugin
