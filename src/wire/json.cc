/*
 * Reads and writes JSON, with nlohmann's ordered parser doing the reading. Parser exceptions
 * become failed results in parse, and the readers check a node's type before converting it.
 * ReadJSON owns the parsed tree and passes its root to a callback, so the tree lives only while
 * that callback runs. JSONWriter appends directly to a string and keeps a stack to place commas.
 * Enums go through rule tables in both directions, by LookupEnumName and WriteEnumJSON.
 */
#include "wire/json.h"

#include "utils/strings.h"

#include <nlohmann/json.hpp>

namespace kyt::wire {
namespace {

using Json = nlohmann::ordered_json;

const char* kindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::binary:
      return "binary";
    case Json::value_t::discarded:
      return "invalid";
    // Signed, unsigned and floating-point numbers are separate types in the library and all end up
    // here.
    default:
      return "number";
  }
}

Error typeError(const Json& v, std::string_view want) {
  return Errorf("json: cannot unmarshal {} into {} value", kindName(v), want);
}

// A whole number within [min, max], as JSON gives it (no fractions, no exponent forms).
bool wholeNumber(const Json& v, int64_t min, int64_t max, int64_t& out) {
  // The parser stores 5 as unsigned and -5 as signed, and is_number_integer is true for both, so
  // unsigned is tested first. A negative max is refused before the cast, which would turn -1 into
  // a huge bound. Literals such as 1.0 or 1e3 are floating point and fail at the end.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (max < 0 || u > static_cast<uint64_t>(max)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < min || x > max) return false;
    out = x;
    return true;
  }
  return false;
}

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto p = what.find("] "); !what.empty() && what[0] == '[' && p != std::string::npos)
      what.erase(0, p + 2);
    return Fail("json: " + what);
  }
}

}  // namespace

// ---- enums --------------------------------------------------------------------------------------

Status LookupEnumName(const EnumJSON& rule, std::string_view text, int32_t& out) {
  // The text is trimmed, lowered if the rule says so, and only then prefixed, so the prefix keeps
  // its own case. With lower set and the prefix "x_", " File " is looked up as "x_file".
  std::string t(StripAsciiWhitespace(text));
  if (rule.lower) AsciiLowerInPlace(t);
  t.insert(0, rule.prefix);
  // Only one table is searched: the aliases by name if present, else the aliases by number, else
  // the value names.
  if (rule.aliasByName) {
    if (auto it = rule.aliasByName->find(t); it != rule.aliasByName->end())
      return out = it->second, Status{};
  } else if (rule.aliasByNumber) {
    for (const auto& [n, name] : *rule.aliasByNumber)
      if (name == t) return out = n, Status{};
  } else if (auto it = rule.values->find(t); it != rule.values->end()) {
    return out = it->second, Status{};
  }
  // The fallback compares the text as it came in, without trimming, lowering or prefix.
  if (rule.exactFallback)
    if (auto it = rule.values->find(text); it != rule.values->end())
      return out = it->second, Status{};
  return Fail(std::string(rule.unknown) + std::string(text));
}

namespace {
Status readEnum(const EnumJSON& rule, const Json& v, std::string_view raw, int32_t& out) {
  int64_t n;
  // Null reads as 0, and any whole number in the int32 range is accepted even if no name belongs
  // to it.
  if (v.is_null()) return out = 0, Status{};
  if (wholeNumber(v, INT32_MIN, INT32_MAX, n)) return out = static_cast<int32_t>(n), Status{};
  std::string text;
  // For other types the rule picks the error. If it names neither of the two cases, text stays
  // empty and is looked up as an empty name.
  if (v.is_string()) {
    text = v.get<std::string>();
  } else if (rule.nonString == JSONNonString::Unknown) {
    return Fail(std::string(rule.unknown) + std::string(raw));
  } else if (rule.nonString == JSONNonString::ReaderError) {
    return Fail(typeError(v, "string"));
  }
  int32_t found;
  auto s = LookupEnumName(rule, text, found);
  // The rule decides whether the message quotes the raw JSON, such as "foo" with its quotation
  // marks, or the bare text foo. In both cases out keeps its value.
  if (!s) return rule.rawInError ? Fail(std::string(rule.unknown) + std::string(raw)) : s;
  out = found;
  return {};
}
}  // namespace

