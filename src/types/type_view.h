// A type code read at an offset, for the walks of the value texts and judgements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "types/type.h"

namespace kyt::types {

// A type code read in place, from byte `at` of a code that outlives the view: the code of a
// list's elements is a suffix of the list's code, so walks down deep values read each level's
// type without copying it out.
struct TypeView {
  const std::string* code = nullptr;
  size_t at = 0;

  TypeView() = default;
  explicit TypeView(const Type& t) : code(&t.Code()) {}
  TypeView(const std::string* c, size_t from) : code(c), at(from) {}
  size_t size() const { return code == nullptr ? 0 : code->size() - at; }
  uint8_t KindByte() const { return size() == 0 ? 0 : Byte(0); }
  bool Is(uint8_t k) const { return size() == 1 && KindByte() == k; }
  uint8_t Byte(size_t i) const { return static_cast<uint8_t>((*code)[at + i]); }
  // The view n bytes further on, or at the end.
  TypeView Skip(size_t n) const {
    TypeView v = *this;
    v.at += n < size() ? n : size();
    return v;
  }
  Type ToType() const { return Type(size() == 0 ? std::string() : code->substr(at)); }
};

}  // namespace kyt::types
