/*
 * Translates status codes to and from their names, their JSON form and HTTP statuses. The tables
 * are filled before use and then only read; the functions look a value up and fall back on a fixed
 * answer, or an error when parsing JSON, if it is not there. The two HTTP tables are not inverses
 * of each other.
 */
#include "rpc/code.h"

#include <charconv>

#include "utils/strings.h"

namespace kyt::rpc {
namespace {

// A row's position is its code's number: String and quotedNames index the table by it, so rows
// must keep the order of the codes.
struct CodeNames {
  std::string_view name;
  std::string_view json;
};

// Code 1 is spelt "Canceled" as a name and "CANCELLED" in JSON.
constexpr CodeNames kNames[kCodeCount] = {
    {"OK", "OK"},
    {"Canceled", "CANCELLED"},
    {"Unknown", "UNKNOWN"},
    {"InvalidArgument", "INVALID_ARGUMENT"},
    {"DeadlineExceeded", "DEADLINE_EXCEEDED"},
    {"NotFound", "NOT_FOUND"},
    {"AlreadyExists", "ALREADY_EXISTS"},
    {"PermissionDenied", "PERMISSION_DENIED"},
    {"ResourceExhausted", "RESOURCE_EXHAUSTED"},
    {"FailedPrecondition", "FAILED_PRECONDITION"},
    {"Aborted", "ABORTED"},
    {"OutOfRange", "OUT_OF_RANGE"},
    {"Unimplemented", "UNIMPLEMENTED"},
    {"Internal", "INTERNAL"},
    {"Unavailable", "UNAVAILABLE"},
    {"DataLoss", "DATA_LOSS"},
    {"Unauthenticated", "UNAUTHENTICATED"},
};

// The keys keep their quotes, so a raw JSON string is looked up without being unquoted first.
std::map<std::string, Code, std::less<>> quotedNames() {
  std::map<std::string, Code, std::less<>> m;
  for (uint32_t i = 0; i < kCodeCount; ++i) {
    // Appended: GCC 12 at -O3 takes "text" + temporary for an overlapping copy.
    std::string quoted = "\"";
    quoted += kNames[i].json;
    quoted += '"';
    m.emplace(std::move(quoted), static_cast<Code>(i));
  }
  return m;
}

}  // namespace

const std::map<std::string, Code, std::less<>> codeByQuotedName = quotedNames();

const std::map<Code, int> codeToHTTPStatus = {
    {Code::OK, 200},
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
    {Code::Unauthenticated, 401},
};

// Several codes share a status, so the way back may lose the code: OutOfRange gives 400, which
// reads as InvalidArgument, and Aborted gives 409, which is not listed and reads as Unknown.
const std::map<int, Code> codeFromHTTPStatus = {
    {200, Code::OK},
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
    {503, Code::Unavailable},
};

std::string String(Code c) {
  auto n = static_cast<uint32_t>(c);
  if (n < kCodeCount) return std::string(kNames[n].name);
  return "Code(" + std::to_string(n) + ")";
}

::kyt::Status UnmarshalJSON(Code* c, std::string_view json) {
  // Null leaves `*c` unchanged and succeeds, even when `c` itself is null, hence the order of
  // these two tests.
  if (json == "null") return {};
  if (c == nullptr) return Fail("nil receiver passed to UnmarshalJSON");
  // Only plain digits are tried as a number, so a sign, a fraction or an empty text goes on to the
  // names. Both 3 and "INVALID_ARGUMENT" give InvalidArgument.
  bool digits = !json.empty();
  for (char ch : json) digits = digits && ch >= '0' && ch <= '9';
  uint32_t n = 0;
  if (digits) {
    auto [end, ec] = std::from_chars(json.data(), json.data() + json.size(), n);
    // A number too large for 32 bits fails here, matches no quoted name below and ends in the last
    // error.
    if (ec == std::errc() && end == json.data() + json.size()) {
      if (n < kCodeCount) {
        *c = static_cast<Code>(n);
        return {};
      }
      return Fail("invalid code: " + QuoteRune(n));
    }
  }
  if (auto it = codeByQuotedName.find(json); it != codeByQuotedName.end()) {
    *c = it->second;
    return {};
  }
  return Fail("invalid code: " + QuoteShown(json));
}

int HTTPStatusFromCode(Code c) {
  // A code outside the table answers as an internal error does.
  auto it = codeToHTTPStatus.find(c);
  return it == codeToHTTPStatus.end() ? 500 : it->second;
}

Code CodeFromHTTPStatus(int status) {
  auto it = codeFromHTTPStatus.find(status);
  return it == codeFromHTTPStatus.end() ? Code::Unknown : it->second;
}

}  // namespace kyt::rpc
