/*
 * Drives a service through registering, finding and closing runtimes, and through the data and
 * store requests it routes to them by connection id. Most tests first register a runtime with
 * AddRuntime and a factory, then send requests or look straight into the runtime's resource cache.
 * What happened inside is judged by shared counts of factory calls, creates, computes, closes and
 * flushes. Failures show in two places, as a failed call or as an error text within a successful
 * answer, and the tests keep the two apart. The last test uses a service of its own and calls it
 * from seven threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "plugin/service.h"
#include "plugin/testing/fixture.h"
#include "types/primitive.h"
#include "utils/strings.h"

namespace kyt::plugin {
namespace {

using namespace kyt::plugin::testing;

// Computes afresh on every call and stores nothing, so the service's behaviour does not depend on
// memoized values. The flush count sits behind a shared pointer because the service takes
// ownership of the memoizer, and the test must still be able to read it.
struct CountingMemoizer : memoize::Memoizer {
  std::shared_ptr<std::atomic<int>> flushes = std::make_shared<std::atomic<int>>(0);
  void Flush() override { ++*flushes; }
  kyt::Result<memoize::Memoized> Memoize(const std::string&, const memoize::Compute& c) override {
    auto v = c();
    if (!v) return kyt::Fail(v.error());
    return memoize::Memoized{*v, false};
  }
};

// Holds the service under test together with the counts its runtimes report to. An id of 0 in a
// configuration makes the service draw one; any other id is used as given.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    auto m = std::make_unique<CountingMemoizer>();
    // The counter has to be taken before the next line moves the memoizer away and leaves m null.
    flushes = m->flushes;
    svc = std::make_unique<TestProvider>(std::move(m));
  }
  // The returned factory builds the runtime with whatever id the service hands it, and counts its
  // calls so that reuse of a registered runtime can be seen. It holds a pointer to the fixture, so
  // it must not outlive the test.
  RuntimeFactory Factory(uint32_t parent = 0,
                         const std::shared_ptr<ProviderCallback>& cb = nullptr) {
    return [this, parent, cb](uint32_t id) -> kyt::Result<std::shared_ptr<Runtime>> {
      ++factoryCalls;
      return MakeRuntime(id, parent, c, cb);
    };
  }
  // Meant for nonzero ids, since 0 would draw one instead. A failure is recorded without ending
  // the test and gives null.
  std::shared_ptr<Runtime> Add(uint32_t id, uint32_t parent = 0) {
    pb::Config conf;
    conf.Id = id;
    auto rt = svc->AddRuntime(conf, Factory(parent));
    EXPECT_TRUE(rt.has_value()) << (rt ? "" : rt.error().Message());
    return rt ? *rt : nullptr;
  }
  // Reads a field of an existing resource. The field name should not be empty: a request without
  // one creates a resource instead, as NewResourceAnswersReference does.
  Reply<pb::DataRes> Get(uint32_t conn, std::string resource, std::string id, std::string field) {
    pb::DataReq req;
    req.Connection = conn;
    req.Resource = std::move(resource);
    req.ResourceId = std::move(id);
    req.Field = std::move(field);
    return svc->GetData(req);
  }

  Counters c;
  int factoryCalls = 0;
  std::shared_ptr<std::atomic<int>> flushes;
  // Declared last and so destroyed first, while the counters used by its runtimes still exist.
  std::unique_ptr<Service> svc;
};

TEST_F(ServiceTest, IdlessRoadSetsOptionAndDrawsIds) {
  pb::Config conf;
  conf.Options["keep"] = "1";
  conf.Options["disable-delayed-discovery"] = "false";
  auto a = svc->AddRuntime(conf, Factory());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(conf.Options.size(), 2u);
  // The service writes into the caller's configuration: "false" is overwritten, the unrelated
  // option stays, and the size remains 2.
  EXPECT_EQ(conf.Options["disable-delayed-discovery"], "true");
  EXPECT_EQ((*a)->Connection->ID(), 1u);

  // A failed factory gives its id back; a failed parent check does not.
  pb::Config fresh;
  auto failing = [](uint32_t) -> kyt::Result<std::shared_ptr<Runtime>> {
    return kyt::Fail("dial failed");
  };
  auto f = svc->AddRuntime(fresh, failing);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Message(), "dial failed");
  auto orphan = svc->AddRuntime(fresh, Factory(99));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().Message(), "parent connection 99 not found");
  EXPECT_EQ(*c.closes, 1);  // the orphan's connection is closed
  // The failed dial drew 2 and returned it. The orphan drew 2 again and used it up, so this call
  // gets 3 and nothing is registered under 2.
  auto b = svc->AddRuntime(fresh, Factory());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ((*b)->Connection->ID(), 3u);
  EXPECT_FALSE(svc->GetRuntime(2).has_value());
}

// Every call on a registered runtime reaches the provider through its functions, so a runtime
// without them is refused on either road: closed, not registered, a drawn id given back.
TEST_F(ServiceTest, RuntimeWithoutFunctionsIsRefused) {
  // 0 takes the road that draws an id, 5 the one that uses the given id.
  for (uint32_t id : {0u, 5u}) {
    SCOPED_TRACE(id);
    pb::Config conf;
    conf.Id = id;
    // The close count runs on across both rounds, so each round compares against its own starting
    // value.
    int closed = *c.closes;
    auto got = svc->AddRuntime(conf, [&](uint32_t given) -> kyt::Result<std::shared_ptr<Runtime>> {
      auto rt = MakeRuntime(given, 0, c);
      rt->Functions = nullptr;
      return rt;
    });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(),
              "runtime factory returned a runtime without resource functions");
    EXPECT_EQ(*c.closes, closed + 1);
    // In the first round the service drew 1, so that is the id to look for.
    EXPECT_FALSE(svc->GetRuntime(id == 0 ? 1 : id).has_value());
  }
  // Draws 1 again, which shows that the refused runtime's id went back.
  pb::Config next;
  auto drawn = svc->AddRuntime(next, Factory());
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ((*drawn)->Connection->ID(), 1u);
}

// A factory runs without the table's lock: while one waits, others draw ids and register, and
// the waiting one's id is given back only when no newer id was drawn meanwhile.
TEST_F(ServiceTest, IdlessFactoriesRunWithoutTheLock) {
  // "entered" tells the test that the first factory is running and so has its id; "release" keeps
  // it there until the test lets go.
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  auto slow = std::async(std::launch::async, [&] {
    pb::Config conf;
    return svc->AddRuntime(conf, [&](uint32_t) -> kyt::Result<std::shared_ptr<Runtime>> {
      entered.set_value();
      go.wait();
      return kyt::Fail("dial failed");
    });
  });
  // Without this wait the second call could draw id 1 first, and the ids expected below would not
  // hold.
  entered.get_future().wait();
  pb::Config second;
  // If factories ran under the lock, this call would wait for the first one, which itself waits
  // for a release further down, and the test would hang.
  auto b = svc->AddRuntime(second, Factory());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ((*b)->Connection->ID(), 2u);
  EXPECT_TRUE(svc->GetRuntime(2).has_value());  // look-ups go on meanwhile
  release.set_value();
  // Id 1 fails only after 2 was drawn, so it is not given back: returning it would make the next
  // draw hand out 2 a second time. The next id is therefore 3. The get also makes sure the failure
  // is complete before the third draw.
  EXPECT_FALSE(slow.get().has_value());
  pb::Config third;
  auto c3 = svc->AddRuntime(third, Factory());
  ASSERT_TRUE(c3.has_value());
  EXPECT_EQ((*c3)->Connection->ID(), 3u);
}

// A known id returns the registered runtime without calling the factory, and the differing host in
// the new configuration has no effect.
TEST_F(ServiceTest, RoadWithIdReusesRegisteredRuntime) {
  auto first = Add(7);
  pb::Config conf;
  conf.Id = 7;
  conf.Host = "elsewhere";
  auto again = svc->AddRuntime(conf, Factory());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), first.get());
  EXPECT_EQ(factoryCalls, 1);
  // Unlike the road that draws an id, this one adds no option to the configuration.
  EXPECT_TRUE(conf.Options.empty());
  auto missing = svc->GetRuntime(8);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "connection 8 not found");
}

// A child uses the very same cache object as its parent, so a resource created through either is
// found through both.
TEST_F(ServiceTest, ChildSharesParentCache) {
  auto parent = Add(1);
  auto child = Add(2, 1);
  EXPECT_EQ(parent->Resources, child->Resources);
  auto viaChild = child->Functions->CreateResource("x", {});
  ASSERT_TRUE(viaChild.has_value());
  // No id argument was given, so the resource is stored under the empty id.
  EXPECT_TRUE(parent->Resources->Get(CacheKey("x", "")).second);
  pb::Config conf;
  conf.Id = 3;
  // The parent is checked after the factory has run, so the refused runtime already has a
  // connection, which must be closed.
  auto orphan = svc->AddRuntime(conf, Factory(42));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().Message(), "parent connection 42 not found");
  EXPECT_FALSE(svc->GetRuntime(3).has_value());
  EXPECT_EQ(*c.closes, 1);
}

// Without a field name the request creates the resource and answers with a reference to it, not
// with its contents.
TEST_F(ServiceTest, NewResourceAnswersReference) {
  Add(1);
  pb::DataReq req;
  req.Connection = 1;
  req.Resource = "test.item";
  req.Args["id"] = types::StringPrimitive("a");
  auto res = svc->GetData(req);
  ASSERT_TRUE(res.has_value());
  ASSERT_TRUE((*res)->Data);
  // The type is one marker byte followed by the resource name. The hex escape ends before the "t",
  // which is not a hex digit.
  EXPECT_EQ((*res)->Data->Type, "\x1btest.item");
  EXPECT_EQ((*res)->Data->Value, "a");
  EXPECT_EQ((*res)->Error, "");
  EXPECT_EQ(c.news, 1);

  // A refused creation fails the call itself instead of filling the answer's error text.
  req.Resource = "bad.item";
  auto bad = svc->GetData(req);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "cannot create bad.item");
}

TEST_F(ServiceTest, FieldRoad) {
  auto rt = Add(1);
  ASSERT_TRUE(rt->Functions->CreateResource(
      "r", {{"id", types::StringData("i")}, {"name", types::StringData("n")}}));
  // wantError is the text inside a successful answer, wantCallError the message of a failed call.
  // A case sets at most one of them.
  struct Case {
    std::string resource, id, field, wantData, wantError, wantCallError;
  };
  // Once the resource is found, a missing field is an error within the answer; a resource that is
  // not found fails the call. So "missing" on r/i gives an answer, while "name" on r/nope gives
  // none.
  for (const Case& k :
       {Case{"r", "i", "name", "n", "", ""},
        Case{"r", "i", "missing", "", "field 'missing' not found", ""},
        Case{"r", "i", "lazy", "i-lazy", "", ""},
        Case{"r", "nope", "name", "", "", "resource 'r' (id: nope) doesn't exist"},
        Case{"", "", "x", "", "", "resource '' (id: ) doesn't exist"},
        // The host's names are quoted cut to a fixed length.
        Case{std::string(1 << 20, 'r'), std::string(1 << 20, 'i'), "x", "", "",
             "resource '" + std::string(kyt::kShownTextMax, 'r') + std::string(kyt::kEllipsis) +
                 "' (id: " + std::string(kyt::kShownTextMax, 'i') + std::string(kyt::kEllipsis) +
                 ") doesn't exist"}}) {
    auto got = Get(1, k.resource, k.id, k.field);
    if (!k.wantCallError.empty()) {
      ASSERT_FALSE(got.has_value()) << k.field;
      EXPECT_EQ(got.error().Message(), k.wantCallError);
      // A failed call has no answer, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << k.field << ": " << got.error().Message();
    EXPECT_EQ((*got)->Data ? (*got)->Data->Value : "", k.wantData) << k.field;
    EXPECT_EQ((*got)->Error, k.wantError) << k.field;
  }
  (void)Get(1, "r", "i", "lazy");
  // "lazy" was read twice, once in the table and once just above, but the value is kept after the
  // first compute.
  EXPECT_EQ(c.computes, 1);
  auto noConn = Get(9, "r", "i", "name");
  ASSERT_FALSE(noConn.has_value());
  EXPECT_EQ(noConn.error().Message(), "connection 9 not found");
}

TEST_F(ServiceTest, EmptyIdKeyIsNameAndNul) {
  auto rt = Add(1);
  // Writes the key out by hand instead of calling CacheKey, so the byte layout itself is tested:
  // the name, then NUL, then nothing.
  rt->Resources->Set(std::string("solo\0", 5), std::make_shared<TestResource>("solo", ""));
  auto got = Get(1, "solo", "", "lazy");
  ASSERT_TRUE(got.has_value());
  // The lazy value is the id followed by "-lazy", and the id is empty here.
  EXPECT_EQ((*got)->Data->Value, "-lazy");
}

// A resource missing from the asked connection's cache is found in another runtime's cache, and is
// then entered in the asked one as well.
TEST_F(ServiceTest, InstanceOfOtherConnectionIsCopied) {
  auto one = Add(1);
  auto two = Add(2);
  ASSERT_TRUE(one->Functions->CreateResource("r", {{"id", types::StringData("i")}}));
  auto got = Get(2, "r", "i", "lazy");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(two->Resources->Get(CacheKey("r", "i")).second);
  // Both caches point to one instance, so a field computed through one connection is there for the
  // other.
  EXPECT_EQ(one->Resources->Get(CacheKey("r", "i")).first,
            two->Resources->Get(CacheKey("r", "i")).first);
}

// A runtime with a recording does not fail on an unknown resource. It loads the recorded fields,
// creates the resource from them, and then answers the field.
TEST_F(ServiceTest, RecordingRoad) {
  auto cb = std::make_shared<RecordingCallback>();
  auto rec = std::make_shared<pb::ResourceData>();
  rec->Name = "r";
  rec->Id = "i";
  rec->Fields["id"] = std::make_unique<llx::Result>();
  rec->Fields["id"]->Data = types::StringPrimitive("i");
  rec->Fields["n"] = std::make_unique<llx::Result>();
  rec->Fields["n"]->Data = types::IntPrimitive(5);
  rec->Fields["refs"] = std::make_unique<llx::Result>();
  // The list is empty, yet it is still left out of the creation arguments: the field's type
  // decides, not its contents.
  rec->Fields["refs"]->Data = types::NewPrimitive(types::Array(types::Resource("r")));
  cb->records[CacheKey("r", "i")] = rec;

  pb::Config conf;
  conf.Id = 1;
  auto rt = svc->AddRuntime(conf, Factory(0, cb));
  ASSERT_TRUE(rt.has_value());
  (*rt)->HasRecording = true;

  auto got = Get(1, "r", "i", "n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ((*got)->Data->Type, "\x05");
  // The static cast relies on the fixture's runtimes creating nothing but TestResource instances.
  auto* res = static_cast<TestResource*>((*rt)->Resources->Get(CacheKey("r", "i")).first.get());
  EXPECT_EQ(res->fields.count("refs"), 0u);  // resource-valued fields are not creation arguments

  // Never recorded: created with no arguments all the same.
  int before = c.creates;
  auto unrecorded = Get(1, "q", "z", "lazy");
  ASSERT_TRUE(unrecorded.has_value());
  EXPECT_EQ(c.creates, before + 1);

  // The recording road wraps the error with the name and id. "create" in the text means that
  // loading worked and creation did not.
  auto badCreate = Get(1, "bad", "z", "x");
  ASSERT_FALSE(badCreate.has_value());
  EXPECT_EQ(badCreate.error().Message(),
            "attempted to create resource 'bad' (id: z) from recording failed: cannot create bad");
  // From here the host fails its reads. A resource not asked for before is needed, since a cached
  // one would be answered without the host. The text now says "load".
  cb->fail = "host gone";
  auto badLoad = Get(1, "s", "z", "x");
  ASSERT_FALSE(badLoad.has_value());
  EXPECT_EQ(badLoad.error().Message(),
            "attempted to load resource 's' (id: z) from recording failed: host gone");
}

TEST_F(ServiceTest, StoreData) {
  auto rt = Add(1);
  pb::StoreReq req;
  req.Connection = 1;
  auto empty = svc->StoreData(req);
  ASSERT_TRUE(empty.has_value());

  // Each field's value is its own name plus "-v", so a value read back shows which field it came
  // from.
  auto item = [](std::string name, std::string id, const std::vector<std::string>& fields) {
    auto rd = std::make_unique<pb::ResourceData>();
    rd->Name = std::move(name);
    rd->Id = std::move(id);
    for (auto& f : fields) {
      rd->Fields[f] = std::make_unique<llx::Result>();
      rd->Fields[f]->Data = types::StringPrimitive(f + "-v");
    }
    return rd;
  };
  // One element succeeds, one fails at creation, one is created but has a field refused, and one
  // is null. An error in one does not stop those after it.
  req.Resources.push_back(item("r", "a", {"x"}));
  req.Resources.push_back(item("bad", "b", {"x"}));
  req.Resources.push_back(item("r", "c", {"bad", "y"}));
  req.Resources.push_back(nullptr);
  auto got = svc->StoreData(req);
  ASSERT_FALSE(got.has_value());
  // The errors are joined with commas in request order. Creation and field failures are worded
  // differently, and the null element adds no error.
  EXPECT_EQ(got.error().Message(),
            "failed to add cached bad (id: b), creation failed: cannot create bad, "
            "failed to add cached r (id: c), field error: cannot set bad");
  // What did succeed stays stored, under the request's key.
  auto a = Get(1, "r", "a", "x");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)->Data->Value, "x-v");
  // "y" was stored although "bad" on the same resource was refused, so one refused field does not
  // undo the others.
  auto y = Get(1, "r", "c", "y");
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ((*y)->Data->Value, "y-v");
  EXPECT_TRUE(rt->Resources->Get(CacheKey("", "")).second);  // the absent element
}

TEST_F(ServiceTest, DisconnectAndShutdown) {
  Add(1);
  Add(2);
  pb::DisconnectReq d;
  d.Connection = 1;
  ASSERT_TRUE(svc->Disconnect(d).has_value());
  EXPECT_EQ(*c.closes, 1);
  // Connection 2 is still registered, and the memoizer is flushed only when a disconnect leaves
  // the table empty.
  EXPECT_EQ(*flushes, 0);
  // An unknown id is no error. It closes nothing, and with 2 still registered it does not flush
  // either.
  d.Connection = 77;
  ASSERT_TRUE(svc->Disconnect(d).has_value());
  EXPECT_EQ(*flushes, 0);
  d.Connection = 2;
  ASSERT_TRUE(svc->Disconnect(d).has_value());
  EXPECT_EQ(*flushes, 1);
  ASSERT_TRUE(svc->Disconnect(d).has_value());  // empty table: flushes again
  EXPECT_EQ(*flushes, 2);

  Add(3);
  Add(4);
  pb::ShutdownReq s;
  ASSERT_TRUE(svc->Shutdown(s).has_value());
  // Two closes came from the disconnects above and two from this shutdown.
  EXPECT_EQ(*c.closes, 4);
  // Shutdown flushes once, not once for each runtime, and a second shutdown with nothing
  // registered flushes again.
  EXPECT_EQ(*flushes, 3);
  EXPECT_FALSE(svc->GetRuntime(3).has_value());
  ASSERT_TRUE(svc->Shutdown(s).has_value());
  EXPECT_EQ(*flushes, 4);
}

TEST_F(ServiceTest, ReplacedEntryIsClosed) {
  Add(1);  // drawn ids start at 1 and collide with it
  pb::Config idless;
  auto drawn = svc->AddRuntime(idless, Factory());
  ASSERT_TRUE(drawn.has_value());
  // The drawn id 1 takes over the entry, and the runtime that held it is closed so that its
  // connection is not left open.
  EXPECT_EQ(*c.closes, 1);
  EXPECT_EQ(svc->GetRuntime(1)->get(), drawn->get());
}

}  // namespace
}  // namespace kyt::plugin

namespace kyt::plugin {
namespace {

using namespace kyt::plugin::testing;

// Data requests, connects and disconnects at once; run under ThreadSanitizer as well.
TEST(ServiceConcurrency, RequestsWhileRuntimesComeAndGo) {
  TestProvider svc;
  Counters c;
  pb::Config base;
  // Well above the ids used by the churning thread, which stay at 1100 or below, so the runtime
  // being read is not replaced or disconnected.
  base.Id = 5000;
  auto rt = svc.AddRuntime(base, [&](uint32_t id) -> kyt::Result<std::shared_ptr<Runtime>> {
    return MakeRuntime(id, 0, c);
  });
  ASSERT_TRUE(rt.has_value());
  ASSERT_TRUE((*rt)->Functions->CreateResource("r", {{"id", types::StringData("i")}}));

  std::vector<std::thread> ts;
  // Atomic because six threads add to it. Each makes 200 requests, which gives the 1200 expected
  // at the end.
  std::atomic<int> answered{0};
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        pb::DataReq req;
        req.Connection = 5000;
        req.Resource = "r";
        req.ResourceId = "i";
        req.Field = "lazy";
        auto got = svc.GetData(req);
        if (got && (*got)->GetData().Value == "i-lazy") ++answered;
      }
    });
  }
  // A single thread does all the adding and removing, so it alone touches ids 100 to 104.
  ts.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      pb::Config conf;
      // Five ids are used in turn, for example i = 7 gives 102. Each is disconnected before its
      // next turn, so the factory runs again.
      conf.Id = static_cast<uint32_t>(100 + i % 5);
      (void)svc.AddRuntime(conf, [&](uint32_t id) -> kyt::Result<std::shared_ptr<Runtime>> {
        // As a child of 5000 it shares the cache the readers are using, so disconnecting it must
        // leave that cache usable.
        return MakeRuntime(id, 5000, c);
      });
      pb::DisconnectReq d;
      d.Connection = conf.Id;
      (void)svc.Disconnect(d);
      pb::Config idless;
      (void)svc.AddRuntime(idless, [&](uint32_t id) -> kyt::Result<std::shared_ptr<Runtime>> {
        // The connection's id differs from the drawn one, 1 becoming 1001. These runtimes are not
        // disconnected, so the table grows while the readers look things up.
        return MakeRuntime(id + 1000, 0, c);
      });
    }
  });
  // The counts are read only after every thread has ended.
  for (auto& t : ts) t.join();
  EXPECT_EQ(answered, 1200);
  // Readers that find the field unset at once may each compute it; once stored it is never
  // computed again, so no more than one compute per reader.
  EXPECT_GE(c.computes, 1);
  EXPECT_LE(c.computes, 6);
}

}  // namespace
}  // namespace kyt::plugin
