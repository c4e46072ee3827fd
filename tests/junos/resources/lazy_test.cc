// Lazily computed fields: computed once, failures cached, not-ready and given-up reads not cached,
// recordings first.
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "junos/resources/bindings.h"
#include "junos/resources/testing/fixture.h"
#include "resources/not_ready.h"
#include "utils/cancel.h"

namespace kyt::junos::resources {
namespace {

using testing::A;
using testing::TestRuntime;
using types::StringData;

// Drives the lazy fields of the junos root through a table whose collector results each test
// chooses, and counts in calls_ how often a collector ran. A test sets next_, makes the root with
// junos() and reads with GetData, which may compute, or PeekData, which answers from what is
// stored. The reply shows what the caller gets and calls_ shows whether it was stored. Values,
// failures and null are kept after one computation, while not-ready and abandoned reads are
// computed again. The runtime's recording, when it has the value, comes before the collector.
class LazyTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::DropRuntimes(); }
  std::shared_ptr<TestRuntime> rt_ = testing::NewTestRuntime();
  // Atomic because the concurrent test lets several threads run the collector at once.
  std::atomic<int> calls_{0};
  // What the next computation of junos.interfaces gives.
  std::function<Result<types::HostValue>(FieldContext&)> next_;

  // Registers collectors for interfaces and system only, which leaves routes without one for the
  // missing-collector test. The lambdas look at next_ when the field is read, so a test may set it
  // after this call, but must do so before interfaces is computed: calling an empty std::function
  // throws. They also capture this, so the bindings must not outlive the fixture.
  Bindings bindings() {
    CollectorTable t;
    t.fields.emplace("junos.interfaces", [this](FieldContext& ctx) {
      calls_++;
      return next_(ctx);
    });
    t.fields.emplace("junos.system", [this](FieldContext&) -> Result<types::HostValue> {
      calls_++;
      // An empty HostValue means nothing was found, which the field reports as null rather than as
      // an error.
      return types::HostValue{};
    });
    return Bindings(std::move(t));
  }

  // Creates the root without arguments, which gives it the id junos, the one the recording test
  // uses as its key. It takes rt_ as it is at the call, so a test that replaces the runtime must
  // do that first.
  std::shared_ptr<const Record> junos(const Bindings& b) {
    auto r = b.NewResource(rt_, "junos", {});
    EXPECT_TRUE(r);
    return std::dynamic_pointer_cast<const Record>(*r);
  }
};

// Creates the interface through the context, so it also lands in the runtime's cache under its
// type and id. A failed creation is passed on as the field's failure.
Result<types::HostValue> oneInterface(FieldContext& ctx) {
  auto r = ctx.CreateResource("junos.interface", A({{"name", StringData("ge-0/0/0")}}));
  if (!r) return Fail(r.error());
  return types::HostValue(types::List{types::HostValue(*r)});
}

TEST_F(LazyTest, ComputedOnce) {
  Bindings b = bindings();
  next_ = oneInterface;
  auto root = junos(b);
  for (int i = 0; i < 3; i++) {
    std::unique_ptr<pb::DataRes> reply = b.GetData(*root, "interfaces");
    EXPECT_EQ(reply->Error, "");
    ASSERT_TRUE(reply->Data);
    EXPECT_EQ(reply->Data->Type, types::Array(types::Resource("junos.interface")).Code());
    ASSERT_EQ(reply->Data->Array.size(), 1u);
    EXPECT_EQ(reply->Data->Array[0]->Value, "junos.interface/ge-0/0/0");
  }
  // Three reads, one computation: the second and third were answered from the stored value.
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(rt_->cache.count({"junos.interface", "junos.interface/ge-0/0/0"}), 1u);
}

