// Releasing values: nested lists, maps and values are freed one at a time, so a value nested far
// deeper than the stack allows destructors to recurse for is freed all the same.
#include "types/value.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "types/testing/deep_value.h"

namespace kyt::types {
namespace {

constexpr int kDepth = 1000000;

// The leaf under a chain of one-member containers, walked without recursion.
const HostValue& leafOf(const HostValue& v) {
  const HostValue* at = &v;
  for (;;) {
    if (const ListPtr* l = at->If<ListPtr>(); l && *l && !(*l)->empty()) {
      at = &(*l)->front();
    } else if (const StringMapPtr* m = at->If<StringMapPtr>(); m && *m && !(*m)->empty()) {
      at = &(*m)->begin()->second;
    } else if (const IntMapPtr* m = at->If<IntMapPtr>(); m && *m && !(*m)->empty()) {
      at = &(*m)->begin()->second;
    } else if (const RawDataPtr* d = at->If<RawDataPtr>(); d && *d) {
      at = &(*d)->Value;
    } else {
      return *at;
    }
  }
}

// Lists, text- and int-keyed maps and nested values by turns.
HostValue mixedChain(int levels, HostValue leaf) {
  for (int i = 0; i < levels; ++i) {
    switch (i % 4) {
      case 0:
        leaf = HostValue(List{std::move(leaf)});
        break;
      case 1:
        leaf = HostValue(StringMap{{"k", std::move(leaf)}});
        break;
      case 2:
        leaf = HostValue(IntMap{{1, std::move(leaf)}});
        break;
      default:
        leaf = HostValue(AnyData(std::move(leaf)));
        break;
    }
  }
  return leaf;
}

TEST(ValueRelease, AMillionLevelsDeep) {
  struct Case {
    const char* what;
    HostValue (*make)();
  };
  const Case cases[] = {
      {"lists", [] { return testing::DeepList(kDepth, HostValue(int64_t{1})); }},
      {"containers of every kind", [] { return mixedChain(kDepth, HostValue(int64_t{1})); }},
      {"a wide list of deep lists",
       [] {
         List wide;
         for (int i = 0; i < 4; ++i) wide.push_back(testing::DeepList(kDepth / 4, HostValue("x")));
         return HostValue(std::move(wide));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { HostValue gone = c.make(); }
    HostValue replaced = c.make();
    replaced = HostValue(int64_t{2});  // the deep value it held is freed by the assignment
    EXPECT_EQ(replaced.As<int64_t>(), 2);
    // A value inside a record goes with the record.
    { RawDataPtr d = NewData(Dict, c.make()); }
  }
}

TEST(ValueRelease, SharedPartsStayWhileAnOwnerHoldsThem) {
  HostValue inner = testing::DeepList(kDepth, HostValue(int64_t{5}));
  HostValue outer(List{inner, HostValue(List{inner})});
  { HostValue copy = outer; }  // NOLINT(performance-unnecessary-copy-initialization): freed at once
  outer = HostValue();
  EXPECT_EQ(leafOf(inner).As<int64_t>(), 5) << "freeing the others left the shared chain whole";

  // Two threads drop their owners of one chain at once; whichever is last frees it.
  for (int round = 0; round < 4; ++round) {
    HostValue a = mixedChain(kDepth / 10, HostValue(int64_t{round}));
    HostValue b = a;
    std::thread t([held = std::move(b)]() mutable { held = HostValue(); });
    a = HostValue();
    t.join();
  }
}

}  // namespace
}  // namespace kyt::types
