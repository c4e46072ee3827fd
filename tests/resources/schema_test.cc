/*
 * Builds small schemas in memory, merges them with Schema::Add and checks what Lookup, LookupField
 * and FindField then return; HasEmptyInit is tested on single records. The helpers make shared
 * records and Of indexes them by name, so a test can keep its own pointer and compare identity as
 * well as content. That matters because Add creates new resource records in an empty schema but
 * shares the field and init records with the source. The order of Add calls decides which provider
 * owns a record, so the merge cases list their schemas in order.
 */
#include "resources/schema.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "utils/panic.h"

namespace kyt::resources {
namespace {

using rs::Field;
using rs::Init;
using rs::ProviderInfo;
using rs::ResourceInfo;
using rs::TypedArg;

// The prefix is joined at run time, which keeps the hex escape apart from the name: in a single
// literal, a name starting with a to f would be read as more digits of the escape.
std::string ResourceType(const std::string& name) { return "\x1b" + name; }

// The type set here is one that FindField reports as "string", so a plain field never leads the
// search into another resource.
std::shared_ptr<Field> MakeField(std::string name, std::string provider = "") {
  auto f = std::make_shared<Field>();
  f->Name = std::move(name);
  f->Provider = std::move(provider);
  f->Type = "\x07";
  return f;
}

// FindField follows a field only through IsEmbedded together with a resource type. The named
// resource need not exist in the schema.
std::shared_ptr<Field> Embedded(std::string name, const std::string& resource) {
  auto f = MakeField(std::move(name));
  f->Type = ResourceType(resource);
  f->IsEmbedded = true;
  return f;
}

// Fields are keyed by their own Name, so a duplicate replaces the earlier one. With no fields
// given, the table is never touched, and LookupField treats it as absent rather than empty.
std::shared_ptr<ResourceInfo> MakeResource(std::string name, std::string provider,
                                           const std::vector<std::shared_ptr<Field>>& fields = {}) {
  auto r = std::make_shared<ResourceInfo>();
  // The name is copied here before the next statement moves it away.
  r->Id = name;
  r->Name = std::move(name);
  r->Provider = std::move(provider);
  for (auto& f : fields) r->Fields[f->Name] = f;
  return r;
}

// A schema holding exactly these records, as one read from the wire would.
Schema Of(const std::vector<std::shared_ptr<ResourceInfo>>& resources) {
  rs::Schema record;
  // The records are shared and not copied, so a change made through the schema shows in the
  // caller's pointer. Of two records with the same name the later one stays.
  for (auto& r : resources) record.Resources[r->Name] = r;
  return Schema(std::move(record));
}

TEST(SchemaAdd, NullOtherChangesNothing) {
  Schema s = Of({MakeResource("a", "p")});
  const auto before = s.Record().MarshalVT();
  EXPECT_EQ(&s.Add(nullptr), &s);
  EXPECT_EQ(s.Record().MarshalVT(), before);
}

TEST(SchemaAdd, IntoEmptyMakesNewRecordsThatShareFieldsAndInit) {
  auto v = MakeResource("a", "p", {MakeField("f", "p")});
  v->Init = std::make_shared<Init>();
  v->ListType = "lt";
  v->Title = "T";
  v->Desc = "D";
  v->Private = true;
  v->Defaults = "def";
  v->Context = "ctx";
  v->Maturity = "ga";
  v->MinProviderVersion = "9.0";
  v->MinKorvatVersion = "8.0";
  // Gives the source a conflict, so that the check for empty Others below has something to leave
  // behind.
  v->Others.push_back(MakeResource("a", "q"));
  rs::Schema record;
  record.Resources["a"] = v;
  record.Dependencies["dep"] = std::make_shared<ProviderInfo>();
  record.Dependencies["dep"]->Id = "id";
  record.Dependencies["dep"]->Name = "n";
  Schema other(std::move(record));

  Schema s;
  EXPECT_EQ(&s.Add(&other), &s);
  auto e = s.Lookup("a");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e, v);              // a new record ...
  EXPECT_EQ(e->Init, v->Init);  // ... sharing the init and field records
  ASSERT_EQ(e->Fields.size(), 1u);
  EXPECT_EQ(e->Fields.at("f"), v->Fields.at("f"));
  EXPECT_EQ(e->Id, "a");
  EXPECT_EQ(e->ListType, "lt");
  EXPECT_EQ(e->Title, "T");
  EXPECT_EQ(e->Desc, "D");
  EXPECT_TRUE(e->Private);
  EXPECT_EQ(e->Defaults, "def");
  EXPECT_EQ(e->Context, "ctx");
  EXPECT_EQ(e->Maturity, "ga");
  EXPECT_EQ(e->Provider, "p");
  // Versions and conflicts are not taken over.
  EXPECT_EQ(e->MinProviderVersion, "");
  EXPECT_EQ(e->MinKorvatVersion, "");
  EXPECT_TRUE(e->Others.empty());