// Peeking answers what is stored and never computes: a lazy field not computed yet has no
// answer, one computed answers as GetData does.
TEST_F(LazyTest, PeekNeverComputes) {
  Bindings b = bindings();
  next_ = oneInterface;
  auto root = junos(b);
  // A null pointer means not computed yet; it is not a reply that carries an error.
  EXPECT_EQ(b.PeekData(*root, "interfaces"), nullptr);
  EXPECT_EQ(calls_, 0);
  std::unique_ptr<pb::DataRes> computed = b.GetData(*root, "interfaces");
  std::unique_ptr<pb::DataRes> peeked = b.PeekData(*root, "interfaces");
  ASSERT_NE(peeked, nullptr);
  ASSERT_TRUE(peeked->Data && computed->Data);
  EXPECT_EQ(peeked->Data->Array.size(), computed->Data->Array.size());
  EXPECT_EQ(calls_, 1);

  auto item = b.NewResource(rt_, "junos.interface", A({{"name", StringData("ge-0/0/1")}}));
  ASSERT_TRUE(item);
  std::unique_ptr<pb::DataRes> stored = b.PeekData(**item, "name");  // filled at creation
  ASSERT_NE(stored, nullptr);
  ASSERT_TRUE(stored->Data);
  EXPECT_EQ(stored->Data->Value, "ge-0/0/1");
  // An unknown field does get a reply, with an error, so a caller can tell it from a lazy field
  // that is still waiting.
  std::unique_ptr<pb::DataRes> missing = b.PeekData(*root, "nope");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Error, "cannot find 'nope' in resource 'junos'");
}

TEST_F(LazyTest, FailureIsCached) {
  Bindings b = bindings();
  next_ = [](FieldContext&) -> Result<types::HostValue> {
    return Fail("get-interface-information failed: NETCONF RPC failed: closed");
  };
  auto root = junos(b);
  for (int i = 0; i < 2; i++) {
    std::unique_ptr<pb::DataRes> reply = b.GetData(*root, "interfaces");
    EXPECT_EQ(reply->Error, "get-interface-information failed: NETCONF RPC failed: closed");
    ASSERT_TRUE(reply->Data);
    // The failed reply still carries the field's declared type, not the null type.
    EXPECT_EQ(reply->Data->Type, types::Array(types::Resource("junos.interface")).Code());
  }
  EXPECT_EQ(calls_, 1);
}

// Not-ready and work its caller gave up are answered, not stored: the next read computes again.
// Not-ready answers nothing; a given-up read answers why, in whatever context wraps it.
TEST_F(LazyTest, NotReadyAndGivenUpAreNotCached) {
  // The error is built around an AbandonedError object, so it can be recognised by kind even after
  // Wrap has put other text in front of it.
  const kyt::Error abandoned(std::make_shared<const kyt::AbandonedError>("request abandoned"));
  struct Case {
    kyt::Error failure;
    bool answers_error;
  };
  for (const Case& c : {
           Case{::kyt::resources::NotReady(), false},
           Case{kyt::Error::Wrap(::kyt::resources::NotReady(), "interfaces"), false},
           Case{abandoned, true},
           Case{kyt::Error::Wrap(kyt::Error::Wrap(abandoned, "NETCONF RPC failed"),
                                 "get-interface-information failed"),
                true},
       }) {
    SCOPED_TRACE(c.failure.Message());
    calls_ = 0;
    // A fresh runtime starts with an empty cache, so a root made in the case before, with its
    // stored field, cannot answer here.
    rt_ = testing::NewTestRuntime();
    Bindings b = bindings();
    next_ = [f = c.failure](FieldContext&) -> Result<types::HostValue> { return Fail(f); };
    auto root = junos(b);
    std::unique_ptr<pb::DataRes> reply = b.GetData(*root, "interfaces");
    // Not-ready gives neither data nor error text, whereas an abandoned read gives typed data and
    // the full wrapped message.
    EXPECT_EQ(reply->Data != nullptr, c.answers_error);
    EXPECT_EQ(reply->Error, c.answers_error ? c.failure.Message() : "");
    EXPECT_EQ(b.PeekData(*root, "interfaces"), nullptr);
    next_ = oneInterface;
    reply = b.GetData(*root, "interfaces");
    EXPECT_EQ(reply->Error, "");
    ASSERT_TRUE(reply->Data);
    // One call failed and one succeeded; the peek between them added none.
    EXPECT_EQ(calls_, 2);
  }
}

