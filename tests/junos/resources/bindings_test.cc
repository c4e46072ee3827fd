// Creation, ids, the cache, setters and getters of the binding layer.
#include <gtest/gtest.h>

#include "junos/resources/bindings.h"
#include "junos/resources/testing/fixture.h"
#include "types/primitive.h"
#include "utils/strings.h"

namespace kyt::junos::resources {
namespace {

using testing::A;
using testing::TestRuntime;
using types::BoolData;
using types::IntData;
using types::StringData;

// Exercises the layer that creates resource records, gives them ids, caches them by type and id,
// and reads and writes their fields. Most tests create a record through the fixture, change it
// with SetData and look at the reply of GetData or at the runtime's cache. CreateResource builds
// from the given arguments alone, while NewResource first runs the type's init step if the
// collector table has one. The last test also puts recorded values in the runtime, which take
// precedence over the arguments.
class BindingsTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::DropRuntimes(); }
  std::shared_ptr<TestRuntime> rt_ = testing::NewTestRuntime();
  // The collector table is empty, so nothing here can fetch from a device. The test that needs
  // init steps builds its own Bindings.
  Bindings b_{CollectorTable{}};

  // Goes through CreateResource, so no init step runs. On failure it records a test failure and
  // returns null, and it also returns null when the created object is not a Record.
  std::shared_ptr<const Record> make(std::string_view name, types::Args args = {}) {
    auto r = b_.CreateResource(rt_, name, std::move(args));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
    return r ? std::dynamic_pointer_cast<const Record>(*r) : nullptr;
  }
};

// Both ways of creating a resource must refuse an unknown type with the same message.
TEST_F(BindingsTest, UnknownResourceFailsAndCachesNothing) {
  for (bool viaNew : {true, false}) {
    auto r =
        viaNew ? b_.NewResource(rt_, "junos.nope", {}) : b_.CreateResource(rt_, "junos.nope", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "cannot find resource junos.nope in this provider");
  }
  EXPECT_TRUE(rt_->cache.empty());
}

