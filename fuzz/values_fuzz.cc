// Outside bytes through every reader of the value model: primitive value bytes and the conversions,
// renderings and judgements on what they read, range bytes, score bytes and vectors, envelope JSON,
// time texts and type codes. A kyt::Panic is the defined stop for malformed value bytes; anything
// else (a crash, a sanitizer report) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logger/level.h"
#include "types/chunk_types.h"
#include "types/convert.h"
#include "types/json.h"
#include "types/range.h"
#include "types/score.h"
#include "types/text.h"
#include "types/timeparse.h"
#include "types/truthy.h"
#include "utils/panic.h"

namespace {

using namespace kyt::types;

void primitive(std::string_view bytes) {
  kyt::llx::Primitive p;
  if (!p.UnmarshalVT(bytes)) return;
  LabelV2(p);
  Size(p);
  RawDataPtr d = RawDataOf(&p);
  ResultOf(*d);
  JSON(*d, "c", nullptr);
  (void)MarshalJSON(*d);
  d->String();
  StringifyValue(d->Value, d->Type);
  IsTruthy(*d);
  IsSuccess(*d);
  (void)Dereference(d, "c", nullptr);
}

void range(std::string_view bytes) {
  Range r{std::string(bytes)};
  r.String();
  ExtractConfig cfg;
  cfg.MaxColumns = 20;
  cfg.MaxLines = bytes.empty() ? 0 : static_cast<int8_t>(bytes[0]);
  cfg.ShowLineNumbers = true;
  cfg.LineNumberPadding = 1;
  r.ExtractString("one\ntwo\nthree\nfour\nfive", cfg);
}

void texts(std::string_view bytes) {
  (void)UnmarshalJSON(bytes);
  Type t;
  (void)t.UnmarshalJSON(bytes);
  size_t split = bytes.find('\0');
  if (split == std::string_view::npos) {
    (void)kyt::timex::Parse(bytes, "");
  } else {
    (void)kyt::timex::Parse(bytes.substr(split + 1), bytes.substr(0, split));
  }
  (void)scoreString(bytes);
  (void)scoreValue(bytes);
  ScoreString(bytes);
  Type(std::string(bytes)).Label();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Range bytes that do not read log an error each: a write to the log for most inputs.
  static const bool quiet = [] {
    kyt::logger::SetGlobalLevel(kyt::logger::Level::kDisabled);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0:
        primitive(bytes);
        break;
      case 1:
        range(bytes);
        break;
      default:
        texts(bytes);
        break;
    }
  } catch (const kyt::Panic&) {
    // The defined stop.
  }
  return 0;
}
