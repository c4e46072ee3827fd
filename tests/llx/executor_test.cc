// The block executor: chains over refs, waiting and resuming, late values, what is cached, and
// malformed code.
#include "llx/executor.h"

#include <gtest/gtest.h>

#include <thread>

#include "llx/code.h"
#include "llx/table/rows.h"
#include "llx/testing/run.h"
#include "resources/not_ready.h"
#include "types/primitive.h"
#include "utils/panic.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::FakeRuntime;
using testing::Key;
using testing::RunCode;
using types::HostValue;
namespace lit = testing::lit;

// Each call makes a new runtime whose schema knows one resource with two fields. Tests with
// several cases call it per case, so scripted answers and ask counts do not carry over.
std::shared_ptr<FakeRuntime> sshd() {
  auto rt = std::make_shared<FakeRuntime>();
  rt->Resource("sshd", {{"port", types::Int}, {"name", types::String}});
  return rt;
}

// A missing result becomes a visible text, so a failed expectation prints it instead of
// dereferencing a null pointer. A value that is present must hold a string.
std::string text(const types::RawDataPtr& d) { return d ? d->Value.As<std::string>() : "<none>"; }

// The entry points are added in ascending order and reported in descending order. The middle value
// is neither an entry point nor needed by one, so just two reports arrive.
TEST(Executor, EntrypointsRunHighestRefFirst) {
  CodeBuilder b;
  uint64_t one = b.Value(lit::Str("one"));
  b.Value(lit::Str("two"));
  uint64_t three = b.Value(lit::Str("three"));
  b.Entrypoint(one);
  b.Entrypoint(three);
  auto run = RunCode(b);
  ASSERT_TRUE(run.status);
  auto all = run.reports->All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(text(all[0].Data), "three");
  EXPECT_EQ(text(all[1].Data), "one");
  EXPECT_EQ(all[0].CodeID, b.Checksum(three));
  EXPECT_EQ(all[0].Ref, 0u) << "the executor never fills the ref";
}

TEST(Executor, AStepWaitsForItsArgumentAndResumes) {
  CodeBuilder b;
  uint64_t five = b.Value(lit::Int(5));                  // computed only when asked for
  uint64_t kind = b.Global("typeof", {lit::Ref(five)});  // waits for it, then resumes
  b.Entrypoint(kind);
  auto run = RunCode(b);
  ASSERT_EQ(run.ReportsOf(kind).size(), 1u);
  // The result is the name of the argument's type, which is available only once the literal has
  // been computed. A correct text therefore proves that the step was resumed.
  EXPECT_EQ(text(run.Value(kind)), "int");
  EXPECT_TRUE(run.Cached(five).has_value());
  EXPECT_TRUE(run.ReportsOf(five).empty()) << "not a callback point";
}

TEST(Executor, DatapointsAndEntrypoints) {
  CodeBuilder b;
  uint64_t x = b.Value(lit::Int(1));
  uint64_t kind = b.Global("typeof", {lit::Ref(x)});
  b.Entrypoint(kind);
  // This value is already computed as the argument of typeof. Marking it as a data point adds a
  // report for it but no second run.
  b.Datapoint(x);
  b.Datapoint(kind);  // both: run once, reported once
  auto run = RunCode(b);
  EXPECT_EQ(run.ReportsOf(x).size(), 1u);
  EXPECT_EQ(run.ReportsOf(kind).size(), 1u);
}

