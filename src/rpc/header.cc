/*
 * Keeps header sets keyed by canonical name: Set, Get and Has all pass the name through
 * CanonicalHeaderKey first, so spellings that differ only in case meet in one entry.
 */
#include "rpc/header.h"

#include "utils/strings.h"

namespace kyt::rpc {
namespace {

// The token characters of RFC 7230.
bool tokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // The whole name is tested before any letter changes, so a name such as "x y" stays untouched
  // and matches only its exact spelling.
  for (unsigned char c : name) {
    if (!tokenByte(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? AsciiUpper(c) : AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view name, std::string value) {
  entries_[CanonicalHeaderKey(name)] = {std::move(value)};
}

std::string Header::Get(std::string_view name) const {
  auto it = entries_.find(CanonicalHeaderKey(name));
  if (it == entries_.end() || it->second.empty()) return "";
  return it->second.front();
}

// Tells a header set to empty text from a missing one, which Get cannot.
bool Header::Has(std::string_view name) const {
  return entries_.contains(CanonicalHeaderKey(name));
}

}  // namespace kyt::rpc
