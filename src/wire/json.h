// JSON forms of the generated records and enums. Writing is our own (stable, with the escaping of
// our value renderings); reading goes through nlohmann-json. Generated code only makes flat calls.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/error.h"
#include "utils/strings.h"

namespace kyt::wire {

// ---- enums --------------------------------------------------------------------------------------

// How an enum is written in JSON: its number, its value name, or its alias (e.g. a kebab name).
enum class JSONWriteAs { Number, Name, Alias };
// What the reader does with a JSON value that is neither a 32-bit number nor a string.
enum class JSONNonString { AsEmpty, Unknown, ReaderError };

// The declarative JSON rule of one enum, emitted by the generator next to its name tables.
struct EnumJSON {
  std::string_view enumName;
  const std::map<int32_t, std::string_view>* names;
  const std::map<std::string_view, int32_t>* values;
  // Extra names; either direction may be given. When present they replace the value names in
  // the first lookup.
  const std::map<int32_t, std::string_view>* aliasByNumber;
  const std::map<std::string_view, int32_t>* aliasByName;
  JSONWriteAs writeAs;
  JSONNonString nonString;
  bool lower;                // lower-case the trimmed text before the first lookup
  std::string_view prefix;   // put in front of the trimmed text for the first lookup
  bool exactFallback;        // then look the text up as received among the value names
  std::string_view unknown;  // failure words, e.g. "unknown type value: "
  bool rawInError;           // the failure shows the JSON text (else the bare string)
};

// Reads an enum from one JSON text; `out` changes only on success.
Status ReadEnumJSON(const EnumJSON& rule, std::string_view json, int32_t& out);
// Looks a name up by the rule's string steps (trim, fold, aliases, exact fallback).
Status LookupEnumName(const EnumJSON& rule, std::string_view text, int32_t& out);
// The JSON text of an enum value, or "could not marshal <Enum>".
Result<std::string> WriteEnumJSON(const EnumJSON& rule, int32_t v);

// ---- writing ------------------------------------------------------------------------------------

// Texts are written with kyt::AppendJSONString (utils/strings.h), bytes as padded base64.
class JSONWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bytes(std::string_view b) { String(EncodeBase64(b)); }
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Null();
  void Raw(std::string_view json);
  Status Enum(const EnumJSON& rule, int32_t v);

  // Values of any generated field kind; records write through their own AppendJSON.
  Status Write(const std::string& s) {
    String(s);
    return {};
  }
  Status Write(bool b) {
    Bool(b);
    return {};
  }
  template <class T>
  requires std::is_integral_v<T> Status Write(T v) {
    if constexpr (std::is_signed_v<T>)
      Int(v);
    else
      Uint(v);
    return {};
  }
  template <class T>
  requires std::is_enum_v<T> Status Write(T v) {
    Int(static_cast<int64_t>(v));
    return {};
  }
  template <class T>
  Status Write(const std::unique_ptr<T>& m) {
    return WriteRecord(m.get());
  }
  template <class T>
  Status Write(const std::shared_ptr<T>& m) {
    return WriteRecord(m.get());
  }
  template <class T>
  Status WriteRecord(const T* m) {
    if (!m) {
      Null();
      return {};
    }
    return m->AppendJSON(*this);
  }
  template <class T>
  Status Write(const std::vector<T>& list) {
    BeginArray();
    for (const auto& x : list) KYT_RETURN_IF_ERROR(Write(x));
    EndArray();
    return {};
  }
  template <class K, class V>
  Status Write(const std::map<K, V>& map) {
    BeginObject();  // std::map keeps keys in ascending byte order: stable output
    for (const auto& [k, v] : map) {
      if constexpr (std::is_same_v<K, std::string>)
        Key(k);
      else
        Key(std::to_string(k));
      KYT_RETURN_IF_ERROR(Write(v));
    }
    EndObject();
    return {};
  }

  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

// ---- reading ------------------------------------------------------------------------------------

// A view of one parsed JSON value.
class JSONValue {
 public:
  explicit JSONValue(const nlohmann::ordered_json& v) : v_(&v) {}