TEST(Executor, ACallOnAValueWithAnErrorFailsAndKeepsTheValue) {
  auto rt = sshd();
  // The field answers with a value and an error together, so the test can tell which of the two
  // survives the next call in the chain.
  rt->AnswerAtOnce("sshd", "port", HostValue(int64_t{22}), kyt::Error::New("partial"));
  CodeBuilder b;
  uint64_t res = b.Global("sshd");
  uint64_t port = b.Call(res, "port");
  // The comparison is never evaluated. Because the bound value carries an error, the executor
  // passes value and error on and only swaps in the declared result type. The result is thus typed
  // bool while it still holds the int 22.
  uint64_t isNull = b.Call(port, Key("==", types::Nil), {lit::Null()}, types::Bool);
  b.Entrypoint(isNull);
  auto run = RunCode(b, rt);
  auto cached = run.Cached(isNull);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Result->Type, types::Bool) << "the call's result type";
  EXPECT_EQ(cached->Result->Value.As<int64_t>(), 22) << "the bound value";
  EXPECT_EQ(cached->Result->Error->Message(), "partial");
  ASSERT_FALSE(run.ReportsOf(isNull).empty());
  EXPECT_EQ(run.Value(isNull)->Error->Message(), "partial");
}

TEST(Executor, AnUnknownGlobalNameCreatesAResource) {
  CodeBuilder b;
  // Arguments of a resource are read in pairs of name and value. Here "id" and "a" form one pair,
  // and the third argument has no partner.
  uint64_t r = b.Global("sshd", {lit::Str("id"), lit::Str("a"), lit::Str("trailing")});
  b.Entrypoint(r);
  auto rt = sshd();
  auto run = RunCode(b, rt);
  types::RawDataPtr v = run.Value(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, types::Resource("sshd"));
  // The id joins the kind and the id argument, which shows that the pair reached the runtime.
  EXPECT_EQ(v->Value.As<types::ResourcePtr>()->KytID(), "sshd/a");
  auto creates = rt->Creates();
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].args.size(), 1u) << "the trailing name is ignored";
  EXPECT_TRUE(run.Cached(r)->IsStatic);

  CodeBuilder bad;
  // The first argument of a pair has to be a string, so the int 1 fails the call. The error ends
  // up on the chunk's value, where it is read below, and does not stop the run.
  uint64_t c = bad.Global("sshd", {lit::Int(1), lit::Str("a")});
  bad.Entrypoint(c);
  auto failed = RunCode(bad, sshd());
  EXPECT_EQ(failed.Value(c)->Error->Message(),
            "incorrect argument type (caller keys should always be strings)");
}

