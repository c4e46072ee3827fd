// Header names, the request-id plug-in and the fixed-header plug-ins.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "rpc/client_plugin.h"
#include "rpc/guard.h"

namespace kyt::rpc {
namespace {

// The first letter and each letter after a hyphen become upper case and the rest lower, so
// "X-Request-ID" gives "X-Request-Id". An underscore starts no new word, hence "X_y". One space or
// non-ASCII byte is enough to leave the whole text untouched, even its first letter.
TEST(CanonicalHeaderKey, Forms) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : {
           Case{"X-Request-ID", "X-Request-Id"},
           Case{"Korvat-PlatformID", "Korvat-Platformid"},
           Case{"user-agent", "User-Agent"},
           Case{"AUTHORIZATION", "Authorization"},
           Case{"korvat-features", "Korvat-Features"},
           Case{"a--b", "A--B"},
           Case{"x_y", "X_y"},
           Case{"", ""},
           // Not a header name: kept as it is.
           Case{"bad name", "bad name"},
           Case{"x-\xc3\xa9", "x-\xc3\xa9"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want);
  }
}

// Both spellings fold to one key, so the second Set replaces the value instead of adding another.
// Get folds its argument too. A missing name reads as an empty string, so Get alone can't tell
// absent from empty.
TEST(Header, SetReplacesUnderTheCanonicalName) {
  Header h;
  h.Set("x-request-id", "a");
  h.Set("X-REQUEST-ID", "b");
  ASSERT_EQ(h.Entries().size(), 1u);
  EXPECT_EQ(h.Entries().begin()->first, "X-Request-Id");
  EXPECT_EQ(h.Entries().begin()->second, std::vector<std::string>{"b"});
  EXPECT_EQ(h.Get("X-Request-ID"), "b");
  EXPECT_EQ(h.Get("missing"), "");
}

// The id belongs to the plug-in, not to the call: different bodies must see the same one. In the
// pattern, the fixed 4 is the UUID version and [89ab] the variant bits.
TEST(RequestIDPlugin, OneRandomV4IdPerPlugin) {
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (int i = 0; i < 32; ++i) {
    auto p = NewRequestIDVantorPlugin();
    EXPECT_EQ(p->GetName(), "Request Scope Plugin");
    std::string id = p->GetHeader("")->Get("X-Request-Id");
    EXPECT_TRUE(std::regex_match(id, v4)) << id;
    EXPECT_EQ(p->GetHeader("another body")->Get("X-Request-Id"), id);
    ASSERT_EQ(p->GetHeader("")->Entries().size(), 1u);
    EXPECT_EQ(p->GetHeader("")->Entries().begin()->first, "X-Request-Id");
    ids.insert(id);
  }
  // A repeated id would collapse in the set and leave fewer than 32.
  EXPECT_EQ(ids.size(), 32u);
}

// Options edit the id in place, and a random one is drawn only if it is empty after they ran. 36
// is the length of a UUID text: 32 hex digits and 4 hyphens.
TEST(RequestIDPlugin, OptionsMaySetTheId) {
  auto fixed = NewRequestIDVantorPlugin({[](std::string& id) { id = "given"; }});
  EXPECT_EQ(fixed->GetHeader("")->Get("X-Request-Id"), "given");
  // An option that leaves the id empty: one is drawn.
  auto drawn = NewRequestIDVantorPlugin({[](std::string& id) { id.clear(); }});
  EXPECT_EQ(drawn->GetHeader("")->Get("X-Request-Id").size(), 36u);
}

TEST(CustomHeaderPlugin, HandsOutTheSameSet) {
  Header h;
  h.Set("User-Agent", "PN/linux");
  auto p = NewCustomHeaderVantorPlugin(h);
  EXPECT_EQ(p->GetName(), "Custom Header Plugin");
  auto a = p->GetHeader("x");
  auto b = p->GetHeader("");
  // Compares addresses, not contents: no new set is built for each call.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(*a, h);
}

TEST(StaticTokenPlugin, SameBearerForEveryBody) {
  auto p = statictoken::NewVantorPlugin("t0k");
  EXPECT_EQ(p->GetName(), "Vantor Guard Static Token Plugin");
  for (const char* body : {"", "abc", "{\"x\":1}"}) {
    SCOPED_TRACE(body);
    auto h = p->GetHeader(body);
    ASSERT_EQ(h->Entries().size(), 1u);
    EXPECT_EQ(h->Get("Authorization"), "Bearer t0k");
  }
}

}  // namespace
}  // namespace kyt::rpc