TEST_F(BindingsTest, UnknownArgumentFailsCreation) {
  // One argument is valid and one is not. The whole creation fails, and no half-filled record may
  // stay in the cache where a later creation would find it.
  auto r = b_.CreateResource(rt_, "junos.interface",
                             A({{"name", StringData("ge-0/0/0")}, {"bogus", StringData("x")}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "[junos] cannot set 'bogus' in resource 'junos.interface', field not found");
  EXPECT_TRUE(rt_->cache.empty());
}

TEST_F(BindingsTest, WrongArgumentKindFailsCreation) {
  // The text "1500" is not converted to a number; the kind of the value has to match the field.
  auto r = b_.CreateResource(rt_, "junos.interface", A({{"mtu", StringData("1500")}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "[junos] cannot set 'mtu' in resource 'junos.interface', type does not match");
  EXPECT_TRUE(rt_->cache.empty());
}

TEST_F(BindingsTest, DefaultIDs) {
  struct Case {
    std::string resource;
    types::Args args;
    std::string id;
  };
  // A default id is the type name followed by the key fields, joined with slashes. An unset text
  // counts as empty and an unset number as 0, as in "junos.routingEngine/0". junos.system prefers
  // the serial number and falls back to the host name, and junos.chassis falls back to the
  // description. Types such as junos.dns have no key fields, so their id is the bare type name. A
  // non-empty __id is taken as it is, while an empty one gives way to the default.
  std::vector<Case> cases = {
      {"junos", {}, "junos"},
      {"asset", {}, ""},
      {"junos.system", A({{"serialNumber", StringData("SN1")}, {"hostname", StringData("r1")}}),
       "junos.system/SN1"},
      {"junos.system", A({{"hostname", StringData(" r1 ")}}), "junos.system/ r1 "},
      {"junos.system", A({{"model", StringData("mx")}}), "junos.system/"},
      {"junos.interface", A({{"name", StringData("ge-0/0/0")}}), "junos.interface/ge-0/0/0"},
      {"junos.interface", A({{"mtu", IntData(1500)}}), "junos.interface/"},
      {"junos.routingEngine", A({{"slot", IntData(1)}}), "junos.routingEngine/1"},
      {"junos.routingEngine", A({{"model", StringData("RE")}}), "junos.routingEngine/0"},
      {"junos.alarm",
       A({{"time", StringData("t")},
          {"class", StringData("Major")},
          {"alarmType", StringData("Chassis")},
          {"description", StringData("PSU")}}),
       "junos.alarm/t/Major/Chassis/PSU"},
      {"junos.route",
       A({{"table", StringData("inet.0")},
          {"destination", StringData("0.0.0.0/0")},
          {"protocol", StringData("Static")},
          {"nextHop", StringData("10.0.0.1")},
          {"via", StringData("ge-0/0/0.0")},
          {"preference", IntData(-5)}}),
       "junos.route/inet.0/0.0.0.0/0/Static/10.0.0.1/ge-0/0/0.0/-5"},
      {"junos.ospfNeighbor",
       A({{"iface", StringData("ge-0/0/1.0")}, {"address", StringData("10.1.1.2")}}),
       "junos.ospfNeighbor/ge-0/0/1.0/10.1.1.2"},
      {"junos.ipsec",
       A({{"index", IntData(3)},
          {"spiInbound", StringData("a")},
          {"spiOutbound", StringData("b")}}),
       "junos.ipsec/3/a/b"},
      {"junos.redundancyGroup", A({{"id", IntData(2)}}), "junos.redundancyGroup/2"},
      {"junos.chassis", A({{"description", StringData("MX480")}}), "junos.chassis/MX480"},
      {"junos.chassis",
       A({{"serialNumber", StringData("JN1")}, {"description", StringData("MX480")}}),
       "junos.chassis/JN1"},
      {"junos.chassisEnvironmentItem",
       A({{"class", StringData("Temp")}, {"name", StringData("CPU")}}),
       "junos.chassisEnvironmentItem/Temp/CPU"},
      {"junos.dns", A({{"domain", StringData("example.net")}}), "junos.dns"},
      {"junos.sshConfig", A({{"rootLogin", StringData("deny")}}), "junos.sshConfig"},
      {"junos.snmpCommunity", {}, "junos.snmpCommunity/"},
      {"junos.firewallTerm",
       A({{"family", StringData("inet")},
          {"filterName", StringData("f")},
          {"name", StringData("t1")}}),
       "junos.firewallTerm/inet/f/t1"},
      {"junos.syslogHost",
       A({{"host", StringData("h")},
          {"facility", StringData("any")},
          {"severity", StringData("info")}}),
       "junos.syslogHost/h/any/info"},
      {"junos.securityPolicy",
       A({{"fromZone", StringData("trust")},
          {"toZone", StringData("untrust")},
          {"name", StringData("p")}}),
       "junos.securityPolicy/trust/untrust/p"},
      {"junos.interface", A({{"__id", StringData("mine")}, {"name", StringData("x")}}), "mine"},
      {"junos.interface", A({{"__id", StringData("")}, {"name", StringData("x")}}),
       "junos.interface/x"},
      {"junos.bgpNeighbor", A({{"peerAddress", StringData("192.0.2.1")}}),
       "junos.bgpNeighbor/192.0.2.1"},
  };
  for (auto& c : cases) {
    // What the collectors ask before they create is what the creation gives.
    EXPECT_EQ(b_.IdOf(c.resource, c.args), c.id) << c.resource;
    // A runtime of its own for each row, so that no instance cached by an earlier row can answer
    // for this one.
    auto fresh = testing::NewTestRuntime();
    auto r = b_.CreateResource(fresh, c.resource, c.args);
    ASSERT_TRUE(r) << c.resource << ": " << r.error().Message();
    EXPECT_EQ((*r)->KytID(), c.id) << c.resource;
    EXPECT_EQ((*r)->KytName(), c.resource);
    EXPECT_EQ(fresh->cache.count({c.resource, c.id}), 1u) << c.resource;
  }
}

TEST_F(BindingsTest, IdOfCreatesNothing) {
  // An unknown type gives an empty id and no error. The asset type has an empty id too, so an
  // empty answer alone does not tell a caller that the type is unknown.
  EXPECT_EQ(b_.IdOf("junos.nope", {}), "");
  EXPECT_EQ(b_.IdOf("junos.interface", A({{"name", StringData("ge-0/0/0")}})),
            "junos.interface/ge-0/0/0");
  EXPECT_TRUE(rt_->cache.empty());
}

TEST_F(BindingsTest, DuplicateIDGivesTheCachedInstance) {
  auto first =
      make("junos.interface", A({{"name", StringData("ge-0/0/0")}, {"mtu", IntData(1500)}}));
  auto second =
      make("junos.interface", A({{"name", StringData("ge-0/0/0")}, {"mtu", IntData(9000)}}));
  EXPECT_EQ(first, second);
  // The id comes from the name alone, so the second creation hits the cached record. Its mtu of
  // 9000 is dropped and 1500 stays: arguments do not update a resource that already exists.
  EXPECT_EQ(second->Number("mtu"), 1500);
  // NewResource keeps the first instance as well.
  auto third = b_.NewResource(rt_, "junos.interface", A({{"name", StringData("ge-0/0/0")}}));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->get(), first.get());
}

TEST_F(BindingsTest, JunosWithIDAndWithout) {
  auto custom = make("junos", A({{"__id", StringData("dev1")}}));
  auto plain = make("junos");
  EXPECT_EQ(custom->KytID(), "dev1");
  EXPECT_EQ(plain->KytID(), "junos");
  // The cache key includes the id, so one type can have several instances side by side, here under
  // "dev1" and "junos".
  EXPECT_NE(custom, plain);
  EXPECT_EQ(rt_->cache.count({"junos", "dev1"}), 1u);
  // An empty id is a valid cache key, so the second creation returns the first one's instance.
  EXPECT_EQ(make("asset"), make("asset"));
}

// Which value kinds each field kind's setter takes; a refused value leaves the field unset.
TEST_F(BindingsTest, SetterKindMatrix) {
  auto system = make("junos.system", A({{"hostname", StringData("r1")}}));
  auto dns = make("junos.dns");
  // The last three values are all resources. The second of them has the wrong type for a
  // junos.system field. The third claims the right type name but is a MockResource, and the
  // expected refusal shows that the name alone is not enough.
  types::RawDataPtr values[] = {
      BoolData(false),
      IntData(7),
      StringData("x"),
      types::ArrayData({types::HostValue("a")}, types::String),
      types::DictData(types::HostValue(types::StringMap{{"k", types::HostValue("v")}})),
      types::ResourceData(system, "junos.system"),
      types::ResourceData(dns, "junos.dns"),
      types::ResourceData(std::make_shared<types::MockResource>("junos.system", "x"),
                          "junos.system"),
  };
  // Rows: field; columns as `values`.
  struct Row {
    std::string resource, field;
    std::vector<bool> takes;
  };
  // Only fromConditions takes every value in the list; each of the other fields takes exactly one.
  std::vector<Row> rows = {
      {"junos.route", "active", {1, 0, 0, 0, 0, 0, 0, 0}},
      {"junos.interface", "mtu", {0, 1, 0, 0, 0, 0, 0, 0}},
      {"junos.interface", "name", {0, 0, 1, 0, 0, 0, 0, 0}},
      {"junos.vlan", "interfaces", {0, 0, 0, 1, 0, 0, 0, 0}},
      {"junos", "interfaces", {0, 0, 0, 1, 0, 0, 0, 0}},
      {"junos", "system", {0, 0, 0, 0, 0, 1, 0, 0}},
      {"junos.firewallTerm", "fromConditions", {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < std::size(values); i++) {
      // Built directly and not through the bindings, so each cell of the matrix gets a new record
      // that the cache does not know.
      auto rec = std::make_shared<Record>(*Schema::Get().Resource(row.resource), rt_);
      const FieldDef* f = rec->Def().Field(row.field);
      ASSERT_NE(f, nullptr);
      // A field holding a value first, so that a refusal visibly resets it.
      ASSERT_TRUE(b_.SetData(*rec, row.field, types::RawData{}));
      auto st = b_.SetData(*rec, row.field, *values[i]);
      EXPECT_EQ(st.has_value(), row.takes[i]) << f->key << " with value " << i;
      FieldValuePtr v = rec->Load(f->index);
      if (row.takes[i]) {
        // The field was null just before, so a value that is set and not null can only come from
        // the write under test.
        ASSERT_TRUE(v && v->IsSet() && !v->IsNull()) << f->key << " " << i;
      } else {
        EXPECT_EQ(st.error().Message(), "[junos] cannot set '" + row.field + "' in resource '" +
                                            row.resource + "', type does not match");
        // A refused write does more than leave the field alone: the null stored before is gone and
        // the field counts as unset again. A caller that ignores the error therefore loses the
        // earlier value.
        EXPECT_TRUE(!v || !v->IsSet()) << f->key << " kept a value after a refusal";
      }
    }
  }
}

TEST_F(BindingsTest, NullWithErrorMakesFieldNullWithThatError) {
  auto rec = make("junos.interface", A({{"name", StringData("x")}}));
  // Storing a null with an error succeeds. The error is kept with the field and comes out when the
  // field is read, together with the declared type and an empty value.
  ASSERT_TRUE(b_.SetData(*rec, "mtu", *types::ErrorData(types::Int, Error::New("bad mtu"))));
  std::unique_ptr<pb::DataRes> reply = b_.GetData(*rec, "mtu");
  EXPECT_EQ(reply->Error, "bad mtu");
  ASSERT_TRUE(reply->Data);
  EXPECT_EQ(reply->Data->Type, types::Int.Code());
  EXPECT_TRUE(reply->Data->Value.empty());
  // Null without an error answers with the null type.
  ASSERT_TRUE(b_.SetData(*rec, "speed", types::RawData{}));
  reply = b_.GetData(*rec, "speed");
  EXPECT_EQ(reply->Error, "");
  ASSERT_TRUE(reply->Data);
  EXPECT_EQ(reply->Data->Type, types::Nil.Code());
}

TEST_F(BindingsTest, IDSetter) {
  auto rec = make("junos");
  // Changing the id does not move the record in the cache. It now calls itself "other" but is
  // still filed under "junos", so its id and its cache key can differ from here on.
  ASSERT_TRUE(b_.SetData(*rec, "__id", *StringData("other")));
  EXPECT_EQ(rec->KytID(), "other");
  EXPECT_EQ(rt_->cache.count({"junos", "junos"}), 1u);  // the key stays
  auto st = b_.SetData(*rec, "__id", *IntData(1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "[junos] cannot set '__id' in resource 'junos', type does not match");
  // As with ordinary fields, a refused value clears what was there, so the id is now empty and not
  // "other".
  EXPECT_EQ(rec->KytID(), "");
}

TEST_F(BindingsTest, UnknownFieldErrors) {
  auto rec = make("junos");
  // The id can be written through SetData, but GetData does not treat it as a field.
  std::unique_ptr<pb::DataRes> reply = b_.GetData(*rec, "__id");
  EXPECT_EQ(reply->Error, "cannot find '__id' in resource 'junos'");
  EXPECT_FALSE(reply->Data);
  auto st = b_.SetData(*rec, "nope", *StringData("x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "[junos] cannot set 'nope' in resource 'junos', field not found");
  // The type and field named here exist in the schema, yet the object is not a Record, so the
  // getter reports the field as not found.
  types::MockResource mock("junos.interface", "x");
  EXPECT_EQ(b_.GetData(mock, "name")->Error, "cannot find 'name' in resource 'junos.interface'");
  // The host's names are quoted cut to a fixed length.
  const std::string huge(1 << 20, 'f');
  // The name is 1 << 20 characters long. Reader and setter must both cut it to kShownTextMax
  // characters plus the ellipsis, which keeps the error message small whatever the host sends.
  const std::string shown = std::string(kShownTextMax, 'f') + std::string(kEllipsis);
  EXPECT_EQ(b_.GetData(*rec, huge)->Error, "cannot find '" + shown + "' in resource 'junos'");
  EXPECT_EQ(b_.SetData(*rec, huge, *StringData("x")).error().Message(),
            "[junos] cannot set '" + shown + "' in resource 'junos', field not found");
}

TEST_F(BindingsTest, GetterAnswersStoredValues) {
  // False is stored on purpose: it must be answered as a real value and not be confused with a
  // field that was left unset.
  auto rec = make("junos.route", A({{"active", BoolData(false)}, {"metric", IntData(-1)}}));
  std::unique_ptr<pb::DataRes> active = b_.GetData(*rec, "active");
  ASSERT_TRUE(active->Data);
  EXPECT_EQ(active->Data->Type, types::Bool.Code());
  EXPECT_EQ(active->Error, "");
  std::unique_ptr<pb::DataRes> unset = b_.GetData(*rec, "protocol");
  // An unset field gives neither data nor an error. This differs from a null field, whose reply
  // does carry data, with the null type.
  EXPECT_FALSE(unset->Data);
  EXPECT_EQ(unset->Error, "");
}

TEST_F(BindingsTest, InitStepRunsOnNewResourceOnly) {
  // Counts runs of the junos.dns step only.
  int calls = 0;
  CollectorTable t;
  t.inits.emplace("junos.dns", [&](FieldContext&, types::Args args) -> Result<InitResult> {
    calls++;
    // With arguments the step passes them through unchanged; without any it supplies the domain
    // itself, as a step that fetches would.
    if (!args.empty()) return InitResult{std::move(args), nullptr};
    return InitResult{A({{"domain", StringData("example.net")}}), nullptr};
  });
  t.inits.emplace("junos.sshConfig", [&](FieldContext&, const types::Args&) -> Result<InitResult> {
    return Fail("get SSH config failed: boom");
  });
  Bindings withInit(std::move(t));
  auto dns = withInit.NewResource(rt_, "junos.dns", {});
  ASSERT_TRUE(dns);
  EXPECT_EQ(std::dynamic_pointer_cast<const Record>(*dns)->Text("domain"), "example.net");
  // CreateResource must not run the step, so the count stays at the 1 from the NewResource call
  // above.
  ASSERT_TRUE(withInit.CreateResource(rt_, "junos.dns", {}));
  EXPECT_EQ(calls, 1);
  // The step's own error reaches the caller word for word, with nothing put in front of it.
  auto ssh = withInit.NewResource(rt_, "junos.sshConfig", {});
  ASSERT_FALSE(ssh);
  EXPECT_EQ(ssh.error().Message(), "get SSH config failed: boom");
  // A type whose init step this provider lacks still takes arguments, and says why it cannot
  // fetch without them.
  ASSERT_TRUE(b_.NewResource(rt_, "junos.chassis", A({{"description", StringData("d")}})));
  auto chassis = b_.NewResource(rt_, "junos.chassis", {});
  ASSERT_FALSE(chassis);
  EXPECT_EQ(chassis.error().Message(),
            "cannot initialize resource junos.chassis: its init step is not in this provider");
}

TEST_F(BindingsTest, RecordedFieldsReplaceArgumentsAtCreation) {
  rt_->SetRecording(true);
  // Recorded values are filed under type and id. The id must therefore be known from the name
  // argument before the recorded fields can be looked up.
  rt_->recorded[{"junos.interface", "junos.interface/ge-0/0/0"}] =
      A({{"mtu", IntData(9000)}, {"speed", IntData(10)}, {"description", types::SharedNull()}});
  auto rec = make("junos.interface", A({{"name", StringData("ge-0/0/0")},
                                        {"mtu", IntData(1500)},
                                        {"description", StringData("uplink")}}));
  // The recorded 9000 wins over the argument 1500, while the name, which was not recorded, still
  // comes from the arguments and yields the same id.
  EXPECT_EQ(rec->Number("mtu"), 9000);
  EXPECT_EQ(rec->KytID(), "junos.interface/ge-0/0/0");
  // A recorded value of the wrong kind does not fail the creation, unlike a wrong argument. The
  // error stays with that one field and appears when it is read.
  std::unique_ptr<pb::DataRes> speed =
      b_.GetData(*rec, "speed");  // a number recorded for a text field
  EXPECT_EQ(speed->Error,
            "recorded value of 'speed' in resource 'junos.interface' is int64, not string");
  // A recorded null also replaces the argument: the field reads as null without an error, and
  // "uplink" is gone.
  std::unique_ptr<pb::DataRes> description = b_.GetData(*rec, "description");
  ASSERT_TRUE(description->Data);
  EXPECT_EQ(description->Data->Type, types::Nil.Code());
  EXPECT_EQ(description->Error, "");
}

}  // namespace
}  // namespace kyt::junos::resources
