#include "goplugin/status_message.h"

#include <gtest/gtest.h>

#include "utils/strings.h"

namespace kyt::goplugin {
namespace {

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A status message goes out percent-encoded: it is cut, at a whole character, so that what goes
// out stays within the bound whatever the message holds.
TEST(BoundedStatus, CutsTheEncodedMessageAtAWholeCharacter) {
  const std::string e(kEllipsis);  // nine bytes encoded
  const size_t max = kStatusMessageMax;
  struct Case {
    std::string what, in, want;
  } cases[] = {
      {"short", "connection 3 not found", "connection 3 not found"},
      {"ASCII that fits", Repeat("x", max), Repeat("x", max)},
      {"ASCII past the bound", Repeat("x", max + 1), Repeat("x", max - 9) + e},
      {"percent signs count three", Repeat("%", max), Repeat("%", (max - 9) / 3) + e},
      {"two-byte characters count six", Repeat("\xc3\xa9", max),
       Repeat("\xc3\xa9", (max - 9) / 6) + e},
      {"a mebibyte", Repeat("r", 1 << 20), Repeat("r", max - 9) + e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    grpc::Status got = BoundedStatus(grpc::Status(grpc::StatusCode::UNKNOWN, c.in, "details"));
    EXPECT_EQ(got.error_message(), c.want);
    EXPECT_LE(EncodedStatusSize(got.error_message()), max);
    EXPECT_EQ(got.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(got.error_details(), "details");
  }
  EXPECT_TRUE(BoundedStatus(grpc::Status::OK).ok());
}

}  // namespace
}  // namespace kyt::goplugin