// Two chunks need one field; how often the runtime is asked depends on what was cached.
TEST(Executor, FailuresAreCachedNotReadyIsNot) {
  struct Case {
    const char* what;
    void (*answer)(FakeRuntime&);
    int asks;
    bool cached;
    bool reported;  // a not-ready field leaves its waiters waiting, silently
  };
  // A failure is stored as the field's result, so the second comparison reads it from the cache
  // and the runtime is asked once. A not-ready answer is not stored, so each of the two
  // comparisons asks again, which makes 2.
  const Case cases[] = {
      {"failure",
       [](FakeRuntime& rt) { rt.AnswerFailure("sshd", "port", kyt::Error::New("no route")); }, 1,
       true, true},
      {"not ready", [](FakeRuntime& rt) { rt.AnswerNotReady("sshd", "port"); }, 2, false, false},
      {"not ready, wrapped",
       [](FakeRuntime& rt) {
         // The not-ready error is recognised inside the wrapping error too. Comparing only the
         // outermost error would treat this case as a failure and cache it.
         rt.AnswerFailure("sshd", "port", kyt::Error::Wrap(resources::NotReady(), "sshd"));
       },
       2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rt = sshd();
    c.answer(*rt);
    CodeBuilder b;
    uint64_t res = b.Global("sshd");
    uint64_t port = b.Call(res, "port");
    // Both comparisons hang on the same port ref, which gives the field two consumers within one
    // run.
    uint64_t first = b.Call(port, Key("==", types::Nil), {lit::Null()});
    uint64_t second = b.Call(port, Key("!=", types::Nil), {lit::Null()});
    b.Entrypoint(first);
    b.Entrypoint(second);
    auto run = RunCode(b, rt);
    EXPECT_EQ(rt->WatchCalls("sshd", "port"), c.asks);
    EXPECT_EQ(run.Cached(port).has_value(), c.cached);
    // This has to be an assertion, because the line that reads the second comparison's error needs
    // a report to exist.
    ASSERT_EQ(!run.ReportsOf(second).empty(), c.reported);
    if (c.reported) {
      EXPECT_EQ(run.Value(second)->Error->Message(), "no route");
    }
  }
}

TEST(Executor, LateValues) {
  struct Case {
    const char* what;
    bool fromThread;
  };
  for (const Case& c : {Case{"same thread", false}, Case{"another thread", true}}) {
    SCOPED_TRACE(c.what);
    auto rt = sshd();
    // The runtime accepts the request but holds the answer back until a Deliver call, so the run
    // returns while the chain is still open.
    rt->AnswerLater("sshd", "port");
    CodeBuilder b;
    uint64_t res = b.Global("sshd");
    uint64_t port = b.Call(res, "port");
    // An int compared with an empty list is false, so once the value arrives the chain has a
    // definite result that differs from a missing one.
    uint64_t isList = b.Call(port, Key("==", AnyArray), {lit::List(types::Int, {})});
    b.Entrypoint(isList);
    b.Datapoint(port);
    auto run = RunCode(b, rt);
    EXPECT_TRUE(run.reports->All().empty()) << "nothing until the value arrives";
    // The checks below follow at once in both branches. They rely on the delivery, and the chain
    // it sets off, having finished when the call returns, also when it ran on another thread.
    if (c.fromThread) {
      rt->DeliverFromThread("sshd", "port", HostValue(int64_t{22}));
    } else {
      rt->Deliver("sshd", "port", HostValue(int64_t{22}));
    }
    ASSERT_TRUE(run.Value(isList));
    EXPECT_FALSE(run.Value(isList)->Value.As<bool>());
    // The data point: once when stored, once when announced; something waits for it.
    EXPECT_EQ(run.ReportsOf(port).size(), 2u);
    EXPECT_EQ(run.Value(port)->Type, types::Int) << "the field's declared type";
  }
}

TEST(Executor, ALateValueNothingWaitsFor) {
  auto rt = sshd();
  rt->AnswerLater("sshd", "port");
  CodeBuilder b;
  uint64_t res = b.Global("sshd");
  uint64_t port = b.Call(res, "port");
  // The field itself is the entry point and no chunk uses it, so there is no waiting step to
  // continue when the value arrives.
  b.Entrypoint(port);
  auto run = RunCode(b, rt);
  rt->Deliver("sshd", "port", HostValue(int64_t{22}));
  // When stored, then twice when announced: nothing waits for it.
  EXPECT_EQ(run.ReportsOf(port).size(), 3u);

  // A ref that is no callback point: once, with no code id.
  auto other = sshd();
  other->AnswerLater("sshd", "port");
  CodeBuilder c;
  res = c.Global("sshd");
  port = c.Call(res, "port");
  // Only the resource is a callback point in this second program. The port is reached by calling
  // its handler directly below.
  c.Entrypoint(res);
  testing::Step s(c, other);
  // The resource has to be in the cache first, since the direct call below loads it from there as
  // its bound value.
  s.Computed(res,
             types::ResourceData(std::make_shared<types::MockResource>("sshd", "sshd"), "sshd"));
  // The handler has registered a watcher and has neither a value nor an error to give yet. The
  // only report therefore comes from the later delivery.
  EXPECT_TRUE(
      s.Call(runResourceFunction, s.executor().cache().Load(res)->Result, port).IsNothing());
  other->Deliver("sshd", "port", HostValue(int64_t{23}));
  auto after = s.reports().All();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].CodeID, "");
}

