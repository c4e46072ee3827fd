// Status codes of the in-house RPC library, numbered as the published gRPC codes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::rpc {

enum class Code : uint32_t {
  OK = 0,
  Canceled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

inline constexpr uint32_t kCodeCount = 17;

// The code's name; "Code(17)" and so on beyond the known codes.
std::string String(Code c);

// Reads a code from one JSON text: a decimal number below 17 or an upper-case JSON name such as
// "NOT_FOUND". A null `c` is refused; the literal null leaves the code as it is.
::kyt::Status UnmarshalJSON(Code* c, std::string_view json);

// JSON names with their quotation marks, e.g. "\"NOT_FOUND\"".
extern const std::map<std::string, Code, std::less<>> codeByQuotedName;
extern const std::map<Code, int> codeToHTTPStatus;
extern const std::map<int, Code> codeFromHTTPStatus;

// Through the two tables; codes without an entry give 500, statuses without one Unknown.
int HTTPStatusFromCode(Code c);
Code CodeFromHTTPStatus(int status);

}  // namespace kyt::rpc
