// The collectors over a real NETCONF session to the device simulator on 127.0.0.1: what they
// build from the live replies equals what they build from the recorded sample data.
#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"
#include "junos/connection/junos_connection.h"
#include "junos/testing/devsim_fixture.h"

namespace kyt::junos::collectors::testing {
namespace {

using kyt::testing::Devsim;

// Sends through the live connection; keeps creations like the recorded context does.
class LiveContext final : public DeviceContext {
 public:
  // The connection is held by reference and not owned, so it must outlive this context; the test
  // below declares it first.
  explicit LiveContext(JunosConnection& c) : conn_(c) {}
  Result<std::string> ExecRPC(std::string_view request) override { return conn_.ExecRPC(request); }
  Result<std::string> GetConfig(std::string_view filter) override {
    return conn_.GetConfig(filter);
  }
  const SystemInformation* SystemInfo() const override { return conn_.SystemInfo(); }

 private:
  JunosConnection& conn_;
};

// Runs every collector and lazy field; the instances in creation order.
std::vector<InstancePtr> RunAll(DeviceContext& ctx) {
  // A table entry is run through list when that is set and through one otherwise. Failures are
  // reported without stopping, so one broken collector does not hide the others.
  for (const auto& c : RootFieldCollectors()) {
    if (c.list) {
      auto r = c.list(ctx);
      EXPECT_TRUE(r) << c.field << ": " << r.error().Message();
    } else {
      auto r = c.one(ctx);
      EXPECT_TRUE(r) << c.field << ": " << r.error().Message();
    }
  }
  EXPECT_TRUE(items(ctx));
  auto filters = firewallFilters(ctx);
  EXPECT_TRUE(filters);
  // EXPECT_TRUE above does not return, so the result is checked again before it is read.
  if (filters) {
    // Terms are looked up by the name and family stored on the filter just created.
    for (const auto& f : Instances(*filters)) EXPECT_TRUE(terms(ctx, f->S("name"), f->S("family")));
  }
  return ctx.fresh;
}

TEST(CollectorsOverSsh, LiveRepliesMatchTheSampleData) {
  auto d = Devsim::Start();
  ASSERT_TRUE(d) << d.error().Message();
  ConnectionOptions o;
  o.host = "127.0.0.1";
  LoginCredential cred;
  cred.type = LoginCredential::Type::kPassword;
  cred.user = Devsim::kUser;
  cred.password = Devsim::kPassword;
  o.credentials = {cred};
  o.options = {{"port", (*d)->port_text()},     {"known-hosts-file", (*d)->known_hosts_file()},
               {"global-known-hosts-file", ""}, {"connect-timeout", "5s"},
               {"handshake-timeout", "5s"},     {"hello-timeout", "5s"},
               {"reply-idle-timeout", "10s"}};
  auto conn = NewJunosConnection(o);
  ASSERT_TRUE(conn) << conn.error().Message();

  LiveContext live(**conn);
  auto got = RunAll(live);
  DeviceContext recorded = DeviceContext::SampleData();
  // Both contexts must report the same system information before the second run, or fields derived
  // from it could differ for reasons unrelated to the replies.
  recorded.system_info = *(*conn)->SystemInfo();
  auto want = RunAll(recorded);

  // The loop indexes both lists by position, so unequal lengths must stop the test here.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->name, want[i]->name);
    EXPECT_EQ(got[i]->id, want[i]->id);
    ASSERT_EQ(got[i]->args.size(), want[i]->args.size()) << got[i]->id;
    // The argument counts are already equal, so finding each recorded field on the live side
    // proves that neither side has extra fields.
    for (const auto& [field, value] : want[i]->args) {
      auto g = got[i]->args.find(field);
      ASSERT_NE(g, got[i]->args.end()) << got[i]->id << " " << field;
      EXPECT_EQ(g->second->Type, value->Type) << got[i]->id << " " << field;
      EXPECT_EQ(got[i]->S(field), want[i]->S(field)) << got[i]->id << " " << field;
      EXPECT_EQ(got[i]->I(field), want[i]->I(field)) << got[i]->id << " " << field;
      EXPECT_EQ(got[i]->B(field), want[i]->B(field)) << got[i]->id << " " << field;
      if (value->Type == types::Dict) {
        EXPECT_EQ(got[i]->D(field), want[i]->D(field)) << got[i]->id << " " << field;
      } else {
        EXPECT_EQ(got[i]->L(field), want[i]->L(field)) << got[i]->id << " " << field;
      }
    }
  }
  // Two empty runs would compare equal; this bound makes sure that at least 51 instances were
  // really compared.
  EXPECT_GT(got.size(), 50u);
  (*conn)->Close();
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