Status ReadEnumJSON(const EnumJSON& rule, std::string_view json, int32_t& out) {
  auto v = parse(json);
  if (!v) {
    if (rule.nonString == JSONNonString::ReaderError) return Fail(v.error());
    // Unless the rule wants the parser's own message, malformed input is passed on as a discarded
    // value and handled like any other value of the wrong type.
    return readEnum(rule, Json(Json::value_t::discarded), json, out);
  }
  return readEnum(rule, *v, json, out);
}

Result<std::string> WriteEnumJSON(const EnumJSON& rule, int32_t v) {
  std::string out;
  switch (rule.writeAs) {
    case JSONWriteAs::Number:
      return std::to_string(v);
    case JSONWriteAs::Name:
      if (auto it = rule.names->find(v); it != rule.names->end()) {
        AppendJSONString(out, it->second);
        return out;
      }
      break;
    case JSONWriteAs::Alias:
      if (rule.aliasByNumber) {
        if (auto it = rule.aliasByNumber->find(v); it != rule.aliasByNumber->end()) {
          AppendJSONString(out, it->second);
          return out;
        }
      } else if (rule.aliasByName) {
        // Searches the name table backwards. If several aliases share the number, the first in the
        // table's order is written.
        for (const auto& [name, n] : *rule.aliasByName)
          if (n == v) {
            AppendJSONString(out, name);
            return out;
          }
      }
      break;
  }
  return Fail("could not marshal " + std::string(rule.enumName));
}

// ---- writing ------------------------------------------------------------------------------------

void JSONWriter::Separate() {
  // Runs before each key and value. first_ has one entry per open object or array, true until
  // something is written in it. For {"a":1,"b":2} the key "a" clears the flag, the value 1 follows
  // a key and gets no comma, and the key "b" finds the flag cleared and writes one.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}
void JSONWriter::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
}
void JSONWriter::EndObject() {
  out_ += '}';
  // Needs a matching BeginObject, since popping an empty stack is undefined.
  first_.pop_back();
}
void JSONWriter::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
}
void JSONWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
}
void JSONWriter::Key(std::string_view key) {
  Separate();
  AppendJSONString(out_, key);
  out_ += ':';
  after_key_ = true;
}
void JSONWriter::String(std::string_view s) {
  Separate();
  AppendJSONString(out_, s);
}
void JSONWriter::Bool(bool b) {
  Separate();
  out_ += b ? "true" : "false";
}
void JSONWriter::Int(int64_t v) {
  Separate();
  out_ += std::to_string(v);
}
void JSONWriter::Uint(uint64_t v) {
  Separate();
  out_ += std::to_string(v);
}
void JSONWriter::Null() {
  Separate();
  out_ += "null";
}
// The text is copied unchecked, so it must already be one complete JSON value.
void JSONWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
}
Status JSONWriter::Enum(const EnumJSON& rule, int32_t v) {
  // A value without a name returns here before anything is appended, though a key written earlier
  // stays in the output.
  KYT_ASSIGN_OR_RETURN(std::string text, WriteEnumJSON(rule, v));
  Raw(text);
  return {};
}

// ---- reading ------------------------------------------------------------------------------------

bool JSONValue::IsNull() const { return v_->is_null(); }
bool JSONValue::IsArray() const { return v_->is_array(); }
bool JSONValue::IsObject() const { return v_->is_object(); }
std::string JSONValue::Raw() const { return v_->dump(); }

Status JSONValue::ReadString(std::string& out) const {
  // Null counts as "not given" and leaves out untouched, as in the bool, integer and object
  // readers.
  if (v_->is_null()) return {};
  if (!v_->is_string()) return Fail(typeError(*v_, "string"));
  out = v_->get<std::string>();
  return {};
}

Status JSONValue::ReadBytes(std::string& out) const {
  // Unlike ReadString, null empties the result here.
  if (v_->is_null()) {
    out.clear();
    return {};
  }
  if (!v_->is_string()) return Fail(typeError(*v_, "bytes"));
  KYT_ASSIGN_OR_RETURN(out, DecodeBase64IgnoringLineBreaks(v_->get_ref<const std::string&>()));
  return {};
}

Status JSONValue::ReadBool(bool& out) const {
  if (v_->is_null()) return {};
  if (!v_->is_boolean()) return Fail(typeError(*v_, "bool"));
  out = v_->get<bool>();
  return {};
}

