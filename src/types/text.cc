/*
 * Renders host values and compiled constants as text. One Writer serves the typed, dict and debug
 * forms: it opens the root value, which either writes its text at once or pushes a frame for a
 * container, and then loops, taking the next member from the top frame and opening that in turn.
 * Output goes to one string in reading order, so separators, keys and closing characters are
 * written while their frame is on top. StringifyValue has short forms of its own and falls back to
 * the debug form, while labels work from the encoded bytes of a constant.
 */
#include "types/text.h"

#include <cfloat>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "types/range.h"
#include "types/score.h"
#include "types/textforms.h"
#include "types/type_view.h"
#include "types/valuebytes.h"
#include "utils/strings.h"

namespace kyt::types {

std::string TimeToDurationString(const timex::Time& t) {
  int64_t s = timex::TimeToDuration(t);
  // These are totals, not remainders: 93784 seconds is 1563 minutes, 26 hours and 1 day, and
  // subtracting the larger units below leaves 2 hours, 3 minutes and 4 seconds.
  int64_t minutes = s / 60, hours = minutes / 60, days = hours / 24;
  std::string out;
  if (days > 0) out += fmt::format("{} days ", days);
  if (hours - days * 24 != 0) out += fmt::format("{} hours ", hours - days * 24);
  if (minutes - hours * 60 != 0) out += fmt::format("{} minutes ", minutes - hours * 60);
  // Below one minute the seconds are written even when 0, so a zero duration reads "0 seconds". A
  // whole minute count such as 120 seconds ends in a space, which is trimmed next.
  if (minutes == 0 || s - minutes * 60 != 0) out += fmt::format("{} seconds", s - minutes * 60);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

// The three text forms of values, written without recursion: each list, map or nested value
// being written is a frame on an explicit stack, so a value nested a million levels deep is
// written in constant stack.
enum class Form {
  kTyped,  // by the type code: rawDataString
  kDict,   // dict host values: dictRawDataString
  kDebug,  // the form and the contents: DebugString
};

// One container being written: its members in order, separated, each member of a map after its
// key, then the closing character. Kept small: a deep value has one frame per level.
struct Frame {
  enum Kind : uint8_t { kList, kMap, kIntMap, kSingle };
  Form form = Form::kTyped;
  Kind kind = kList;
  char close = ']';
  size_t typeAt = 0;  // where the members' type starts in the code being written (kTyped)
  // Not owned, and typed by kind: a HostValue for kSingle, otherwise the list or map. The value
  // being written must stay alive until Write returns.
  const void* members = nullptr;
  size_t next = 0;
  // Set on the first nextMember call for the frame, not when it is pushed.
  StringMap::const_iterator mapAt{};
  IntMap::const_iterator intMapAt{};
};

class Writer {
 public:
  // `code` is the type code of a typed value; the other forms have none.
  explicit Writer(const std::string* code = nullptr) : code_(code) {}

  // Use a writer for one call: the text is moved out at the end, and the callers below build a new
  // one each time.
  std::string Write(Form form, const HostValue& v) {
    open(form, v, 0);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const HostValue* member = nextMember(f);
      if (member == nullptr) {
        out_ += f.close;
        stack_.pop_back();
        continue;
      }
      // open() may push a frame, so f is not used after it.
      Form form = f.form;
      size_t typeAt = f.typeAt;
      open(form, *member, typeAt);
    }
    return std::move(out_);
  }

 private:
  // The next member, its separator and key written; null when the frame is done.
  const HostValue* nextMember(Frame& f) {
    bool first = f.next++ == 0;
    const char* separator = f.form == Form::kDebug ? ", " : ",";
    switch (f.kind) {
      case Frame::kSingle:
        return first ? static_cast<const HostValue*>(f.members) : nullptr;
      case Frame::kList: {
        const List& l = *static_cast<const List*>(f.members);
        // next was already raised, so the member wanted is at next - 1; an empty list stops here
        // with next at 1.
        if (f.next > l.size()) return nullptr;
        if (!first) out_ += separator;
        return &l[f.next - 1];
      }
      case Frame::kMap: {
        const auto* entry = nextEntry<StringMap>(f, f.mapAt, first, separator);
        if (entry == nullptr) return nullptr;
        if (f.form == Form::kDebug) {
          out_ += Quote(entry->first);
          out_ += ':';
        } else {
          // Keys go between plain quotes without escaping here, as strings do in the typed and
          // dict forms.
          out_ += '"';
          out_ += entry->first;
          out_ += "\":";
        }
        return &entry->second;
      }
      case Frame::kIntMap: {
        const auto* entry = nextEntry<IntMap>(f, f.intMapAt, first, separator);
        if (entry == nullptr) return nullptr;
        out_ += std::to_string(entry->first);
        out_ += ':';
        return &entry->second;
      }
    }
    return nullptr;
  }

  // The next entry of a map frame, `at` its place, with the separator before it written; null
  // when the map is done.
  template <class M>
  const typename M::value_type* nextEntry(const Frame& f, typename M::const_iterator& at,
                                          bool first, const char* separator) {
    const M& m = *static_cast<const M*>(f.members);
    if (first) at = m.begin();
    if (at == m.end()) return nullptr;
    if (!first) out_ += separator;
    // Steps the frame's iterator on but returns the entry it was at, so the next call resumes
    // after it.
    return &*at++;
  }

  void push(Form form, Frame::Kind kind, const void* members, char close, size_t typeAt = 0) {
    Frame f;
    f.form = form;
    f.kind = kind;
    f.members = members;
    f.close = close;
    f.typeAt = typeAt;
    stack_.push_back(f);
  }

  template <class M>
  static const M* orNone(const std::shared_ptr<const M>& p) {
    // A null list or map is written as an empty one. The shared empty object is static because the
    // frame keeps its address after this returns.
    static const M kNone;
    return p ? p.get() : &kNone;
  }

  void open(Form form, const HostValue& v, size_t typeAt) {
    switch (form) {
      case Form::kTyped:
        return openTyped(v, TypeView{code_, typeAt});
      case Form::kDict:
        return openDict(v);
      case Form::kDebug:
        return openDebug(v);
    }
  }

  void openTyped(const HostValue& v, TypeView t) {
    // Comes before the switch because the cases go by the type code and read a concrete form,
    // which a none value does not hold.
    if (v.IsNone()) {
      out_ += "<null>";
      return;
    }
    switch (t.KindByte()) {
      case kBool:
        out_ += v.As<bool>() ? "true" : "false";
        return;
      case kInt:
        out_ += std::to_string(v.As<int64_t>());
        return;
      case kFloat:
        out_ += ShortestFixed(v.As<double>());
        return;
      case kString:
        out_ += '"';
        out_ += v.As<std::string>();
        out_ += '"';
        return;
      case kRegex:
        out_ += '/';
        out_ += v.As<std::string>();
        out_ += '/';
        return;
      case kTime: {
        const TimePtr& p = v.As<TimePtr>();
        out_ += p ? p->Text() : "<null>";
        return;
      }
      case kDict:
        // From here down the type code is no longer consulted: the frames pushed are of the dict
        // form, which goes by what the value holds.
        return openDict(v);
      case kScore:
        out_ += ScoreString(v.As<Bytes>().data);
        return;
      case kVersion:
        out_ += v.As<std::string>();
        return;
      case kIP: {
        const IPPtr& ip = v.As<IPPtr>();
        out_ += ip ? ip->CIDR() : "<null>";
        return;
      }
      case kArrayLike: {
        const List* l = orNone(v.As<ListPtr>());
        out_ += '[';
        // The element type follows the kind byte, so the members are read with the code from one
        // byte further on; a list of lists of strings reaches the string type after two such
        // steps.
        push(Form::kTyped, Frame::kList, l, ']', t.Skip(1).at);
        return;
      }
      case kMapLike: {
        // A map's code needs a key type after its kind byte, and string is the one key type
        // written here. The members' type starts after both bytes, hence the skip of 2.
        if (t.size() < 2 || t.Byte(1) != kString) {
          out_ += "map[?]?";
          return;
        }
        const StringMap* m = orNone(v.As<StringMapPtr>());
        out_ += '{';
        push(Form::kTyped, Frame::kMap, m, '}', t.Skip(2).at);
        return;
      }
      default:
        out_ += "?value? (typ:" + t.ToType().Label() + ")";
        return;
    }
  }

  // A bool, int or float, written alike in the dict and the debug forms; false for any other.
  bool writeScalar(const HostValue& v) {
    const auto& var = v.variant();
    if (const bool* b = std::get_if<bool>(&var)) {
      out_ += *b ? "true" : "false";
    } else if (const int64_t* n = std::get_if<int64_t>(&var)) {
      out_ += std::to_string(*n);
    } else if (const double* f = std::get_if<double>(&var)) {
      out_ += ShortestFixed(*f);
    } else {
      return false;
    }
    return true;
  }

  void openDict(const HostValue& v) {
    if (writeScalar(v)) return;
    const auto& var = v.variant();
    if (const std::string* s = std::get_if<std::string>(&var)) {
      out_ += '"';
      out_ += *s;
      out_ += '"';
    } else if (const StringMapPtr* m = std::get_if<StringMapPtr>(&var)) {
      out_ += '{';
      push(Form::kDict, Frame::kMap, orNone(*m), '}');
    } else if (const ListPtr* l = std::get_if<ListPtr>(&var)) {
      out_ += '[';
      push(Form::kDict, Frame::kList, orNone(*l), ']');
    } else {
      out_ += "?value? (type:dict)";
    }
  }

  void openDebug(const HostValue& v) {
    if (v.IsNone()) {
      out_ += "<nil>";
      return;
    }
    if (writeScalar(v)) return;
    const auto& var = v.variant();
    if (const std::string* s = std::get_if<std::string>(&var)) {
      out_ += Quote(*s);
    } else if (const Bytes* b = std::get_if<Bytes>(&var)) {
      out_ += "[]byte{";
      for (size_t i = 0; i < b->data.size(); ++i) {
        if (i > 0) out_ += ", ";
        // Bytes are taken as unsigned so that 0xff does not print as a negative number; the bytes
        // 0 and 10 give []byte{0x0, 0xa}.
        out_ += fmt::format("{:#x}", static_cast<uint8_t>(b->data[i]));
      }
      out_ += '}';
    } else if (const TimePtr* t = std::get_if<TimePtr>(&var)) {
      out_ += *t ? "time.Time{" + (*t)->Text() + "}" : "(*time.Time)(nil)";
    } else if (const IPPtr* ip = std::get_if<IPPtr>(&var)) {
      out_ += *ip ? "&RawIP{" + (*ip)->String() + "}" : "(*RawIP)(nil)";
    } else if (const ListPtr* l = std::get_if<ListPtr>(&var)) {
      out_ += "[]any{";
      push(Form::kDebug, Frame::kList, orNone(*l), '}');
    } else if (const StringMapPtr* m = std::get_if<StringMapPtr>(&var)) {
      out_ += "map[string]any{";
      push(Form::kDebug, Frame::kMap, orNone(*m), '}');
    } else if (const IntMapPtr* m = std::get_if<IntMapPtr>(&var)) {
      out_ += "map[int64]any{";
      push(Form::kDebug, Frame::kIntMap, orNone(*m), '}');
    } else if (const ResourcePtr* r = std::get_if<ResourcePtr>(&var)) {
      if (!*r) {
        out_ += "resource(nil)";
      } else {
        out_ += "resource{Name:" + Quote((*r)->KytName()) + ", ID:" + Quote((*r)->KytID()) + "}";
      }
    } else if (const RawDataPtr* d = std::get_if<RawDataPtr>(&var)) {
      if (!*d) {
        out_ += "(*RawData)(nil)";
      } else {
        out_ += "&RawData{Type:" + Quote((*d)->Type.Code()) + ", Value:";
        // A frame with one member, so that raw data nested in raw data also stays off the call
        // stack; the closing brace follows once the value is written.
        push(Form::kDebug, Frame::kSingle, &(*d)->Value, '}');
      }
    } else if (const CodeRef* ref = std::get_if<CodeRef>(&var)) {
      out_ += fmt::format("ref({:#x})", ref->ref);
    } else if (const Position* pos = std::get_if<Position>(&var)) {
      out_ += std::to_string(pos->index);
    } else {
      // std::get throws if the variant holds something else, so a new form of value needs its own
      // branch above.
      out_ += fmt::format("ref({})", std::get<ChunkRef>(var).chunk);
    }
  }

  const std::string* code_;
  std::string out_;
  std::vector<Frame> stack_;
};

}  // namespace