TEST(Executor, ALateValueWithAnErrorGoesDownItsChain) {
  auto rt = sshd();
  rt->AnswerLater("sshd", "port");
  CodeBuilder b;
  uint64_t res = b.Global("sshd");
  uint64_t port = b.Call(res, "port");
  // The name is misleading: the chunk compares the port with an empty list. What matters is that
  // it depends on the port and must receive the error.
  uint64_t isNull = b.Call(port, Key("==", AnyArray), {lit::List(types::Int, {})});
  b.Entrypoint(isNull);
  auto run = RunCode(b, rt);
  // The value is empty and only the error counts. It has to reach the comparison, which would
  // otherwise report a plain bool.
  rt->Deliver("sshd", "port", HostValue(), kyt::Error::New("timeout"));
  auto reports = run.ReportsOf(isNull);
  // Without this check the loop below would pass on an empty list of reports.
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) EXPECT_EQ(r.Data->Error->Message(), "timeout");
}

TEST(Executor, LateValuesAfterTheEndAreDropped) {
  auto rt = sshd();
  rt->AnswerLater("sshd", "port");
  CodeBuilder b;
  uint64_t res = b.Global("sshd");
  uint64_t port = b.Call(res, "port");
  b.Entrypoint(port);
  auto run = RunCode(b, rt);
  // Ending comes before any delivery, so the watcher for the port is still open at this point and
  // must be given back to the runtime.
  run.executor->End();
  EXPECT_EQ(rt->Unregistered().size(), 1u) << "its watcher is handed back";
  rt->DeliverFromThread("sshd", "port", HostValue(int64_t{22}));
  EXPECT_TRUE(run.reports->All().empty());
  // The second half goes further than End(): the run lets go of the executor, and a delivery must
  // cope with its being gone. The reports belong to the run and can still be read.
  run.executor.reset();
  rt->Deliver("sshd", "port", HostValue(int64_t{22}));
  EXPECT_TRUE(run.reports->All().empty());
}

TEST(Executor, ResourceFieldsOfMissingAndOtherValues) {
  auto rt = sshd();
  CodeBuilder b;
  uint64_t res = b.Global("sshd");
  uint64_t port = b.Call(res, "port");
  uint64_t other = b.Call(res, "nothing");
  testing::Step s(b, rt);
  // A resource type without a value: the shared null, stored.
  Outcome none =
      s.Call(runResourceFunction, types::NewData(types::Resource("sshd"), HostValue()), port);
  // Compares pointers, so it is the shared null itself that is required and not just some value
  // that is null.
  EXPECT_EQ(none.value, types::SharedNull());
  // Held as something else.
  Outcome cast = s.Call(runResourceFunction,
                        types::NewData(types::Resource("sshd"), HostValue(int64_t{1})), port);
  // A search from position 0 that must match at 0 is a test for a prefix. It leaves the rest of
  // the message, which describes the cast, open.
  EXPECT_EQ(cast.error->Message().rfind("cannot cast resource to resource type: ", 0), 0u);
  // A kind the schema does not know.
  auto unknown = types::ResourceData(std::make_shared<types::MockResource>("ftp", "ftp"), "ftp");
  // The lookup of the resource kind comes first, so the message names "ftp" and says nothing about
  // the field.
  EXPECT_EQ(s.Call(runResourceFunction, unknown, other).error->Message(),
            "cannot retrieve resource definition for resource \"ftp\"");
}

TEST(Executor, PropertiesAndUnknownCallKinds) {
  CodeBuilder b;
  uint64_t known = b.Property("limit", types::Int);
  uint64_t unknown = b.Property("nothing", types::Int);
  auto weird = std::make_unique<Chunk>();
  // Forces a number that the executor has no case for into the enum, to reach its fallback. The
  // error text prints the same 7.
  weird->Call = static_cast<Chunk_Call>(7);
  uint64_t odd = b.Add(std::move(weird));
  b.Entrypoint(known);
  b.Entrypoint(unknown);
  b.Entrypoint(odd);
  auto props = std::make_shared<Props>();
  (*props)["limit"] = types::IntPrimitive(3);
  // No runtime is passed, as properties are looked up in the given props alone. Of the two, only
  // "limit" is set there.
  auto run = RunCode(b, nullptr, props);
  // Each of the three chunks gets its own result: a missing property or an unknown call kind puts
  // an error on that chunk and leaves the others untouched.
  EXPECT_EQ(run.Value(known)->Value.As<int64_t>(), 3);
  EXPECT_EQ(run.Value(unknown)->Error->Message(), "cannot find property 'nothing'");
  EXPECT_EQ(run.Value(odd)->Error->Message(), "Tried to run a chunk which has an unknown type: 7");
  EXPECT_TRUE(run.Cached(odd)) << "errors are cached";
}

