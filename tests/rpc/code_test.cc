/*
 * Checks the RPC status codes: their printed names, how they are read from JSON and how they map
 * to and from HTTP statuses. The JSON cases run as one parameterized test over a table, in which a
 * negative wanted value means that reading must fail with the given text. The HTTP part compares
 * whole tables, sizes included, so an added or dropped entry shows up even if no listed pair
 * covers it. The two directions are checked apart because they are not inverses of each other.
 */
#include <gtest/gtest.h>

#include "rpc/code.h"
#include "utils/strings.h"

namespace kyt::rpc {
namespace {

// The names are indexed by numeric code, so their order matters. The array must hold at least
// kCodeCount names, or the loop reads past its end.
TEST(Code, NamesOfEveryCode) {
  const char* want[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  for (uint32_t i = 0; i < kCodeCount; ++i) EXPECT_EQ(String(static_cast<Code>(i)), want[i]) << i;
  // 17 is the first value past the named codes. The largest 32-bit value shows that the number is
  // printed unsigned, not as -1.
  EXPECT_EQ(String(static_cast<Code>(17)), "Code(17)");
  EXPECT_EQ(String(static_cast<Code>(4294967295u)), "Code(4294967295)");
}

struct JSONCase {
  std::string json;
  int want;  // -1: fails
  std::string error;
};

class CodeJSON : public ::testing::TestWithParam<JSONCase> {};

TEST_P(CodeJSON, Reads) {
  const auto& c = GetParam();
  // Starting at 7 instead of 0 makes an untouched code visible: "null" succeeds and leaves 7,
  // while a failed read must leave it as well.
  Code code = Code::PermissionDenied;
  auto s = UnmarshalJSON(&code, c.json);
  if (c.want < 0) {
    // Cut to 80 characters, since one case is a megabyte long and would flood the failure output.
    ASSERT_FALSE(s) << c.json.substr(0, 80);
    EXPECT_EQ(s.error().Message(), c.error);
    EXPECT_EQ(code, Code::PermissionDenied) << "a failed read keeps the code";
  } else {
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(static_cast<int>(code), c.want);
  }
}

// Names are accepted only in their quoted upper-case form, numbers as plain decimal digits,
// leading zero included. A number that fits 32 bits but is no code is reported as the character
// with that code point: 17 gives '\x11', 100 gives 'd', and 55296, a surrogate, gives the
// replacement character. Text that isn't such a number, or overflows like 4294967296, is quoted as
// it came.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeJSON,
    ::testing::Values(
        JSONCase{"5", 5, ""}, JSONCase{"05", 5, ""}, JSONCase{"0", 0, ""}, JSONCase{"16", 16, ""},
        JSONCase{"null", 7, ""}, JSONCase{"\"CANCELLED\"", 1, ""}, JSONCase{"\"NOT_FOUND\"", 5, ""},
        JSONCase{"\"OK\"", 0, ""}, JSONCase{"\"Canceled\"", -1, R"(invalid code: "\"Canceled\"")"},
        JSONCase{"\"NotFound\"", -1, R"(invalid code: "\"NotFound\"")"},
        JSONCase{"17", -1, R"(invalid code: '\x11')"}, JSONCase{"100", -1, "invalid code: 'd'"},
        JSONCase{"55296", -1, "invalid code: '\xEF\xBF\xBD'"},
        JSONCase{"-1", -1, R"(invalid code: "-1")"}, JSONCase{"5.0", -1, R"(invalid code: "5.0")"},
        JSONCase{"4294967296", -1, R"(invalid code: "4294967296")"},
        JSONCase{" 5", -1, R"(invalid code: " 5")"},
        // A peer's text of any length is quoted cut.
        JSONCase{std::string(1 << 20, '9'), -1,
                 "invalid code: \"" + std::string(kShownTextMax, '9') + "\"\u2026"}));

// "null" is a no-op that succeeds even without a receiver; a missing one matters only when there
// is a value to store.
TEST(CodeJSON, RefusesMissingReceiver) {
  auto s = UnmarshalJSON(nullptr, "5");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "nil receiver passed to UnmarshalJSON");
  EXPECT_TRUE(UnmarshalJSON(nullptr, "null"));
}

TEST(CodeTables, HTTPTranslation) {
  EXPECT_EQ(codeByQuotedName.size(), 17u);
  EXPECT_EQ(codeToHTTPStatus.size(), 17u);
  EXPECT_EQ(codeFromHTTPStatus.size(), 12u);
  // Several codes share a status: AlreadyExists and Aborted both give 409, and Unknown, Internal
  // and DataLoss all give 500. Going back from 500 yields Internal, so a round trip can change the
  // code.
  struct {
    Code code;
    int http;
  } to[] = {{Code::OK, 200},
            {Code::Canceled, 408},
            {Code::Unknown, 500},
            {Code::InvalidArgument, 400},
            {Code::DeadlineExceeded, 504},
            {Code::NotFound, 404},
            {Code::AlreadyExists, 409},
            {Code::PermissionDenied, 403},
            {Code::ResourceExhausted, 429},
            {Code::FailedPrecondition, 412},
            {Code::Aborted, 409},
            {Code::OutOfRange, 400},
            {Code::Unimplemented, 501},
            {Code::Internal, 500},
            {Code::Unavailable, 503},
            {Code::DataLoss, 500},
            {Code::Unauthenticated, 401}};
  for (auto [code, http] : to) EXPECT_EQ(HTTPStatusFromCode(code), http) << String(code);
  struct {
    int http;
    Code code;
  } from[] = {{200, Code::OK},
              {201, Code::OK},
              {202, Code::OK},
              {204, Code::OK},
              {400, Code::InvalidArgument},
              {401, Code::Unauthenticated},
              {403, Code::PermissionDenied},
              {404, Code::NotFound},
              {408, Code::Canceled},
              {500, Code::Internal},
              {501, Code::Unimplemented},
              {503, Code::Unavailable}};
  for (auto [http, code] : from) EXPECT_EQ(CodeFromHTTPStatus(http), code) << http;
  // The forward table produces 409 and 429, yet neither has a way back.
  EXPECT_EQ(codeFromHTTPStatus.count(409), 0u);
  EXPECT_EQ(codeFromHTTPStatus.count(429), 0u);
}

}  // namespace
}  // namespace kyt::rpc
