// Recordings, shared resources and argument conversions of a runtime.
#include <gtest/gtest.h>

#include "plugin/args.h"
#include "plugin/recording.h"
#include "plugin/testing/fixture.h"
#include "types/primitive.h"

namespace kyt::plugin {
namespace {

using namespace kyt::plugin::testing;

// Takes over the primitive and wraps it in the result message that a recorded field holds; nothing
// but Data is set on it.
std::unique_ptr<llx::Result> ResultOfPrim(types::PrimitivePtr p) {
  auto r = std::make_unique<llx::Result>();
  r->Data = std::move(p);
  return r;
}

// A reference is a primitive whose type carries the resource name and whose value is the id.
types::PrimitivePtr Ref(const std::string& name, const std::string& id) {
  return types::NewPrimitive(types::Resource(name), id);
}

// Each item keeps its own resource name, while the array's declared element type is fixed to
// "item". An empty input gives an empty array of that type.
types::PrimitivePtr RefList(const std::vector<std::pair<std::string, std::string>>& refs) {
  std::vector<types::PrimitivePtr> items;
  for (auto& [n, i] : refs) items.push_back(Ref(n, i));
  return types::ArrayPrimitive(std::move(items), types::Resource("item"));
}

// googletest builds a fresh fixture for each test, so recordings and counts start from nothing.
// Tests fill host_ first and then call the functions with it, since host_ answers from what it
// holds at that moment.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() { rt_ = MakeRuntime(1, 0, c_, host_); }
  // Files the recording under CacheKey(name, id), the same key a lookup by name and id needs. The
  // results are moved out of the caller's vector, a repeated field name keeps the last value, and
  // a second recording with the same key replaces the first.
  void Record(const std::string& name, const std::string& id,
              std::vector<std::pair<std::string, std::unique_ptr<llx::Result>>>&& fields) {
    auto rd = std::make_shared<pb::ResourceData>();
    rd->Name = name;
    rd->Id = id;
    for (auto& [k, v] : fields) rd->Fields[k] = std::move(v);
    host_->records[CacheKey(name, id)] = rd;
  }
  Counters c_;
  std::shared_ptr<RecordingCallback> host_ = std::make_shared<RecordingCallback>();
  // Declared last and so destroyed first, while the counters and the callback it was built with
  // still exist.
  std::shared_ptr<Runtime> rt_;
};

// Four fields are recorded, but the list of references and the single reference are left out of
// the arguments, so "text" and "num" remain and the size is 2.
TEST_F(RuntimeTest, RecordingGivesOnlyPlainFieldsAsArguments) {
  std::vector<std::pair<std::string, std::unique_ptr<llx::Result>>> f;
  f.emplace_back("text", ResultOfPrim(types::StringPrimitive("t")));
  f.emplace_back("num", ResultOfPrim(types::IntPrimitive(4)));
  f.emplace_back("refs", ResultOfPrim(RefList({{"item", "a"}})));
  f.emplace_back("one", ResultOfPrim(Ref("item", "b")));
  Record("top", "1", std::move(f));
  auto args = ResourceFromRecording(host_.get(), "top", "1");
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->size(), 2u);
  EXPECT_TRUE(args->count("text") && args->count("num"));

  // Nothing was recorded for id "2". That is an empty argument set and not an error, which lets a
  // resource still be created without arguments.
  auto none = ResourceFromRecording(host_.get(), "top", "2");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Reading a recorded list of references creates an instance for each element through the runtime's
// functions, in list order.
TEST_F(RuntimeTest, FieldReferencesComeBackLive) {
  std::vector<std::pair<std::string, std::unique_ptr<llx::Result>>> f;
  f.emplace_back("refs", ResultOfPrim(RefList({{"item", "a"}, {"item", "b"}})));
  Record("top", "1", std::move(f));
  std::vector<std::pair<std::string, std::unique_ptr<llx::Result>>> a;
  a.emplace_back("id", ResultOfPrim(types::StringPrimitive("a")));
  a.emplace_back("size", ResultOfPrim(types::IntPrimitive(1)));
  Record("item", "a", std::move(a));

  auto got = FieldResourceFromRecording(host_.get(), *rt_->Functions, "top", "1", "refs");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The outer result tells whether the call worked; the pointer inside may still be null, so both
  // are checked before the value is read.
  ASSERT_TRUE(*got);
  const auto& list = *(*got)->Value.As<types::ListPtr>();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& el : list) {
    const auto& r = el.As<types::ResourcePtr>();
    EXPECT_NE(dynamic_cast<const TestResource*>(r.get()), nullptr);  // live, not a reference
  }
  // "a" was created from its own recording; "b" has none and was created with no arguments.
  auto a0 = std::dynamic_pointer_cast<const TestResource>(list[0].As<types::ResourcePtr>());
  // The size argument can only have come from the recording of item "a", since the reference
  // itself holds just a name and an id.
  EXPECT_EQ(a0->fields.count("size"), 1u);
  // One create per reference, a and b. The "top" resource that owns the field is not created by
  // reading it.
  EXPECT_EQ(c_.creates, 2);

