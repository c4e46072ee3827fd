/*
 * Builds, takes apart, names and serialises type codes, the byte strings in which a kind byte is
 * followed by the codes it is composed of. The builder functions at the end put a kind byte in
 * front of existing codes, and Child, Key and ResourceName cut the parts out again by fixed
 * positions. Asking a kind for a part it does not have panics, while malformed JSON comes back as
 * a failure.
 */
#include "types/type.h"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

// Six visible characters, a backslash and u0000, not a zero byte.
constexpr std::string_view kNulEscape = "\\u0000";

// Kind byte to label; the composite kinds have their own functions.
const std::array<const char*, 256>& typeLabels() {
  // Filled once on first use. Kinds left null here are how Label recognises composite or unknown
  // bytes.
  static const std::array<const char*, 256> table = [] {
    std::array<const char*, 256> t{};
    t[kUnset] = "unset";
    t[kAny] = "any";
    t[kNull] = "null";
    t[kRef] = "ref";
    t[kBool] = "bool";
    t[kInt] = "int";
    t[kFloat] = "float";
    t[kString] = "string";
    t[kRegex] = "regex";
    t[kTime] = "time";
    t[kDict] = "dict";
    t[kScore] = "score";
    t[kBlock] = "block";
    t[kEmpty] = "empty";
    t[kVersion] = "version";
    t[kIP] = "ip";
    t[kStringSlice] = "stringslice";
    t[kRange] = "range";
    return t;
  }();
  return table;
}

}  // namespace

// Codes come from outside and may be long: labels are built in one pass over the bytes, list and
// map levels in a loop rather than by recursion.
std::string Type::Label() const {
  if (code_.empty()) return "EMPTY";
  std::string out;
  size_t i = 0;
  for (;;) {
    // Reached when a list or map level has used up the code. Bytes 25, 26, 7, 5 give
    // "[]map[string]int"; without the last byte the text ends in "EMPTY".
    if (i >= code_.size()) return out + "EMPTY";
    uint8_t kind = static_cast<uint8_t>(code_[i]);
    if (const char* l = typeLabels()[kind]) return out + l;
    size_t rest = code_.size() - i - 1;
    switch (kind) {
      case kArrayLike:
        out += "[]";
        if (rest == 0) return out;
        ++i;
        continue;
      case kMapLike:
        if (rest == 0) return out + "map";
        // The key is a single byte, so this nested call cannot recurse further.
        out += "map[" + Type(code_.substr(i + 1, 1)).Label() + "]";
        i += 2;
        continue;
      case kResourceLike:
        return out + (rest == 0 ? "resource" : code_.substr(i + 1));
      case kFunctionLike:
        return out + "func()";
      default:
        throw kyt::Panic("cannot find label for type " + code_.substr(i));
    }
  }
}

bool Type::ContainsResource() const {
  // Walks the list and map levels by index instead of copying each child code.
  size_t i = 0;
  while (i < code_.size()) {
    switch (static_cast<uint8_t>(code_[i])) {
      case kResourceLike:
        return true;
      case kArrayLike:
        ++i;
        break;
      case kMapLike:
        // Steps over the kind and key bytes. On a bare map code this passes the end, which the
        // loop condition catches.
        i += 2;
        break;
      default:
        return false;
    }
  }
  return false;
}

Type Type::Underlying() const { return code_.empty() ? Type() : Type(code_.substr(0, 1)); }

Type Type::Child() const {
  switch (KindByte()) {
    case kDict:
      if (!code_.empty()) return Dict;
      break;
    case kArrayLike:
      // For a bare list code this is the empty code, so the child is unset, as with a bare map.
      return Type(code_.substr(1));
    case kMapLike:
      // The bare map code has no key byte; its child is unset.
      return Type(code_.size() > 2 ? code_.substr(2) : std::string());
    default:
      break;
  }
  throw kyt::Panic("cannot determine child type of " + Label());
}

Type Type::Key() const {
  if (IsMap()) return Type(code_.size() > 1 ? code_.substr(1, 1) : std::string());
  throw kyt::Panic("cannot retrieve key type of non-map type " + Label());
}

std::string Type::ResourceName() const {
  if (IsResource()) return code_.substr(1);
  throw kyt::Panic("cannot determine type name of " + Label());
}

std::string Type::MarshalJSON() const {
  std::string escaped;
  for (char c : code_) {
    // Zero bytes, such as the code of kUnset, are spelled out before the JSON quoting;
    // UnmarshalJSON reverses this after parsing, so the two must use the same spelling.
    if (c == '\0') {
      escaped += kNulEscape;
    } else {
      escaped += c;
    }
  }
  std::string out;
  AppendJSONString(out, escaped);
  return out;
}

kyt::Status Type::UnmarshalJSON(std::string_view json) {
  std::string text;
  try {
    auto j = nlohmann::json::parse(json);
    if (!j.is_string()) return kyt::Fail("type code: JSON value is not a string");
    text = j.get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return kyt::Fail(e.what());
  }
  std::string code;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, kNulEscape.size(), kNulEscape) == 0) {
      code += '\0';
      i += kNulEscape.size();
    } else {
      code += text[i++];
    }
  }
  // Assigned only after the whole text has been read, so a failure leaves the type unchanged.
  code_ = std::move(code);
  return {};
}

Type Array(const Type& child) { return Type(std::string(1, char(kArrayLike)) + child.Code()); }

Type Map(const Type& key, const Type& value) {
  // Both allowed keys are exactly one byte long, which Label, Key and Child rely on when they take
  // the value type from byte 2.
  if (!key.Is(kString) && !key.Is(kInt)) {
    throw kyt::Panic("Unsupported map on key type " + key.Label());
  }
  return Type(std::string(1, char(kMapLike)) + key.Code() + value.Code());
}

Type Resource(std::string_view name) {
  // Appended: GCC 12 at -O3 takes the joined temporaries for an overlapping copy.
  std::string code(1, char(kResourceLike));
  // An empty name leaves the bare kind byte, which Label shows as "resource".
  code += name;
  return Type(std::move(code));
}

Type Function(uint8_t result_kind, const std::string& args) {
  std::string code(1, char(kFunctionLike));
  // The result kind takes one byte right after the function kind, and the argument codes follow
  // without a separator.
  code += static_cast<char>(result_kind);
  return Type(code + args);
}

}  // namespace kyt::types
