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

class LazyTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::DropRuntimes(); }
  std::shared_ptr<TestRuntime> rt_ = testing::NewTestRuntime();
  std::atomic<int> calls_{0};
  // What the next computation of junos.interfaces gives.
  std::function<Result<types::HostValue>(FieldContext&)> next_;

  Bindings bindings() {
    CollectorTable t;
    t.fields.emplace("junos.interfaces", [this](FieldContext& ctx) {
      calls_++;
      return next_(ctx);
    });
    t.fields.emplace("junos.system", [this](FieldContext&) -> Result<types::HostValue> {
      calls_++;
      return types::HostValue{};
    });
    return Bindings(std::move(t));
  }

  std::shared_ptr<const Record> junos(const Bindings& b) {
    auto r = b.NewResource(rt_, "junos", {});
    EXPECT_TRUE(r);
    return std::dynamic_pointer_cast<const Record>(*r);
  }
};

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
    FieldReply reply = b.GetData(*root, "interfaces");
    EXPECT_EQ(reply.error, "");
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(reply.data->Type, types::Array(types::Resource("junos.interface")).Code());
    ASSERT_EQ(reply.data->Array.size(), 1u);
    EXPECT_EQ(reply.data->Array[0]->Value, "junos.interface/ge-0/0/0");
  }
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(rt_->cache.count({"junos.interface", "junos.interface/ge-0/0/0"}), 1u);
}

// Peeking answers what is stored and never computes: a lazy field not computed yet has no
// answer, one computed answers as GetData does.
TEST_F(LazyTest, PeekNeverComputes) {
  Bindings b = bindings();
  next_ = oneInterface;
  auto root = junos(b);
  EXPECT_FALSE(b.PeekData(*root, "interfaces").has_value());
  EXPECT_EQ(calls_, 0);
  FieldReply computed = b.GetData(*root, "interfaces");
  std::optional<FieldReply> peeked = b.PeekData(*root, "interfaces");
  ASSERT_TRUE(peeked.has_value());
  ASSERT_TRUE(peeked->data && computed.data);
  EXPECT_EQ(peeked->data->Array.size(), computed.data->Array.size());
  EXPECT_EQ(calls_, 1);

  auto item = b.NewResource(rt_, "junos.interface", A({{"name", StringData("ge-0/0/1")}}));
  ASSERT_TRUE(item);
  std::optional<FieldReply> stored = b.PeekData(**item, "name");  // filled at creation
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->data);
  EXPECT_EQ(stored->data->Value, "ge-0/0/1");
  std::optional<FieldReply> missing = b.PeekData(*root, "nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->error, "cannot find 'nope' in resource 'junos'");
}

TEST_F(LazyTest, FailureIsCached) {
  Bindings b = bindings();
  next_ = [](FieldContext&) -> Result<types::HostValue> {
    return Fail("get-interface-information failed: NETCONF RPC failed: closed");
  };
  auto root = junos(b);
  for (int i = 0; i < 2; i++) {
    FieldReply reply = b.GetData(*root, "interfaces");
    EXPECT_EQ(reply.error, "get-interface-information failed: NETCONF RPC failed: closed");
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(reply.data->Type, types::Array(types::Resource("junos.interface")).Code());
  }
  EXPECT_EQ(calls_, 1);
}

// Not-ready and work its caller gave up are answered, not stored: the next read computes again.
// Not-ready answers nothing; a given-up read answers why, in whatever context wraps it.
TEST_F(LazyTest, NotReadyAndGivenUpAreNotCached) {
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
    rt_ = testing::NewTestRuntime();
    Bindings b = bindings();
    next_ = [f = c.failure](FieldContext&) -> Result<types::HostValue> { return Fail(f); };
    auto root = junos(b);
    FieldReply reply = b.GetData(*root, "interfaces");
    EXPECT_EQ(reply.data != nullptr, c.answers_error);
    EXPECT_EQ(reply.error, c.answers_error ? c.failure.Message() : "");
    EXPECT_FALSE(b.PeekData(*root, "interfaces").has_value());
    next_ = oneInterface;
    reply = b.GetData(*root, "interfaces");
    EXPECT_EQ(reply.error, "");
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(calls_, 2);
  }
}

TEST_F(LazyTest, NothingFoundMakesTheFieldNull) {
  Bindings b = bindings();
  auto root = junos(b);
  for (int i = 0; i < 2; i++) {
    FieldReply reply = b.GetData(*root, "system");
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(reply.data->Type, types::Nil.Code());
    EXPECT_EQ(reply.error, "");
  }
  EXPECT_EQ(calls_, 1);
}

TEST_F(LazyTest, MissingCollectorIsAClearFieldError) {
  Bindings b = bindings();
  auto root = junos(b);
  FieldReply routes = b.GetData(*root, "routes");
  EXPECT_EQ(routes.error,
            "cannot compute 'routes' in resource 'junos': no collector for it in this provider");
  // Other fields are unaffected.
  next_ = oneInterface;
  EXPECT_EQ(b.GetData(*root, "interfaces").error, "");
}

TEST_F(LazyTest, RecordedValueIsUsedWithoutTheCollector) {
  Bindings b = bindings();
  rt_->SetRecording(true);
  auto iface = b.CreateResource(rt_, "junos.interface", A({{"name", StringData("lo0")}}));
  ASSERT_TRUE(iface);
  rt_->recorded[{"junos", "junos"}] =
      A({{"interfaces",
          types::ArrayData({types::HostValue(*iface)}, types::Resource("junos.interface"))},
         {"alarms", StringData("not a list")},
         {"routes", types::SharedNull()}});
  auto root = junos(b);
  FieldReply reply = b.GetData(*root, "interfaces");
  EXPECT_EQ(reply.error, "");
  ASSERT_TRUE(reply.data);
  ASSERT_EQ(reply.data->Array.size(), 1u);
  EXPECT_EQ(reply.data->Array[0]->Value, "junos.interface/lo0");
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(rt_->device->requests, 0);
  // A recorded value of the wrong kind becomes the field's error; a recorded null makes it null.
  EXPECT_EQ(b.GetData(*root, "alarms").error,
            "recorded value of 'alarms' in resource 'junos' is string, not []junos.alarm");
  FieldReply routes = b.GetData(*root, "routes");
  ASSERT_TRUE(routes.data);
  EXPECT_EQ(routes.data->Type, types::Nil.Code());
  // Without a recorded value the collector runs.
  next_ = oneInterface;
  rt_->recorded.clear();
  auto other = b.NewResource(rt_, "junos", A({{"__id", StringData("second")}}));
  ASSERT_TRUE(other);
  EXPECT_EQ(b.GetData(**other, "interfaces").error, "");
  EXPECT_EQ(calls_, 1);
}

TEST_F(LazyTest, ConcurrentFirstReadsAgree) {
  Bindings b = bindings();
  next_ = oneInterface;
  auto root = junos(b);
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      FieldReply reply = b.GetData(*root, "interfaces");
      if (reply.data && reply.data->Array.size() == 1) ids[i] = reply.data->Array[0]->Value;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, "junos.interface/ge-0/0/0");
  EXPECT_GE(calls_, 1);
  EXPECT_LE(calls_, kThreads);
}

}  // namespace
}  // namespace kyt::junos::resources
