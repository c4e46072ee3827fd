// Ranges: places in a text (lines, line spans, column spans) as a compact byte string of entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyt::types {

struct ExtractConfig {
  int64_t MaxLines = 0;
  int64_t MaxColumns = 0;
  bool ShowLineNumbers = false;
  int64_t LineNumberPadding = 0;
  int64_t maxLineDigits = 0;  // set by the extraction; callers leave it 0
};

class Range {
 public:
  Range() = default;
  explicit Range(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& Bytes() const { return bytes_; }

  Range AddLine(uint32_t line) const;
  Range AddLineRange(uint32_t start, uint32_t end) const;
  Range AddColumnRange(uint32_t line, uint32_t start_column, uint32_t end_column) const;
  Range AddLineColumnRange(uint32_t start_line, uint32_t end_line, uint32_t start_column,
                           uint32_t end_column) const;

  // The values of the first entry and the rest after it. A malformed entry is logged and gives
  // no values and an empty rest.
  std::pair<std::vector<uint32_t>, Range> ExtractNext() const;
  std::vector<std::vector<uint32_t>> ExtractAll() const;
  bool IsEmpty() const { return bytes_.empty(); }
  // "5,1-200,3:1-10,1:3-2:4"; "undefined" when no entry yields values.
  std::string String() const;
  std::string ExtractString(std::string_view source, ExtractConfig config) const;

 private:
  std::string bytes_;
};

inline std::string RangeString(std::string_view bytes) {
  return Range(std::string(bytes)).String();
}

}  // namespace kyt::types