  bool IsNull() const;
  // The value's JSON text (re-serialised; the top level keeps the text as received).
  std::string Raw() const;

  Status ReadString(std::string& out) const;
  Status ReadBytes(std::string& out) const;
  Status ReadBool(bool& out) const;
  Status ReadInt(int64_t& out, int64_t min, int64_t max) const;
  Status ReadUint(uint64_t& out, uint64_t max) const;
  Status ReadEnum(const EnumJSON& rule, int32_t& out) const;

  // An object read into a record: each member goes to the field whose name matches exactly or,
  // failing that, without regard to letter case; other members are ignored.
  using FieldReader = Status (*)(void* record, int field, const JSONValue& v);
  Status ReadObject(std::string_view record, const std::vector<std::string_view>& names,
                    FieldReader read_field, void* self) const;
  Status ForEachElement(const std::function<Status(const JSONValue&)>& f) const;
  Status ForEachMember(const std::function<Status(std::string_view, const JSONValue&)>& f) const;
  bool IsArray() const;
  bool IsObject() const;

 private:
  const nlohmann::ordered_json* v_;
};

// Parses `json` and hands the value to `read`; parse failures give the reader's error.
Status ReadJSON(std::string_view json, const std::function<Status(const JSONValue&)>& reader);

Status ReadInto(const JSONValue& v, std::string& out);
Status ReadInto(const JSONValue& v, bool& out);
template <class T>
requires std::is_integral_v<T> Status ReadInto(const JSONValue& v, T& out) {
  if constexpr (std::is_signed_v<T>) {
    int64_t x;
    KYT_RETURN_IF_ERROR(v.ReadInt(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    out = static_cast<T>(x);
  } else {
    uint64_t x;
    KYT_RETURN_IF_ERROR(v.ReadUint(x, std::numeric_limits<T>::max()));
    out = static_cast<T>(x);
  }
  return {};
}
template <class T>
requires std::is_enum_v<T> Status ReadInto(const JSONValue& v, T& out) {
  int32_t x;
  KYT_RETURN_IF_ERROR(ReadInto(v, x));
  out = static_cast<T>(x);
  return {};
}
template <class T>
Status ReadInto(const JSONValue& v, std::unique_ptr<T>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!out) out = std::make_unique<T>();
  return out->ReadJSONValue(v);
}
template <class T>
Status ReadInto(const JSONValue& v, std::shared_ptr<T>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!out) out = std::make_shared<T>();
  return out->ReadJSONValue(v);
}
template <class T>
Status ReadInto(const JSONValue& v, std::vector<T>& out) {
  out.clear();
  if (v.IsNull()) return {};
  return v.ForEachElement([&](const JSONValue& e) { return ReadInto(e, out.emplace_back()); });
}
Status ParseMapKey(std::string_view key, std::string& out);
Status ParseMapKey(std::string_view key, int64_t& out, int64_t min, int64_t max);
Status ParseMapKey(std::string_view key, uint64_t& out, uint64_t max);
template <class K, class V>
Status ReadInto(const JSONValue& v, std::map<K, V>& out) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  return v.ForEachMember([&](std::string_view key, const JSONValue& e) -> Status {
    K k{};
    if constexpr (std::is_same_v<K, std::string>) {
      KYT_RETURN_IF_ERROR(ParseMapKey(key, k));
    } else if constexpr (std::is_signed_v<K>) {
      int64_t x;
      KYT_RETURN_IF_ERROR(
          ParseMapKey(key, x, std::numeric_limits<K>::min(), std::numeric_limits<K>::max()));
      k = static_cast<K>(x);
    } else {
      uint64_t x;
      KYT_RETURN_IF_ERROR(ParseMapKey(key, x, std::numeric_limits<K>::max()));
      k = static_cast<K>(x);
    }
    V value{};
    KYT_RETURN_IF_ERROR(ReadInto(e, value));
    out.insert_or_assign(std::move(k), std::move(value));
    return {};
  });
}

}  // namespace kyt::wire