Status JSONValue::ReadInt(int64_t& out, int64_t min, int64_t max) const {
  if (v_->is_null()) return {};
  int64_t x;
  if (!v_->is_number()) return Fail(typeError(*v_, "integer"));
  // Catches fractions as well as numbers out of range: with bounds -128 and 127, both 1.5 and 300
  // fail here and leave out unchanged.
  if (!wholeNumber(*v_, min, max, x))
    return Fail(Errorf("json: cannot unmarshal number {} into integer value", v_->dump()));
  out = x;
  return {};
}

Status JSONValue::ReadUint(uint64_t& out, uint64_t max) const {
  if (v_->is_null()) return {};
  if (!v_->is_number()) return Fail(typeError(*v_, "integer"));
  // The literal -0 is parsed as a signed zero, so non-negative signed numbers have to be accepted
  // too.
  if (v_->is_number_unsigned() || (v_->is_number_integer() && v_->get<int64_t>() >= 0)) {
    uint64_t u = v_->get<uint64_t>();
    if (u <= max) {
      out = u;
      return {};
    }
  }
  return Fail(Errorf("json: cannot unmarshal number {} into unsigned integer value", v_->dump()));
}

Status JSONValue::ReadEnum(const EnumJSON& rule, int32_t& out) const {
  return readEnum(rule, *v_, v_->dump(), out);
}

Status JSONValue::ReadObject(std::string_view record, const std::vector<std::string_view>& names,
                             FieldReader read_field, void* self) const {
  if (v_->is_null()) return {};
  if (!v_->is_object()) return Fail(typeError(*v_, std::string(record)));
  for (const auto& [key, value] : v_->items()) {
    int field = -1;
    // An exact match among all names wins over one that ignores case. With the names "id" and
    // "ID", the key "ID" therefore reaches the second.
    for (size_t i = 0; i < names.size() && field < 0; ++i)
      if (names[i] == key) field = static_cast<int>(i);
    for (size_t i = 0; i < names.size() && field < 0; ++i)
      if (AsciiEqualFold(names[i], key)) field = static_cast<int>(i);
    // Unknown keys are skipped without an error.
    if (field < 0) continue;
    // The first failure stops the walk; fields read before it keep their new values.
    KYT_RETURN_IF_ERROR(read_field(self, field, JSONValue(value)));
  }
  return {};
}

Status JSONValue::ForEachElement(const std::function<Status(const JSONValue&)>& f) const {
  // Null is an error here, unlike in ReadObject, so a caller that accepts it has to test IsNull
  // first.
  if (!v_->is_array()) return Fail(typeError(*v_, "array"));
  for (const auto& e : *v_) KYT_RETURN_IF_ERROR(f(JSONValue(e)));
  return {};
}

Status JSONValue::ForEachMember(
    const std::function<Status(std::string_view, const JSONValue&)>& f) const {
  if (!v_->is_object()) return Fail(typeError(*v_, "object"));
  for (const auto& [key, value] : v_->items()) KYT_RETURN_IF_ERROR(f(key, JSONValue(value)));
  return {};
}

Status ReadJSON(std::string_view json, const std::function<Status(const JSONValue&)>& reader) {
  KYT_ASSIGN_OR_RETURN(auto v, parse(json));
  return reader(JSONValue(v));
}

Status ReadInto(const JSONValue& v, std::string& out) { return v.ReadString(out); }
Status ReadInto(const JSONValue& v, bool& out) { return v.ReadBool(out); }

Status ParseMapKey(std::string_view key, std::string& out) {
  out = std::string(key);
  return {};
}
Status ParseMapKey(std::string_view key, int64_t& out, int64_t min, int64_t max) {
  // The key is parsed as a JSON text of its own, so "12" gives 12, while "abc" and "1.5" fail.
  auto v = parse(key);
  if (!v || !wholeNumber(*v, min, max, out))
    return Fail(Errorf("json: invalid number map key {}", key));
  return {};
}
Status ParseMapKey(std::string_view key, uint64_t& out, uint64_t max) {
  auto v = parse(key);
  if (!v || !v->is_number_unsigned() || v->get<uint64_t>() > max) {
    // Lets the key "-0" through, which the parser holds as a signed zero and the unsigned test
    // above turns away.
    if (v && v->is_number_integer() && v->get<int64_t>() == 0) return out = 0, Status{};
    return Fail(Errorf("json: invalid number map key {}", key));
  }
  out = v->get<uint64_t>();
  return {};
}

}  // namespace kyt::wire