TEST(Executor, BadEntryAndDataPointsFailTheRun) {
  struct Case {
    const char* what;
    void (*doctor)(CodeV2&);
    std::string error;
  };
  // All these faults are found before any chunk runs, so they come back as the status of the run.
  // In the last text, 4294967296 is 2^32, which fits a ref with block number 1 in the upper 32
  // bits and chunk 0.
  const Case cases[] = {
      {"entry point without checksum",
       [](CodeV2& c) { c.Blocks[0]->Entrypoints.push_back(MakeRef(1, 9)); },
       "llx.executor> cannot execute with invalid ref ID in entrypoint"},
      {"entry point 0",
       [](CodeV2& c) {
         // Ref 0 also gets a checksum, because without one the check for a missing checksum would
         // answer first and the check of the number would not be reached.
         c.Blocks[0]->Entrypoints.push_back(0);
         c.Checksums[0] = "zero";
       },
       "llx.executor> cannot execute with invalid ref number in entrypoint"},
      {"data point without checksum",
       [](CodeV2& c) { c.Blocks[0]->Datapoints.push_back(MakeRef(1, 9)); },
       "llx.executor> cannot execute with invalid ref ID in datapoint"},
      {"a null first block", [](CodeV2& c) { c.Blocks[0].reset(); },
       "cannot find block 4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    // The program is valid before it is changed, with one working entry point, so the error can
    // only come from the change made on the next line.
    b.Entrypoint(b.Value(lit::Int(1)));
    c.doctor(b.code());
    auto run = RunCode(b);
    // The error may be read only when the status holds one, so a run that succeeds has to end the
    // test here.
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().Message(), c.error);
  }
}

