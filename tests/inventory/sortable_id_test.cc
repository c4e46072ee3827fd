/*
 * Tests ids made of a 4-byte time and 16 further bytes, written as 27 base62 characters so that
 * sorting the text sorts by time. One test fixes the exact text for known bytes, one compares ids
 * from different seconds, and one probes both ends of the time range.
 */
#include "inventory/sortable_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kyt::inventory {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point At(int64_t unix_seconds) {
  return system_clock::time_point(seconds(unix_seconds));
}

TEST(SortableId, EncodesTwentyBytesAsBase62) {
  SortableIdBytes zero{};
  SortableIdBytes max;
  // 27 characters are enough because 62^27 is about 2.5e48 and 2^160 about 1.5e48; 26 would be too
  // few.
  max.fill(0xff);
  // The time bytes hold the value 1, highest byte first, and the loop fills the rest with 0 to 15.
  SortableIdBytes counted{0, 0, 0, 1};
  for (uint8_t i = 0; i < 16; ++i) counted[4 + i] = i;
  struct Case {
    const char* what;
    SortableIdBytes bytes;
    std::string text;
  } cases[] = {
      {"zero pads to full width", zero, std::string(27, '0')},
      {"largest value still fits 27 characters", max, "aWgEPTl1tmebfsQzFP4bxwgy80V"},
      {"mixed bytes", counted, "000007n4UlmTXBzjUOTX3nzfyYx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EncodeSortableId(c.bytes), c.text);
  }
}

TEST(SortableId, SortsByTimeAndUsesOnlyBase62) {
  const int64_t base = 1700000000;
  // Ids of the same second have no promised order among themselves, so they are grouped by second
  // and the groups are compared.
  std::vector<std::vector<std::string>> by_second;
  std::set<std::string> all;
  for (int64_t offset : {0, 1, 2, 60, 3600, 86400 * 365}) {
    auto& group = by_second.emplace_back();
    for (int i = 0; i < 20; ++i) {
      auto id = NewSortableId(At(base + offset));
      ASSERT_TRUE(id) << id.error().Message();
      ASSERT_EQ(id->size(), kSortableIdLength);
      EXPECT_TRUE(std::all_of(id->begin(), id->end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      })) << *id;
      group.push_back(*id);
      all.insert(*id);
    }
  }
  EXPECT_EQ(all.size(), 6u * 20u);
  // Every id of a later second sorts after every id of an earlier one.
  for (size_t g = 1; g < by_second.size(); ++g) {
    SCOPED_TRACE(g);
    EXPECT_LT(*std::max_element(by_second[g - 1].begin(), by_second[g - 1].end()),
              *std::min_element(by_second[g].begin(), by_second[g].end()));
  }

  // The random part cannot reorder two seconds: the largest of one below the smallest of the next.
  SortableIdBytes late_max, next_min{};
  late_max.fill(0xff);
  late_max[0] = late_max[1] = late_max[2] = 0;
  late_max[3] = 5;
  next_min[3] = 6;
  EXPECT_LT(EncodeSortableId(late_max), EncodeSortableId(next_min));
}

TEST(SortableId, RefusesTimesOutsideItsRange) {
  EXPECT_TRUE(NewSortableId(At(kSortableIdEpoch)));
  // The epoch is 1400000000, so the last accepted time is 5694967295. int64_t matters for the sum
  // below: in 32 bits UINT32_MAX + 1 would wrap to 0.
  EXPECT_TRUE(NewSortableId(At(kSortableIdEpoch + int64_t{UINT32_MAX})));
  auto before = NewSortableId(At(kSortableIdEpoch - 1));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Message(),
            "cannot make an id for the time 1399999999 (seconds since 1970)");
  EXPECT_FALSE(NewSortableId(At(kSortableIdEpoch + int64_t{UINT32_MAX} + 1)));
}

}  // namespace
}  // namespace kyt::inventory