  // A field the recording lacks is a success holding a null pointer, so callers must test the
  // pointer as well as the result.
  auto missingField = FieldResourceFromRecording(host_.get(), *rt_->Functions, "top", "1", "nope");
  ASSERT_TRUE(missingField.has_value());
  EXPECT_EQ(*missingField, nullptr);
}

// The replacement of references has to go down through the map and then through each list. The
// lists hold 1 and 2 references, so three instances are created, all without recordings of their
// own.
TEST_F(RuntimeTest, MapOfListsReplacedAtBothDepths) {
  std::map<std::string, types::PrimitivePtr> m;
  auto mapPrim =
      types::NewPrimitive(types::Map(types::String, types::Array(types::Resource("item"))));
  mapPrim->Map["x"] = RefList({{"item", "a"}});
  mapPrim->Map["y"] = RefList({{"item", "b"}, {"item", "c"}});
  std::vector<std::pair<std::string, std::unique_ptr<llx::Result>>> f;
  f.emplace_back("m", ResultOfPrim(std::move(mapPrim)));
  Record("top", "1", std::move(f));
  auto got = FieldResourceFromRecording(host_.get(), *rt_->Functions, "top", "1", "m");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const auto& map = *(*got)->Value.As<types::StringMapPtr>();
  ASSERT_EQ(map.size(), 2u);
  for (const auto& [k, v] : map) {
    for (const auto& el : *v.As<types::ListPtr>()) {
      // The cast gives null for anything but a fixture instance, so an element left as a plain
      // reference fails here and the map key is printed.
      EXPECT_NE(dynamic_cast<const TestResource*>(el.As<types::ResourcePtr>().get()), nullptr) << k;
    }
  }
  EXPECT_EQ(c_.creates, 3);
}

// The middle one of three references cannot be created. The whole read then fails with the
// creation error as it stands, and no partial list comes back.
TEST_F(RuntimeTest, FailingReferenceStopsTheWalk) {
  std::vector<std::pair<std::string, std::unique_ptr<llx::Result>>> f;
  f.emplace_back("refs", ResultOfPrim(types::ArrayPrimitive(
                             [] {
                               std::vector<types::PrimitivePtr> v;
                               v.push_back(Ref("item", "a"));
                               v.push_back(Ref("bad", "b"));
                               v.push_back(Ref("item", "c"));
                               return v;
                             }(),
                             types::Resource("item"))));
  Record("top", "1", std::move(f));
  auto got = FieldResourceFromRecording(host_.get(), *rt_->Functions, "top", "1", "refs");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "cannot create bad");
  // The attempt at "a" counts one and the refused "bad" counts two, so "c" was not tried.
  EXPECT_EQ(c_.creates, 2);
}

// The host's own message reaches the caller without a prefix on these three reads. Any context,
// such as the resource name, is added by the service above them.
TEST_F(RuntimeTest, CallbackFailurePassesThrough) {
  host_->fail = "host unavailable";
  EXPECT_EQ(ResourceFromRecording(host_.get(), "a", "b").error().Message(), "host unavailable");
  EXPECT_EQ(
      FieldResourceFromRecording(host_.get(), *rt_->Functions, "a", "b", "c").error().Message(),
      "host unavailable");
  EXPECT_EQ(GetSharedData(host_.get(), "a", "b", "c").error().Message(), "host unavailable");
}

// A null callback is reported as an error before anything is created, as the zero count at the end
// shows.
TEST_F(RuntimeTest, NoCallbackFailsEveryHostRead) {
  const std::string kNone = "no callback for this connection";
  EXPECT_EQ(ResourceFromRecording(nullptr, "a", "b").error().Message(), kNone);
  EXPECT_EQ(FieldResourceFromRecording(nullptr, *rt_->Functions, "a", "b", "c").error().Message(),
            kNone);
  EXPECT_EQ(CreateSharedResource(nullptr, "a", {}).error().Message(), kNone);
  EXPECT_EQ(GetSharedData(nullptr, "a", "b", "c").error().Message(), kNone);
  EXPECT_EQ(c_.creates, 0);
}