TEST_F(LazyTest, NothingFoundMakesTheFieldNull) {
  Bindings b = bindings();
  auto root = junos(b);
  for (int i = 0; i < 2; i++) {
    std::unique_ptr<pb::DataRes> reply = b.GetData(*root, "system");
    ASSERT_TRUE(reply->Data);
    EXPECT_EQ(reply->Data->Type, types::Nil.Code());
    EXPECT_EQ(reply->Error, "");
  }
  // Null is a stored outcome too, so the second read does not look again.
  EXPECT_EQ(calls_, 1);
}

TEST_F(LazyTest, MissingCollectorIsAClearFieldError) {
  Bindings b = bindings();
  auto root = junos(b);
  // The schema has routes but this table has no collector for it. The error comes when the field
  // is read, so the bindings and the root can still be made.
  std::unique_ptr<pb::DataRes> routes = b.GetData(*root, "routes");
  EXPECT_EQ(routes->Error,
            "cannot compute 'routes' in resource 'junos': no collector for it in this provider");
  // Other fields are unaffected.
  next_ = oneInterface;
  EXPECT_EQ(b.GetData(*root, "interfaces")->Error, "");
}

TEST_F(LazyTest, RecordedValueIsUsedWithoutTheCollector) {
  Bindings b = bindings();
  rt_->SetRecording(true);
  auto iface = b.CreateResource(rt_, "junos.interface", A({{"name", StringData("lo0")}}));
  ASSERT_TRUE(iface);
  // Keyed by type name and id, both junos for this root. The three entries cover a value of the
  // declared type, one of another type and a recorded null.
  rt_->recorded[{"junos", "junos"}] =
      A({{"interfaces",
          types::ArrayData({types::HostValue(*iface)}, types::Resource("junos.interface"))},
         {"alarms", StringData("not a list")},
         {"routes", types::SharedNull()}});
  auto root = junos(b);
  std::unique_ptr<pb::DataRes> reply = b.GetData(*root, "interfaces");
  EXPECT_EQ(reply->Error, "");
  ASSERT_TRUE(reply->Data);
  ASSERT_EQ(reply->Data->Array.size(), 1u);
  EXPECT_EQ(reply->Data->Array[0]->Value, "junos.interface/lo0");
  // next_ is still unset here, so a call to the collector would have thrown as well as been
  // counted.
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(rt_->device->requests, 0);
  // A recorded value of the wrong kind becomes the field's error; a recorded null makes it null.
  EXPECT_EQ(b.GetData(*root, "alarms")->Error,
            "recorded value of 'alarms' in resource 'junos' is string, not []junos.alarm");
  // No collector exists for routes, so a null answer instead of the missing-collector error shows
  // that the recording was used.
  std::unique_ptr<pb::DataRes> routes = b.GetData(*root, "routes");
  ASSERT_TRUE(routes->Data);
  EXPECT_EQ(routes->Data->Type, types::Nil.Code());
  // Without a recorded value the collector runs.
  next_ = oneInterface;
  // Recording stays switched on; the lookup now finds nothing, and the read falls through to the
  // collector.
  rt_->recorded.clear();
  // The first root already has interfaces stored, so another id is needed to get a record whose
  // field is still to be computed.
  auto other = b.NewResource(rt_, "junos", A({{"__id", StringData("second")}}));
  ASSERT_TRUE(other);
  EXPECT_EQ(b.GetData(**other, "interfaces")->Error, "");
  EXPECT_EQ(calls_, 1);
}

TEST_F(LazyTest, ConcurrentFirstReadsAgree) {
  Bindings b = bindings();
  next_ = oneInterface;
  auto root = junos(b);
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes its own element and no lock is needed. A
  // thread with a wrong reply leaves its element empty, which fails the comparison below.
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      std::unique_ptr<pb::DataRes> reply = b.GetData(*root, "interfaces");
      if (reply->Data && reply->Data->Array.size() == 1) ids[i] = reply->Data->Array[0]->Value;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, "junos.interface/ge-0/0/0");
  // Threads that arrive before a value is stored may each compute it, so with 8 threads any count
  // from 1 to 8 is allowed; only the answers must agree.
  EXPECT_GE(calls_, 1);
  EXPECT_LE(calls_, kThreads);
}

}  // namespace
}  // namespace kyt::junos::resources
