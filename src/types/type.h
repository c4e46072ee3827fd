// Type codes: a short byte string whose first byte is the kind; composite kinds carry their element
// types or resource name in the bytes that follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::types {

// Kind bytes.
enum Kind : uint8_t {
  kUnset = 0,
  kAny = 1,
  kNull = 2,
  kRef = 3,
  kBool = 4,
  kInt = 5,
  kFloat = 6,
  kString = 7,
  kRegex = 8,
  kTime = 9,
  kDict = 10,
  kScore = 11,
  kBlock = 12,
  kEmpty = 13,
  kVersion = 14,
  kIP = 15,
  kArrayLike = 25,
  kMapLike = 26,
  kResourceLike = 27,
  kFunctionLike = 28,
  kStringSlice = 29,
  kRange = 30,
};

class Type {
 public:
  Type() = default;
  explicit Type(std::string code) : code_(std::move(code)) {}
  static Type Of(uint8_t kind) { return Type(std::string(1, static_cast<char>(kind))); }

  const std::string& Code() const { return code_; }
  bool operator==(const Type&) const = default;
  size_t size() const { return code_.size(); }

  // The kind byte; callers test NotSet first.
  uint8_t KindByte() const { return code_.empty() ? 0 : static_cast<uint8_t>(code_[0]); }
  // True when the code is exactly the one byte `k`.
  bool Is(uint8_t k) const { return code_.size() == 1 && KindByte() == k; }

  bool NotSet() const { return code_.empty(); }
  bool IsArray() const { return !code_.empty() && KindByte() == kArrayLike; }
  bool IsMap() const { return !code_.empty() && KindByte() == kMapLike; }
  bool IsFunction() const { return !code_.empty() && KindByte() == kFunctionLike; }
  bool IsResource() const { return !code_.empty() && KindByte() == kResourceLike; }
  bool ContainsResource() const;

  Type Underlying() const;
  // Stop with kyt::Panic on kinds that have no child, key or name.
  Type Child() const;
  Type Key() const;
  std::string ResourceName() const;

  std::string Label() const;

  std::string MarshalJSON() const;
  kyt::Status UnmarshalJSON(std::string_view json);

 private:
  std::string code_;
};

// The one-byte codes.
inline const Type Unset = Type::Of(kUnset);
inline const Type Any = Type::Of(kAny);
inline const Type Nil = Type::Of(kNull);
inline const Type Ref = Type::Of(kRef);
inline const Type Bool = Type::Of(kBool);
inline const Type Int = Type::Of(kInt);
inline const Type Float = Type::Of(kFloat);
inline const Type String = Type::Of(kString);
inline const Type Regex = Type::Of(kRegex);
inline const Type Time = Type::Of(kTime);
inline const Type Dict = Type::Of(kDict);
inline const Type Score = Type::Of(kScore);
inline const Type Block = Type::Of(kBlock);
inline const Type Empty = Type::Of(kEmpty);
inline const Type Version = Type::Of(kVersion);
inline const Type IP = Type::Of(kIP);
inline const Type StringSlice = Type::Of(kStringSlice);
// The range value itself is the class Range.
inline const Type RangeType = Type::Of(kRange);

Type Array(const Type& child);
// Stops with kyt::Panic unless key is exactly (7) or (5).
Type Map(const Type& key, const Type& value);
Type Resource(std::string_view name);
Type Function(uint8_t result_kind, const std::string& args = {});

}  // namespace kyt::types