  auto d = s.AllDependencies().at("dep");
  EXPECT_NE(d, other.AllDependencies().at("dep"));
  EXPECT_EQ(d->Id, "id");
  EXPECT_EQ(d->Name, "n");
}

TEST(SchemaAdd, MergesAndConflicts) {
  // Both inits are empty, so only their addresses tell them apart; the checks compare pointers.
  auto init_a = std::make_shared<Init>();
  auto init_b = std::make_shared<Init>();
  struct Case {
    const char* what;
    // Builds new records for each case, because Add can change field records it shares with its
    // sources.
    std::function<std::vector<Schema>()> schemas;  // added in order into an empty schema
    std::function<void(const ResourceInfo& merged)> check;
  } cases[] = {
      {"two declaring providers: the first stays, the second becomes its conflict",
       [] {
         // Neither record is an extension, so the second one moves whole into Others and its field
         // "b" does not reach the merged table.
         std::vector<Schema> v;
         v.push_back(Of({MakeResource("r", "p1", {MakeField("a", "p1")})}));
         v.push_back(Of({MakeResource("r", "p2", {MakeField("b", "p2")})}));
         return v;
       },
       [](const ResourceInfo& m) {
         EXPECT_EQ(m.Provider, "p1");
         EXPECT_EQ(m.Fields.size(), 1u);
         EXPECT_TRUE(m.Fields.count("a"));
         ASSERT_EQ(m.Others.size(), 1u);
         EXPECT_EQ(m.Others[0]->Provider, "p2");
         EXPECT_TRUE(m.Others[0]->Fields.count("b"));
       }},
      {"an extension adds fields; a field of another provider joins the existing one's others",
       [&] {
         // The merged table is the union a, shared, b, hence three fields. Only "shared" exists on
         // both sides with different providers, so p2's version goes into the Others of p1's
         // field. The resource itself gets no conflict, since an extension does not compete for
         // the declaration.
         auto decl = MakeResource("r", "p1", {MakeField("a", "p1"), MakeField("shared", "p1")});
         decl->Init = init_a;
         auto ext = MakeResource("r", "p2", {MakeField("b", "p2"), MakeField("shared", "p2")});
         ext->IsExtension = true;
         ext->Init = init_b;
         std::vector<Schema> v;
         v.push_back(Of({decl}));
         v.push_back(Of({ext}));
         return v;
       },
       [&](const ResourceInfo& m) {
         EXPECT_EQ(m.Provider, "p1");
         EXPECT_EQ(m.Init, init_a);
         EXPECT_FALSE(m.IsExtension);
         EXPECT_EQ(m.Fields.size(), 3u);
         EXPECT_EQ(m.Fields.at("b")->Provider, "p2");
         const auto& shared = *m.Fields.at("shared");
         EXPECT_EQ(shared.Provider, "p1");
         ASSERT_EQ(shared.Others.size(), 1u);
         EXPECT_EQ(shared.Others[0]->Provider, "p2");
         EXPECT_TRUE(m.Others.empty());
       }},
      {"the declaring record after an extension takes provider and init",
       [&] {
         // Same kind of records in reverse order: the declaration must clear IsExtension and
         // replace p2's provider and init, while the extension's field stays.
         auto ext = MakeResource("r", "p2", {MakeField("b", "p2")});
         ext->IsExtension = true;
         ext->Init = init_b;
         auto decl = MakeResource("r", "p1", {MakeField("a", "p1")});
         decl->Init = init_a;
         std::vector<Schema> v;
         v.push_back(Of({ext}));
         v.push_back(Of({decl}));
         return v;
       },
       [&](const ResourceInfo& m) {
         EXPECT_EQ(m.Provider, "p1");
         EXPECT_EQ(m.Init, init_a);
         EXPECT_FALSE(m.IsExtension);
         EXPECT_EQ(m.Fields.size(), 2u);
       }},
      {"a declaring record takes over even a null init",
       [&] {
         // A merge that skipped null members would wrongly keep init_b here.
         auto ext = MakeResource("r", "p2");
         ext->IsExtension = true;
         ext->Init = init_b;
         std::vector<Schema> v;
         v.push_back(Of({ext}));
         v.push_back(Of({MakeResource("r", "p1")}));
         return v;
       },
       [](const ResourceInfo& m) { EXPECT_EQ(m.Init, nullptr); }},
      {"of two extensions the later one wins",
       [] {
         auto e1 = MakeResource("r", "p1");
         e1->IsExtension = true;
         auto e2 = MakeResource("r", "p2");
         e2->IsExtension = true;
         std::vector<Schema> v;
         v.push_back(Of({e1}));
         v.push_back(Of({e2}));
         return v;
       },
       [](const ResourceInfo& m) {
         EXPECT_EQ(m.Provider, "p2");
         EXPECT_TRUE(m.IsExtension);
         EXPECT_TRUE(m.Others.empty());
       }},
      {"texts are taken when set; id, list type and versions stay",
       [] {
         // Both records come from the same provider, so they merge without a conflict. The second
         // has no Desc, which leaves "kept" in place, while its set Title replaces "old".
         // MinProviderVersion stays empty although the first record had none to protect.
         auto first = MakeResource("r", "p");
         first->Title = "old";
         first->Desc = "kept";
         first->ListType = "lt1";
         auto second = MakeResource("r", "p");
         second->Id = "other-id";
         second->Title = "new";
         second->ListType = "lt2";
         second->MinProviderVersion = "2.0";
         second->Maturity = "preview";
         std::vector<Schema> v;
         v.push_back(Of({first}));
         v.push_back(Of({second}));
         return v;
       },
       [](const ResourceInfo& m) {
         EXPECT_EQ(m.Id, "r");
         EXPECT_EQ(m.Title, "new");
         EXPECT_EQ(m.Desc, "kept");
         EXPECT_EQ(m.ListType, "lt1");
         EXPECT_EQ(m.MinProviderVersion, "");
         EXPECT_EQ(m.Maturity, "preview");
       }},
      {"a field of the same provider replaces the old one with its others",
       [] {
         // The conflict from "q" hangs on the old field record, so it disappears when that record
         // is replaced.
         auto old_field = MakeField("f", "p");
         old_field->Others.push_back(MakeField("f", "q"));
         auto new_field = MakeField("f", "p");
         new_field->Title = "new";
         std::vector<Schema> v;
         v.push_back(Of({MakeResource("r", "p", {old_field})}));
         v.push_back(Of({MakeResource("r", "p", {new_field})}));
         return v;
       },
       [](const ResourceInfo& m) {
         EXPECT_EQ(m.Fields.at("f")->Title, "new");
         EXPECT_TRUE(m.Fields.at("f")->Others.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto schemas = c.schemas();
    Schema s;
    // Add takes a pointer, so the schemas are held in a named vector that outlives the calls and
    // the check.
    for (const auto& o : schemas) s.Add(&o);
    auto merged = s.Lookup("r");
    ASSERT_NE(merged, nullptr);
    c.check(*merged);
  }
}

// The target starts empty, and its missing record must not count as a public one: true then true
// has to give true, which requires the first Add to take the flag as it is.
TEST(SchemaAdd, PrivateOnlyWhenBothArePrivate) {
  for (bool first : {false, true}) {
    for (bool second : {false, true}) {
      SCOPED_TRACE(::testing::Message() << first << " then " << second);
      auto a = MakeResource("r", "p");
      a->Private = first;
      auto b = MakeResource("r", "p");
      b->Private = second;
      Schema sa = Of({a}), sb = Of({b}), s;
      s.Add(&sa).Add(&sb);
      EXPECT_EQ(s.Lookup("r")->Private, first && second);
    }
  }
}

TEST(SchemaAdd, Dependencies) {
  auto dep = [](std::string id, std::string name) {
    rs::Schema r;
    r.Dependencies["k"] = std::make_shared<ProviderInfo>();
    r.Dependencies["k"]->Id = std::move(id);
    r.Dependencies["k"]->Name = std::move(name);
    return Schema(std::move(r));
  };
  // The id from the first Add stays for good. An empty name leaves "name1" alone, and a set name
  // replaces it, so the final pair is id1 with name3.
  Schema s, first = dep("id1", "name1"), unnamed = dep("id2", ""), renamed = dep("id3", "name3");
  s.Add(&first).Add(&unnamed);
  EXPECT_EQ(s.AllDependencies().at("k")->Id, "id1");
  EXPECT_EQ(s.AllDependencies().at("k")->Name, "name1");
  s.Add(&renamed);
  EXPECT_EQ(s.AllDependencies().at("k")->Id, "id1");
  EXPECT_EQ(s.AllDependencies().at("k")->Name, "name3");
}

TEST(SchemaAdd, SharedFieldRecordsShowChangesInBothSchemas) {
  auto x = MakeField("f", "p1");
  // Held by pointer so that the source can be destroyed while the merged schema is still in use.
  std::unique_ptr<Schema> source = std::make_unique<Schema>(Of({MakeResource("r", "p1", {x})}));
  Schema merged;
  merged.Add(source.get());
  auto ext = MakeResource("r", "p2", {MakeField("f", "p2")});
  ext->IsExtension = true;
  Schema extension = Of({ext});
  merged.Add(&extension);
  // The conflict was recorded on the shared record, so the source schema sees it too.
  auto seen = source->LookupField("r", "f");
  ASSERT_NE(seen.field, nullptr);
  ASSERT_EQ(seen.field->Others.size(), 1u);
  EXPECT_EQ(seen.field->Others[0]->Provider, "p2");

  // The merged schema keeps the shared records alive on its own.
  x.reset();
  source.reset();
  auto kept = merged.LookupField("r", "f");
  ASSERT_NE(kept.field, nullptr);
  EXPECT_EQ(kept.field->Provider, "p1");
  EXPECT_EQ(kept.field->Others.size(), 1u);
}

// After a.Add(&b), g lists a conflict from b. If b.Add(&a) then recorded g under x, the two could
// reach each other through Others, and a recursive writer would never finish. The two a.Add(&b)
// calls each append one entry, which gives 2 on g and on ca, while x and cb stay at 0.
TEST(SchemaAdd, MergingBothWaysClosesNoLoop) {
  auto g = MakeField("f", "p1");
  auto x = MakeField("f", "p2");
  auto ra = MakeResource("r", "p1", {g});
  auto rb = MakeResource("r", "p2", {x});
  rb->IsExtension = true;
  auto ca = MakeResource("c", "p1");
  auto cb = MakeResource("c", "p2");
  Schema a = Of({ra, ca}), b = Of({rb, cb});
  a.Add(&b);
  b.Add(&a);
  a.Add(&b);
  // The conflict is recorded once per add on a's records and never as a loop back on b's.
  EXPECT_EQ(g->Others.size(), 2u);
  EXPECT_TRUE(x->Others.empty());
  EXPECT_EQ(ca->Others.size(), 2u);
  EXPECT_TRUE(cb->Others.empty());
  // Writers walk others recursively: both schemas still encode.
  EXPECT_TRUE(a.Record().MarshalVT());
  EXPECT_TRUE(b.Record().MarshalVT());
}

TEST(SchemaLookup, ResourcesAndFields) {
  // "bare" has no field table (as read from the wire without entries); its first conflict lacks
  // the field, its second has it.
  auto bare = MakeResource("bare", "p");
  bare->Others = {MakeResource("bare", "q", {MakeField("other")}),
                  MakeResource("bare", "s", {MakeField("f", "s")})};
  auto own = MakeResource("own", "p", {MakeField("g")});
  own->Others = {MakeResource("own", "q", {MakeField("f")})};
  Schema s = Of({bare, own});
  // "emptied" gets a present but empty field table from Add; its conflict has the field.
  Schema declared = Of({MakeResource("emptied", "p")});
  Schema conflicting = Of({MakeResource("emptied", "q", {MakeField("f", "q")})});
  s.Add(&declared).Add(&conflicting);

  EXPECT_EQ(s.Lookup("own"), own);
  EXPECT_EQ(s.Lookup("nope"), nullptr);
  // For "bare" and "f", the first conflict holds only "other", so the answer is the second
  // conflict itself, and want_resource is Others[1] rather than "bare". When no field is found,
  // the resource looked up is still returned; it is null only for an unknown name.
  struct Case {
    const char* what;
    std::string resource, field;
    std::shared_ptr<const ResourceInfo> want_resource;
    std::string want_provider;  // of the field found; empty: no field
  } cases[] = {
      {"unknown resource", "nope", "f", nullptr, ""},
      {"known resource, unknown field", "own", "nope", own, ""},
      {"absent table: the first conflict holding the field", "bare", "f", bare->Others[1], "s"},
      {"absent table, no conflict holds it", "bare", "nope", bare, ""},
      {"own table lacks it: conflicts are not asked", "own", "f", own, ""},
      {"empty table from a merge: conflicts are not asked", "emptied", "f", s.Lookup("emptied"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = s.LookupField(c.resource, c.field);
    EXPECT_EQ(got.resource, c.want_resource);
    if (c.want_provider.empty()) {
      EXPECT_EQ(got.field, nullptr);
    } else {
      ASSERT_NE(got.field, nullptr);
      EXPECT_EQ(got.field->Provider, c.want_provider);
    }
  }
  // Confirms that the "emptied" record did have a conflict, without which its case above would
  // prove nothing.
  ASSERT_EQ(s.Lookup("emptied")->Others.size(), 1u);
}

TEST(SchemaFindField, ThroughEmbeddedResources) {
  // top -> mid (embedded as "m") -> low (as "l") -> leaf (as "x"); top also embeds a resource
  // that is not in the schema and one that leads to "alt" only; loop1 and loop2 embed each other.
  auto leaf = MakeResource("leaf", "p", {MakeField("deep")});
  auto low = MakeResource("low", "p", {MakeField("three"), Embedded("x", "leaf")});
  auto mid = MakeResource("mid", "p", {MakeField("two"), Embedded("l", "low")});
  auto side = MakeResource("side", "p", {MakeField("alt")});
  auto top = MakeResource("top", "p",
                          {MakeField("own"), Embedded("a-missing", "absent"), Embedded("m", "mid"),
                           Embedded("z", "side")});
  // The map key differs from the field's Name, and the path must use the Name. Both this field and
  // "z" lead to "side"; this one is found first because its key and its name both sort before "z",
  // so the expected path for "alt" is named-so, alt.
  top->Fields["keyed-apart"] = Embedded("named-so", "side");
  auto loop1 = MakeResource("loop1", "p", {Embedded("to2", "loop2")});
  // "back" sorts before "on", so the search meets the cycle first.
  auto loop2 = MakeResource("loop2", "p", {Embedded("back", "loop1"), Embedded("on", "leaf")});
  Schema s = Of({leaf, low, mid, side, top, loop1, loop2});

  struct Case {
    const char* what;
    std::shared_ptr<ResourceInfo> from;
    std::string field;
    FieldPath path;  // empty: not found
  } cases[] = {
      {"own table", top, "own", {"own"}},
      {"one level", top, "two", {"m", "two"}},
      {"two levels", top, "three", {"m", "l", "three"}},
      {"three levels", top, "deep", {"m", "l", "x", "deep"}},
      {"embedded resource missing from the schema is skipped", top, "alt", {"named-so", "alt"}},
      {"not anywhere", top, "nope", {}},
      {"a cycle ends when the field is not there", loop1, "nope", {}},
      {"a cycle does not hide a field beyond it", loop1, "deep", {"to2", "on", "deep"}},
      {"null resource", nullptr, "own", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FoundField got = s.FindField(c.from.get(), c.field);
    EXPECT_EQ(got.found, !c.path.empty());
    EXPECT_EQ(got.path, c.path);
    ASSERT_EQ(got.fields.size(), got.path.size());
    // Each record is the one its path element names; the last is the field itself.
    for (size_t i = 0; i < got.path.size(); ++i) {
      ASSERT_NE(got.fields[i], nullptr);
      EXPECT_EQ(got.fields[i]->Name, got.path[i]);
    }
  }
  // Compares addresses: the search returns the schema's own field records, one for each step, and
  // not copies.
  FoundField three = s.FindField(top.get(), "deep");
  ASSERT_EQ(three.fields.size(), 4u);
  EXPECT_EQ(three.fields[0], top->Fields.at("m"));
  EXPECT_EQ(three.fields[1], mid->Fields.at("l"));
  EXPECT_EQ(three.fields[2], low->Fields.at("x"));
  EXPECT_EQ(three.fields[3], leaf->Fields.at("deep"));
}

// The field "nope" is not in the table of "r", so the search has to enter "bad" and needs a
// resource name from its type. Each type here yields none, and the search panics instead of
// skipping the field. A list of resources is refused too, although its element names one.
TEST(SchemaFindField, EmbeddedFieldWithoutResourceTypeStops) {
  struct Case {
    const char* what;
    std::string type;
    std::string message;
  } cases[] = {
      {"empty code", "", "cannot determine type name of EMPTY"},
      {"string", "\x07", "cannot determine type name of string"},
      {"list of resources", "\x19\x1bleaf", "cannot determine type name of []leaf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = MakeField("bad");
    bad->IsEmbedded = true;
    bad->Type = c.type;
    auto r = MakeResource("r", "p", {bad});
    Schema s = Of({r});
    try {
      s.FindField(r.get(), "nope");
      // Reached only when FindField returns normally.
      ADD_FAILURE() << "no stop";
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), c.message);
    }
  }
}

TEST(SchemaFindField, LongEmbeddingChainsNeedNoDeepStack) {
  std::vector<std::shared_ptr<ResourceInfo>> chain;
  // Each resource embeds the next, so the search goes through 199999 "next" fields and then "end",
  // which makes a path of 200000. One stack frame for each level could exhaust the stack at this
  // depth.
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    auto r = MakeResource("r" + std::to_string(i), "p");
    if (i + 1 < n) r->Fields["next"] = Embedded("next", "r" + std::to_string(i + 1));
    chain.push_back(r);
  }
  chain.back()->Fields["end"] = MakeField("end");
  Schema s = Of(chain);
  FoundField got = s.FindField(chain.front().get(), "end");
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.path.size(), static_cast<size_t>(n));
}

TEST(SchemaLookup, PublishedSchemaIsReadFromManyThreadsWithoutLock) {
  auto leaf = MakeResource("leaf", "p", {MakeField("deep")});
  auto top = MakeResource("top", "p", {Embedded("l", "leaf")});
  Schema built = Of({leaf, top});
  Schema published;
  published.Add(&built);
  // The const reference limits the threads to const methods. Nothing changes the schema after this
  // point, which is what makes reading without a lock valid.
  const Schema& readers = published;
  std::vector<std::thread> threads;
  // Atomic because all threads may increment it; the main thread reads it after the joins.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto r = readers.Lookup("top");
        auto found = readers.FindField(r.get(), "deep");
        auto lf = readers.LookupField("leaf", "deep");
        if (!found.found || found.path.size() != 2 || lf.field == nullptr || !HasEmptyInit(*r) ||
            readers.AllResources().size() != 2)
          ++wrong;
      }
    });
  }
  // The lambdas capture locals by reference, so the threads must end before those locals go out of
  // scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The result is true only if no init argument is required and no field is mandatory. A missing
// init counts like one without arguments, and a mandatory field alone is enough to make it false.
TEST(ResourceInfo, HasEmptyInit) {
  auto arg = [](bool optional) {
    auto a = std::make_shared<TypedArg>();
    a->Name = "a";
    a->Optional = optional;
    return a;
  };
  struct Case {
    const char* what;
    std::vector<bool> args;  // optional flag of each init argument
    bool has_init;
    bool mandatory_field;
    bool want;
  } cases[] = {
      {"no init and no fields", {}, false, false, true},
      {"init without arguments", {}, true, false, true},
      {"all arguments optional", {true, true}, true, false, true},
      {"one argument required", {true, false}, true, false, false},
      {"all optional but a mandatory field", {true}, true, true, false},
      {"no init but a mandatory field", {}, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The ordinary field is present in each case and must not affect the result.
    auto r = MakeResource("r", "p", {MakeField("plain")});
    if (c.has_init) {
      r->Init = std::make_shared<Init>();
      for (bool o : c.args) r->Init->Args.push_back(arg(o));
    }
    if (c.mandatory_field) {
      auto f = MakeField("m");
      f->IsMandatory = true;
      r->Fields["m"] = f;
    }
    EXPECT_EQ(HasEmptyInit(*r), c.want);
  }
}

}  // namespace
}  // namespace kyt::resources