std::string StringifyValue(const HostValue& v, const Type& t) {
  const auto& var = v.variant();
  if (v.IsNone()) return "null";
  if (const bool* b = std::get_if<bool>(&var)) return *b ? "true" : "false";
  if (const int64_t* n = std::get_if<int64_t>(&var)) return std::to_string(*n);
  if (const double* f = std::get_if<double>(&var)) return ShortestFixed(*f);
  if (const TimePtr* p = std::get_if<TimePtr>(&var)) {
    if (!*p) return "null";
    // Tested before the seconds, whose sign decides the rest: a time after the Unix epoch is shown
    // as a time, one at or before it as a duration.
    if (timex::IsNever(**p)) return "Never";
    if ((*p)->Seconds() > 0) return (*p)->Text();
    return TimeToDurationString(**p);
  }
  if (const IPPtr* ip = std::get_if<IPPtr>(&var)) return *ip ? (*ip)->String() : "null";
  if (const std::string* s = std::get_if<std::string>(&var)) {
    // Regexes and versions are held as strings too, so the type is what tells them apart.
    if (t.Is(kRegex)) return "/" + *s + "/";
    if (t.Is(kVersion)) return "v" + *s;
    return *s;
  }
  return DebugString(v);
}

std::string rawDataString(const Type& t, const HostValue& v) {
  // The writer keeps a pointer to the type code, so the code must live until Write returns, which
  // it does within this expression.
  return Writer(&t.Code()).Write(Form::kTyped, v);
}

std::string dictRawDataString(const HostValue& v) { return Writer().Write(Form::kDict, v); }

std::string RawData::String() const { return rawDataString(Type, Value); }

std::string DebugString(const HostValue& v) { return Writer().Write(Form::kDebug, v); }

namespace {

// Serves both code versions; with v1 set, the kinds empty, version, IP and range give no label.
// The value is still encoded here, and the numeric, bool and IP cases test for empty bytes before
// they decode, giving "null" instead.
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
      // The two extreme integers stand for the infinities, so neither is shown as a number.
      if (n == std::numeric_limits<int64_t>::max()) return "Infinity";
      if (n == std::numeric_limits<int64_t>::min()) return "-Infinity";
      return std::to_string(n);
    }
    case kFloat: {
      if (b.empty()) return "null";
      double f = bytes2float(b);
      // True only for infinity, as no finite double exceeds DBL_MAX. NaN fails both tests and is
      // left to SixDecimals.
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
