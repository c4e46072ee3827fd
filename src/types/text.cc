#include "types/text.h"

#include <cfloat>
#include <limits>

#include <fmt/format.h>

#include "types/range.h"
#include "types/score.h"
#include "types/textforms.h"
#include "types/valuebytes.h"
#include "utils/strings.h"

namespace kyt::types {

std::string TimeToDurationString(const timex::Time& t) {
  int64_t s = timex::TimeToDuration(t);
  int64_t minutes = s / 60, hours = minutes / 60, days = hours / 24;
  std::string out;
  if (days > 0) out += fmt::format("{} days ", days);
  if (hours - days * 24 != 0) out += fmt::format("{} hours ", hours - days * 24);
  if (minutes - hours * 60 != 0) out += fmt::format("{} minutes ", minutes - hours * 60);
  if (minutes == 0 || s - minutes * 60 != 0) out += fmt::format("{} seconds", s - minutes * 60);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string StringifyValue(const HostValue& v, const Type& t) {
  const auto& var = v.variant();
  if (v.IsNone()) return "null";
  if (const bool* b = std::get_if<bool>(&var)) return *b ? "true" : "false";
  if (const int64_t* n = std::get_if<int64_t>(&var)) return std::to_string(*n);
  if (const double* f = std::get_if<double>(&var)) return ShortestFixed(*f);
  if (const TimePtr* p = std::get_if<TimePtr>(&var)) {
    if (!*p) return "null";
    if (timex::IsNever(**p)) return "Never";
    if ((*p)->Seconds() > 0) return (*p)->Text();
    return TimeToDurationString(**p);
  }
  if (const IPPtr* ip = std::get_if<IPPtr>(&var)) return *ip ? (*ip)->String() : "null";
  if (const std::string* s = std::get_if<std::string>(&var)) {
    if (t.Is(kRegex)) return "/" + *s + "/";
    if (t.Is(kVersion)) return "v" + *s;
    return *s;
  }
  return DebugString(v);
}

std::string rawDataString(const Type& t, const HostValue& v) {
  if (v.IsNone()) return "<null>";
  switch (t.KindByte()) {
    case kBool:
      return v.As<bool>() ? "true" : "false";
    case kInt:
      return std::to_string(v.As<int64_t>());
    case kFloat:
      return ShortestFixed(v.As<double>());
    case kString:
      return "\"" + v.As<std::string>() + "\"";
    case kRegex:
      return "/" + v.As<std::string>() + "/";
    case kTime: {
      const TimePtr& p = v.As<TimePtr>();
      return p ? p->Text() : "<null>";
    }
    case kDict:
      return dictRawDataString(v);
    case kScore:
      return ScoreString(v.As<Bytes>().data);
    case kVersion:
      return v.As<std::string>();
    case kIP: {
      const IPPtr& ip = v.As<IPPtr>();
      return ip ? ip->CIDR() : "<null>";
    }
    case kArrayLike: {
      Type child = t.Child();
      std::string out = "[";
      if (const ListPtr& l = v.As<ListPtr>()) {
        for (size_t i = 0; i < l->size(); ++i) {
          if (i > 0) out += ',';
          out += rawDataString(child, (*l)[i]);
        }
      }
      return out + "]";
    }
    case kMapLike: {
      if (t.size() < 2 || static_cast<uint8_t>(t.Code()[1]) != kString) return "map[?]?";
      Type child = t.Child();
      std::string out = "{";
      if (const StringMapPtr& m = v.As<StringMapPtr>()) {
        bool first = true;
        for (const auto& [k, e] : *m) {
          if (!first) out += ',';
          first = false;
          out += "\"" + k + "\":" + rawDataString(child, e);
        }
      }
      return out + "}";
    }
    default:
      return "?value? (typ:" + t.Label() + ")";
  }
}

std::string dictRawDataString(const HostValue& v) {
  const auto& var = v.variant();
  if (const bool* b = std::get_if<bool>(&var)) return *b ? "true" : "false";
  if (const int64_t* n = std::get_if<int64_t>(&var)) return std::to_string(*n);
  if (const double* f = std::get_if<double>(&var)) return ShortestFixed(*f);
  if (const std::string* s = std::get_if<std::string>(&var)) return "\"" + *s + "\"";
  if (const StringMapPtr* m = std::get_if<StringMapPtr>(&var)) {
    std::string out = "{";
    if (*m) {
      bool first = true;
      for (const auto& [k, e] : **m) {
        if (!first) out += ',';
        first = false;
        out += "\"" + k + "\":" + dictRawDataString(e);
      }
    }
    return out + "}";
  }
  if (const ListPtr* l = std::get_if<ListPtr>(&var)) {
    std::string out = "[";
    if (*l) {
      for (size_t i = 0; i < (*l)->size(); ++i) {
        if (i > 0) out += ',';
        out += dictRawDataString((**l)[i]);
      }
    }
    return out + "]";
  }
  return "?value? (type:dict)";
}

std::string RawData::String() const { return rawDataString(Type, Value); }

std::string DebugString(const HostValue& v) {
  const auto& var = v.variant();
  if (v.IsNone()) return "<nil>";
  if (const bool* b = std::get_if<bool>(&var)) return *b ? "true" : "false";
  if (const int64_t* n = std::get_if<int64_t>(&var)) return std::to_string(*n);
  if (const double* f = std::get_if<double>(&var)) return ShortestFixed(*f);
  if (const std::string* s = std::get_if<std::string>(&var)) return Quote(*s);
  if (const Bytes* b = std::get_if<Bytes>(&var)) {
    std::string out = "[]byte{";
    for (size_t i = 0; i < b->data.size(); ++i) {
      if (i > 0) out += ", ";
      out += fmt::format("{:#x}", static_cast<uint8_t>(b->data[i]));
    }
    return out + "}";
  }
  if (const TimePtr* t = std::get_if<TimePtr>(&var)) {
    return *t ? "time.Time{" + (*t)->Text() + "}" : "(*time.Time)(nil)";
  }
  if (const IPPtr* ip = std::get_if<IPPtr>(&var)) {
    return *ip ? "&RawIP{" + (*ip)->String() + "}" : "(*RawIP)(nil)";
  }
  if (const ListPtr* l = std::get_if<ListPtr>(&var)) {
    std::string out = "[]any{";
    if (*l) {
      for (size_t i = 0; i < (*l)->size(); ++i) {
        if (i > 0) out += ", ";
        out += DebugString((**l)[i]);
      }
    }
    return out + "}";
  }
  if (const StringMapPtr* m = std::get_if<StringMapPtr>(&var)) {
    std::string out = "map[string]any{";
    if (*m) {
      bool first = true;
      for (const auto& [k, e] : **m) {
        if (!first) out += ", ";
        first = false;
        out += Quote(k) + ":" + DebugString(e);
      }
    }
    return out + "}";
  }
  if (const IntMapPtr* m = std::get_if<IntMapPtr>(&var)) {
    std::string out = "map[int64]any{";
    if (*m) {
      bool first = true;
      for (const auto& [k, e] : **m) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(k) + ":" + DebugString(e);
      }
    }
    return out + "}";
  }
  if (const ResourcePtr* r = std::get_if<ResourcePtr>(&var)) {
    if (!*r) return "resource(nil)";
    return "resource{Name:" + Quote((*r)->KytName()) + ", ID:" + Quote((*r)->KytID()) + "}";
  }
  if (const RawDataPtr* d = std::get_if<RawDataPtr>(&var)) {
    if (!*d) return "(*RawData)(nil)";
    return "&RawData{Type:" + Quote((*d)->Type.Code()) + ", Value:" + DebugString((*d)->Value) +
           "}";
  }
  if (const CodeRef* ref = std::get_if<CodeRef>(&var)) return fmt::format("ref({:#x})", ref->ref);
  if (const Position* pos = std::get_if<Position>(&var)) return std::to_string(pos->index);
  return fmt::format("ref({})", std::get<ChunkRef>(var).chunk);
}

namespace {

std::string label(const llx::Primitive& p, bool v1) {
  Type t(p.Type);
  const std::string& b = p.Value;
  switch (t.KindByte()) {
    case kUnset:
      return "";
    case kAny:
      return b;
    case kNull:
      return "null";
    case kRef:
      return "<ref>";
    case kBool:
      if (b.empty()) return "null";
      return b[0] != 0 ? "true" : "false";
    case kInt: {
      if (b.empty()) return "null";
      int64_t n = bytes2int(b);
      if (n == std::numeric_limits<int64_t>::max()) return "Infinity";
      if (n == std::numeric_limits<int64_t>::min()) return "-Infinity";
      return std::to_string(n);
    }
    case kFloat: {
      if (b.empty()) return "null";
      double f = bytes2float(b);
      if (f > DBL_MAX) return "Infinity";
      if (f < -DBL_MAX) return "-Infinity";
      return SixDecimals(f);
    }
    case kString:
      return b.empty() ? "null" : PrettyPrintString(b);
    case kRegex:
      return b.empty() ? "null" : "/" + b + "/";
    case kTime:
    case kDict:
      return "<...>";
    case kScore:
      return ScoreString(b);
    case kEmpty:
      return v1 ? "" : "empty";
    case kVersion:
      if (v1) return "";
      return b.empty() ? "null" : b;
    case kIP: {
      if (v1) return "";
      if (b.empty()) return "null";
      // The bytes are an encoded IP message; show the address when they read back.
      auto ip = UnmarshalIP(b);
      return ip ? (*ip)->String() : b;
    }
    case kArrayLike:
      return p.Array.empty() ? "[]" : "[..]";
    case kMapLike:
      return p.Map.empty() ? "{}" : "{..}";
    case kRange:
      return v1 ? "" : RangeString(b);
    default:
      return "";
  }
}

}  // namespace

std::string LabelV1(const llx::Primitive& p, const llx::CodeV1*) { return label(p, true); }
std::string LabelV2(const llx::Primitive& p, const llx::CodeV2*) { return label(p, false); }

}  // namespace kyt::types