TEST_F(RuntimeTest, SharedResourcesAndData) {
  // One canned answer serves both the create and the data calls below; the test changes it between
  // calls.
  host_->shared = std::make_unique<pb::DataRes>();
  host_->shared->Data = Ref("other.thing", "t1");
  // The host answers with a reference, and the new resource takes its name and id from that
  // reference.
  auto made = CreateSharedResource(host_.get(), "other.thing", {{"x", types::StringData("y")}});
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ((*made)->KytName(), "other.thing");
  EXPECT_EQ((*made)->KytID(), "t1");

  // A plain string cannot stand for a resource, so the create fails and names the resource asked
  // for.
  host_->shared->Data = types::StringPrimitive("plain");
  auto notRes = CreateSharedResource(host_.get(), "other.thing", {});
  ASSERT_FALSE(notRes.has_value());
  EXPECT_EQ(notRes.error().Message(),
            "failed to create shared resource 'other.thing' (non-resource return)");

  // The host would still answer with the plain string, yet the error is about the argument:
  // arguments are converted first, and one bad argument fails the call. The message gives the
  // argument's name, not its inner error "x".
  auto bad =
      CreateSharedResource(host_.get(), "other.thing",
                           {{"broken", types::ErrorData(types::String, kyt::Error::New("x"))}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "failed to serialize, error in raw data 'broken'");

  // Data still holds "plain" here, so an answer with both parts set counts as a failure.
  host_->shared->Error = "only the error";
  auto data = GetSharedData(host_.get(), "other.thing", "t1", "f");
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().Message(), "only the error");
  host_->shared->Error.clear();
  auto ok = GetSharedData(host_.get(), "other.thing", "t1", "f");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->Value.As<std::string>(), "plain");
}

// A reference in a request becomes the cached instance when its name and id are in the cache.
// Otherwise it becomes a mock that keeps the id, so the conversion does not fail on a miss.
TEST_F(RuntimeTest, RequestArgumentsFindCachedInstances) {
  auto live = std::make_shared<TestResource>("item", "a");
  rt_->Resources->Set(CacheKey("item", "a"), live);
  PrimitiveArgs args;
  args["cached"] = Ref("item", "a");
  args["uncached"] = Ref("item", "z");
  args["text"] = types::StringPrimitive("s");
  types::Args out = PrimitiveArgsToRawDataArgs(args, rt_->Resources.get());
  // Comparing addresses shows that the cached instance itself is passed on, not an equal one.
  EXPECT_EQ(out["cached"]->Value.As<types::ResourcePtr>().get(), live.get());
  auto mock = std::dynamic_pointer_cast<const types::MockResource>(
      out["uncached"]->Value.As<types::ResourcePtr>());
  ASSERT_NE(mock, nullptr);
  EXPECT_EQ(mock->ID, "z");
  EXPECT_EQ(out["text"]->Value.As<std::string>(), "s");
}

TEST(Cache, KeysAndConnections) {
  // The NUL separator stays even when the id is empty. The explicit lengths matter, because a
  // string built from the bare literal would stop at the NUL: "solo" plus NUL is 5 bytes.
  EXPECT_EQ(CacheKey("solo", ""), std::string("solo\0", 5));
  EXPECT_EQ(CacheKey("a", "b"), std::string("a\0b", 3));
  ResourceCache cache;
  auto one = std::make_shared<TestResource>("a", "1");
  auto two = std::make_shared<TestResource>("a", "2");
  EXPECT_FALSE(cache.Get("k").second);
  cache.Set("k", one);
  // Setting a key again replaces the instance, so the later one wins.
  cache.Set("k", two);
  EXPECT_EQ(cache.Get("k").first, two);

  // Without an asset, or with one that has no connections, the parent id is 0, meaning no parent.
  pb::Asset none;
  EXPECT_EQ(NewConnection(5, &none)->ParentID(), 0u);
  EXPECT_EQ(NewConnection(5, nullptr)->ParentID(), 0u);
  pb::Asset child;
  child.Connections.push_back(std::make_unique<pb::Config>());
  // The parent id is read from the asset's connection entry, while the connection's own id comes
  // from the first argument: 3 and 5 here.
  child.Connections[0]->ParentConnectionId = 3;
  auto conn = NewConnection(5, &child);
  EXPECT_EQ(conn->ID(), 5u);
  EXPECT_EQ(conn->ParentID(), 3u);
}

}  // namespace
}  // namespace kyt::plugin