// These faults end in a kyt::Panic instead of a failed status, in contrast to the test above. The
// stop texts are compared as prefixes, so a message may go on with details.
TEST(Executor, MalformedCodeStops) {
  struct Case {
    const char* what;
    void (*doctor)(CodeBuilder&);
    std::string stop;  // a prefix of the stop's text
  };
  const Case cases[] = {
      {"a ref past the end of its block",
       [](CodeBuilder& b) {
         // The block has a single chunk, so chunk 5 lies outside it. The checksum added next lets
         // the ref pass the entry point check, and the fault shows only when the chunk is fetched.
         b.code().Blocks[0]->Entrypoints.push_back(MakeRef(1, 5));
         b.code().Checksums[MakeRef(1, 5)] = "x";
       },
       "chunk 5 is outside block 1"},
      {"an argument in a block beyond the code",
       [](CodeBuilder& b) {
         // The code has one block, so nothing can ever compute a chunk of block 7. The stop comes
         // from the step that needs it as an argument.
         b.code().Checksums[MakeRef(7, 1)] = "x";
         b.Entrypoint(b.Global("typeof", {lit::Ref(MakeRef(7, 1))}));
       },
       "value not computed"},
      {"no callback points", [](CodeBuilder&) {}, "no callback points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    b.Value(lit::Int(1));
    c.doctor(b);
    try {
      auto run = RunCode(b);
      // Reached only if RunCode returns normally. FAIL records the failure and leaves the whole
      // test, so the remaining cases are not tried.
      FAIL() << "no stop";
    } catch (const kyt::Panic& p) {
      EXPECT_EQ(std::string(p.what()).rfind(c.stop, 0), 0u) << p.what();
    }
  }
}

TEST(Executor, AChunkEntryThatIsNullFailsItsStep) {
  CodeBuilder b;
  uint64_t gone = b.Value(lit::Int(1));
  b.Entrypoint(gone);
  // The chunk is removed after its ref and checksum exist, so the entry point still passes the
  // checks. Chunk numbers in refs start at 1, hence index 0 for the first value.
  b.code().Blocks[0]->Chunks[0].reset();
  auto run = RunCode(b);
  EXPECT_EQ(run.Value(gone)->Error->Message(),
            "Called a chunk that doesn't exist, ref = " + std::to_string(gone));
}

// Refs that wait for each other in a cycle: the chain stops instead of going round for ever.
TEST(Executor, ACycleOfRefsEnds) {
  CodeBuilder b;
  // Both literals only reserve a chunk and a checksum. The builder can refer only to refs it has
  // already given out, so a cycle has to be written in afterwards.
  uint64_t a = b.Value(lit::Int(0));
  uint64_t c = b.Value(lit::Int(0));
  // a: typeof(c), c: typeof(a), written after the checksums exist.
  auto typeofRef = [](uint64_t target) {
    auto chunk = std::make_unique<Chunk>();
    chunk->Call = Chunk_Call::FUNCTION;
    chunk->Id = "typeof";
    chunk->Function = std::make_unique<Function>();
    chunk->Function->Args.push_back(lit::Ref(target).p->CloneVT());
    return chunk;
  };
  b.code().Blocks[0]->Chunks[0] = typeofRef(c);
  b.code().Blocks[0]->Chunks[1] = typeofRef(a);
  b.Entrypoint(a);
  auto run = RunCode(b);
  // The main proof is that RunCode returned at all. The run counts as successful, and the test
  // leaves open what became of the two chunks.
  EXPECT_TRUE(run.status);
}

}  // namespace
}  // namespace kyt::llx

namespace kyt::llx {
namespace {

// users.where(x: sshd.port) over 16 elements, each run's field arriving on its own thread.
TEST(Executor, LateValuesOfManyRunsAtOnce) {
  auto rt = std::make_shared<FakeRuntime>();
  rt->Resource("sshd", {{"port", types::Int}});
  rt->Resource("users", {{"list", types::Array(types::Int)}});
  rt->AnswerLater("sshd", "port");
  CodeBuilder b;
  uint64_t users = b.Global("users");
  // The block ignores its parameter and asks for the port of its own sshd resource, so each
  // element's verdict depends on a late value.
  uint64_t blk = b.Block(1, [](CodeBuilder& fb, const testing::Params&) {
    uint64_t s = fb.Global("sshd");
    fb.Entrypoint(fb.Call(s, "port"));
  });
  std::vector<testing::Arg> elements;
  for (int i = 0; i < 16; ++i) elements.push_back(lit::Int(i));
  uint64_t where = b.Call(users, "where", {lit::List(types::Int, elements), lit::Fn(blk)});
  b.Entrypoint(where);
  auto run = RunCode(b, rt);
  // Each element runs the block in an executor of its own, so the field is requested once per
  // element and not shared through one cache.
  EXPECT_EQ(rt->WatchCalls("sshd", "port"), 16);
  // The filter cannot answer while verdicts are missing, so nothing may be reported before the
  // delivery.
  EXPECT_TRUE(run.reports->All().empty());
  rt->DeliverConcurrently("sshd", "port", HostValue(int64_t{22}));
  auto clones = rt->Clones();
  ASSERT_FALSE(clones.empty());
  // A port of 22 counts as a positive verdict, so all 16 elements stay. If concurrent arrivals
  // overwrote or dropped each other's verdicts, the list handed to the last clone would be
  // shorter, or no clone would be made.
  EXPECT_EQ(clones.back().list->Value.As<types::ListPtr>()->size(), 16u);
  EXPECT_FALSE(run.ReportsOf(where).empty());
}

}  // namespace
}  // namespace kyt::llx
