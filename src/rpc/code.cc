#include "rpc/code.h"

#include <charconv>

namespace kyt::rpc {
namespace {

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

std::map<std::string, Code, std::less<>> quotedNames() {
  std::map<std::string, Code, std::less<>> m;
  for (uint32_t i = 0; i < kCodeCount; ++i)
    m.emplace("\"" + std::string(kNames[i].json) + "\"", static_cast<Code>(i));
  return m;
}

void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char d[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += d[(v >> (4 * i)) & 0xF];
}

void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The number shown as a character literal: 'd', '\x11', '\u0085', '�' for no valid character.
// Printable means ASCII graphic or blank, or any code point from U+00A1 on outside the
// surrogates and a few format and space characters.
std::string charLiteral(uint32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  std::string out = "'";
  switch (r) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (r < 0x20 || r == 0x7F) {
        out += "\\x";
        appendHex(out, r, 2);
      } else if (r < 0x7F) {
        out += static_cast<char>(r);
      } else if (r < 0xA1 || r == 0xAD || (r >= 0x2000 && r <= 0x200F) ||
                 (r >= 0x2028 && r <= 0x202F) || r == 0xFEFF || r == 0x3000 ||
                 (r >= 0xFFF9 && r <= 0xFFFB)) {
        if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
      } else {
        appendUTF8(out, r);
      }
  }
  return out + "'";
}

// The text in double quotation marks with its quotation marks, backslashes and control bytes
// escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          appendHex(out, c, 2);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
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
  if (json == "null") return {};
  if (c == nullptr) return Fail("nil receiver passed to UnmarshalJSON");
  bool digits = !json.empty();
  for (char ch : json) digits = digits && ch >= '0' && ch <= '9';
  uint32_t n = 0;
  if (digits) {
    auto [end, ec] = std::from_chars(json.data(), json.data() + json.size(), n);
    if (ec == std::errc() && end == json.data() + json.size()) {
      if (n < kCodeCount) {
        *c = static_cast<Code>(n);
        return {};
      }
      return Fail("invalid code: " + charLiteral(n));
    }
  }
  if (auto it = codeByQuotedName.find(json); it != codeByQuotedName.end()) {
    *c = it->second;
    return {};
  }
  return Fail("invalid code: " + quoted(json));
}

int HTTPStatusFromCode(Code c) {
  auto it = codeToHTTPStatus.find(c);
  return it == codeToHTTPStatus.end() ? 500 : it->second;
}

Code CodeFromHTTPStatus(int status) {
  auto it = codeFromHTTPStatus.find(status);
  return it == codeFromHTTPStatus.end() ? Code::Unknown : it->second;
}

}  // namespace kyt::rpc
