/*
 * Writes values as JSON in two styles and reads one of them back. JSON and JSONfield produce
 * presentation output through rawDataJSON, which follows the declared type, while MarshalJSON
 * wraps a value in an envelope of type and value that UnmarshalJSON turns back into a RawData.
 * standardJSON writes by the form held in memory; it fills the envelope and is the fallback of the
 * presentation writers. The writers append to one shared buffer and pass a depth along, so nesting
 * beyond kMaxValueDepth ends in an error. A failure may leave the buffer half written, so callers
 * must drop it then.
 */
#include "types/json.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "types/convert.h"
#include "types/score.h"
#include "types/text.h"
#include "types/textforms.h"
#include "types/truthy.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

// Infinities and NaN have no JSON number; they are written as the JSON strings "Inf", "-Inf" and
// "NaN" so that every presentation output stays valid JSON.
void int2json(int64_t n, std::string& buf) {
  // The two ends of the int64 range stand for the infinities, so an ordinary value equal to either
  // limit is written as one too.
  if (n == std::numeric_limits<int64_t>::max()) {
    buf += "\"Inf\"";
  } else if (n == std::numeric_limits<int64_t>::min()) {
    buf += "\"-Inf\"";
  } else {
    buf += std::to_string(n);
  }
}

void float2json(double f, std::string& buf) {
  // Among doubles just infinity exceeds DBL_MAX. NaN fails both comparisons and so reaches the
  // isnan branch.
  if (f > DBL_MAX) {
    buf += "\"Inf\"";
  } else if (f < -DBL_MAX) {
    buf += "\"-Inf\"";
  } else if (std::isnan(f)) {
    buf += "\"NaN\"";
  } else {
    buf += PresentationFloat(f);
  }
}

kyt::Status timeJSON(const timex::Time& t, std::string& buf) {
  // The text is formed before the buffer is touched, so a time that cannot be formatted adds
  // nothing to it.
  KYT_ASSIGN_OR_RETURN(std::string text, t.RFC3339Nano());
  AppendJSONString(buf, text);
  return {};
}

// Declared early because standardJSON calls it for a nested RawData, and it calls standardJSON for
// the value in turn.
kyt::Result<std::string> marshalJSON(const RawData& d, int depth);

void appendName(std::string& buf, const std::string& name) { AppendJSONString(buf, name); }
void appendName(std::string& buf, int64_t key) { AppendJSONString(buf, std::to_string(key)); }

// The one array writer: "[", each element written by `write`, separated by commas, "]".
template <class Write>
kyt::Status arrayJSON(const ListPtr& list, std::string& buf, Write&& write) {
  buf += '[';
  // A null list is written like an empty one, as "[]".
  if (list) {
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) buf += ',';
      KYT_RETURN_IF_ERROR(write((*list)[i]));
    }
  }
  buf += ']';
  return {};
}

// The one object writer: "{", each entry in the map's order as its name (a JSON string, int keys
// in decimal), ":" and the value written by `write`, separated by commas, "}".
template <class Map, class Write>
kyt::Status objectJSON(const Map* map, std::string& buf, Write&& write) {
  buf += '{';
  if (map) {
    bool first = true;
    for (const auto& [name, e] : *map) {
      if (!first) buf += ',';
      first = false;
      appendName(buf, name);
      buf += ':';
      KYT_RETURN_IF_ERROR(write(e));
    }
  }
  buf += '}';
  return {};
}

// A dict carries no element types, so the form each value holds in memory decides how it is
// written. Numbers keep the presentation style, with "Inf" and "NaN" as strings. Forms without a
// branch here, and a null time pointer, go to standardJSON.
kyt::Status rawDictJSON(const HostValue& v, std::string& buf, int depth) {
  if (depth > kMaxValueDepth) return kyt::Fail(ErrValueTooDeep());
  const auto& var = v.variant();
  if (const bool* b = std::get_if<bool>(&var)) {
    buf += *b ? "true" : "false";
  } else if (const int64_t* n = std::get_if<int64_t>(&var)) {
    int2json(*n, buf);
  } else if (const double* f = std::get_if<double>(&var)) {
    float2json(*f, buf);
  } else if (const TimePtr* t = std::get_if<TimePtr>(&var); t != nullptr && *t) {
    return timeJSON(**t, buf);
  } else if (const StringMapPtr* m = std::get_if<StringMapPtr>(&var)) {
    return objectJSON(m->get(), buf, [&](const HostValue& e) -> kyt::Status {
      // Handled before recursing, so an absent member still becomes null when the map itself sits
      // at the depth limit, where a further call would fail.
      if (e.IsNone()) {
        buf += "null";
        return {};
      }
      return rawDictJSON(e, buf, depth + 1);
    });
  } else if (const ListPtr* l = std::get_if<ListPtr>(&var)) {
    return arrayJSON(*l, buf, [&](const HostValue& e) { return rawDictJSON(e, buf, depth + 1); });
  } else if (const std::string* s = std::get_if<std::string>(&var)) {
    AppendJSONString(buf, *s);
  } else {
    return standardJSON(v, buf, depth);
  }
  return {};
}

// Writes a block's results as an object named by label instead of by checksum. The map holds one
// RawData per key, each with its own type and error, so entries are written independently of a
// common element type.
kyt::Status refMapJSON(const HostValue& v, const llx::CodeBundle* bundle, std::string& buf,
                       int depth) {
  buf += '{';
  const StringMapPtr& m = v.As<StringMapPtr>();
  if (m) {
    std::map<std::string, int> used;
    bool first = true;
    for (const auto& [key, e] : *m) {
      // Empty keys and keys starting with an underscore are left out of the output. Skipping them
      // before the comma is written keeps the separators right.
      if (key.empty() || key[0] == '_') continue;
      if (!first) buf += ',';
      first = false;
      std::string name = label(key, bundle);
      // Two keys can share a label, and equal names would clash in a JSON object. Three entries
      // labelled "name" come out as "name", "name (2)" and "name (3)". The counter belongs to the
      // plain label, so the lookup must happen before the suffix is added.
      int& count = used[name];
      if (count > 0) name += " (" + std::to_string(count + 1) + ")";
      ++count;
      AppendJSONString(buf, name);
      buf += ':';
      const RawDataPtr& entry = e.As<RawDataPtr>();
      if (!entry) ThrowWrongForm(e, "RawData");
      // An entry that carries an error shows its text in place of a value and the other entries
      // still follow. A failure while writing a value, in contrast, ends the whole block.
      if (entry->Error) {
        AppendJSONString(buf, "Error: " + entry->Error->Message());
        continue;
      }
      KYT_RETURN_IF_ERROR(rawDataJSON(entry->Type, entry->Value, key, bundle, buf, depth + 1));
    }
  }
  buf += '}';
  return {};
}

kyt::Status mapJSON(const Type& t, const HostValue& v, const std::string& checksum,
                    const llx::CodeBundle* bundle, std::string& buf, int depth) {
  // The second byte of the type code is the key's kind and decides which map form the value must
  // hold. A code too short to have one gives 0 and is refused by the size test below.
  uint8_t key = t.size() > 1 ? static_cast<uint8_t>(t.Code()[1]) : 0;
  if (t.size() < 2 || (key != kString && key != kInt)) {
    return kyt::Fail("unable to marshal map, its type is not supported: " + t.Label() +
                     ", raw: " + DebugString(v));
  }
  Type child = t.Child();
  // The values share one child type, so the same writer serves both key kinds.
  auto write = [&](const HostValue& e) {
    return rawDataJSON(child, e, checksum, bundle, buf, depth + 1);
  };
  // Int keys in numeric order.
  if (key == kString) return objectJSON(v.As<StringMapPtr>().get(), buf, write);
  return objectJSON(v.As<IntMapPtr>().get(), buf, write);
}

// Envelopes come from storage; deeper nesting than a value may have is refused rather than
// recursed into.
kyt::Result<HostValue> fromJSON(const nlohmann::json& j, int depth) {
  if (depth > kMaxValueDepth) return kyt::Fail(ErrValueTooDeep());
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return HostValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Numbers of every JSON kind become doubles, so whole numbers beyond 2^53 may be rounded.
      // UnmarshalJSON turns the number back into an integer or a time when the envelope's type
      // asks for it.
      return HostValue(j.get<double>());
    case nlohmann::json::value_t::string:
      return HostValue(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      List l;
      for (const auto& e : j) {
        KYT_ASSIGN_OR_RETURN(HostValue v, fromJSON(e, depth + 1));
        l.push_back(std::move(v));
      }
      return HostValue(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      StringMap m;
      for (const auto& [k, e] : j.items()) {
        KYT_ASSIGN_OR_RETURN(HostValue v, fromJSON(e, depth + 1));
        m.emplace(k, std::move(v));
      }
      return HostValue(std::move(m));
    }
    default:
      // JSON null becomes a value that holds nothing.
      return HostValue();
  }
}

int64_t truncateToInt(double f) {
  if (std::isnan(f)) return 0;
  // The limit is 2^63, which a double holds exactly while the largest int64 is one less, hence >=.
  // The lower limit -2^63 is itself a valid int64, hence the strict < below. Casting a double
  // outside this range would be undefined behaviour.
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

}  // namespace

std::string JSONerror(const kyt::Error& err) {
  std::string out = "{\"error\":";
  AppendJSONString(out, err.Message());
  return out + "}";
}

std::string JSON(const RawData& d, const std::string& checksum, const llx::CodeBundle* bundle) {
  // The error is shown just when there is no value. A value that comes with an error is written
  // and the error is left out, whereas MarshalJSON puts the error first.
  if (d.Value.IsNone() && d.Error) return JSONerror(*d.Error);
  std::string buf;
  if (auto st = rawDataJSON(d.Type, d.Value, checksum, bundle, buf); !st)
    return JSONerror(st.error());
  return buf;
}

// Gives one object member, the quoted label, a colon and the value, without braces; the caller has
// to put it inside an object.
std::string JSONfield(const RawData& d, const std::string& checksum,
                      const llx::CodeBundle* bundle) {
  std::string out = JSONString(label(checksum, bundle));
  out += ':';
  return out + JSON(d, checksum, bundle);
}

kyt::Status rawDataJSON(const Type& t, const HostValue& v, const std::string& checksum,
                        const llx::CodeBundle* bundle, std::string& buf, int depth) {
  // Checked before the value, so an absent value without a type is an error and not null.
  if (t.NotSet()) return kyt::Fail("type information is missing");
  if (depth > kMaxValueDepth) return kyt::Fail(ErrValueTooDeep());
  // Must precede the switch, whose branches expect the value to hold the form that its type names.
  if (v.IsNone()) {
    buf += "null";
    return {};
  }
  switch (t.KindByte()) {
    case kNull:
      buf += "null";
      return {};
    case kRef: {
      // A reference may be held as a chunk reference or as a code reference, and both print alike:
      // number 5 gives "ref:5".
      std::string ref = v.Is<ChunkRef>() ? std::to_string(v.As<ChunkRef>().chunk)
                                         : std::to_string(v.As<CodeRef>().ref);
      AppendJSONString(buf, "ref:" + ref);
      return {};
    }
    case kBool:
      buf += v.As<bool>() ? "true" : "false";
      return {};
    case kInt:
      int2json(v.As<int64_t>(), buf);
      return {};
    case kFloat:
      float2json(v.As<double>(), buf);
      return {};
    case kString:
      AppendJSONString(buf, v.As<std::string>());
      return {};
    case kRegex:
      AppendJSONString(buf, "/" + v.As<std::string>() + "/");
      return {};
    case kTime: {
      const TimePtr& p = v.As<TimePtr>();
      if (!p) {
        buf += "null";
      } else if (timex::IsNever(*p)) {
        buf += "\"Never\"";
      } else if (p->Seconds() > 0) {
        // Times after the Unix epoch are points in time. Those at or before it are treated as
        // durations and written in the duration text form, so the test for "Never" has to come
        // first.
        return timeJSON(*p, buf);
      } else {
        AppendJSONString(buf, TimeToDurationString(*p));
      }
      return {};
    }
    case kDict:
      return rawDictJSON(v, buf, depth);
    case kScore: {
      const std::string& b = v.As<Bytes>().data;
      // Simple scores are numbers; other score kinds are written as their text.
      if (b.size() >= 2 && b[0] == 0) {
        buf += ScoreString(b);
      } else {
        AppendJSONString(buf, ScoreString(b));
      }
      return {};
    }
    case kBlock:
      return refMapJSON(v, bundle, buf, depth);
    case kArrayLike: {
      Type child = t.Child();
      // The elements carry no type of their own and are written under the array's child type, one
      // level deeper.
      return arrayJSON(v.As<ListPtr>(), buf, [&](const HostValue& e) {
        return rawDataJSON(child, e, checksum, bundle, buf, depth + 1);
      });
    }
    case kMapLike:
      return mapJSON(t, v, checksum, bundle, buf, depth);
    case kResourceLike: {
      const ResourcePtr& r = v.As<ResourcePtr>();
      if (!r) ThrowWrongForm(v, "resource");
      std::string text = r->KytName();
      // The id part is added just when there is one, so a resource without an id shows its name
      // alone.
      if (std::string id = r->KytID(); !id.empty()) text += " id = " + id;
      AppendJSONString(buf, text);
      return {};
    }
    default:
      // Kinds without a branch above are written by the form they hold. An IP, for instance,
      // becomes its address text without the prefix length.
      return standardJSON(v, buf, depth);
  }
}

// Needs no type, since the form held picks the branch. Absent values and null pointers to times,
// IPs, nested data and resources become null, while null lists and maps become "[]" and "{}".
kyt::Status standardJSON(const HostValue& v, std::string& buf, int depth) {
  if (depth > kMaxValueDepth) return kyt::Fail(ErrValueTooDeep());
  const auto& var = v.variant();
  if (v.IsNone()) {
    buf += "null";
  } else if (const bool* b = std::get_if<bool>(&var)) {
    buf += *b ? "true" : "false";
  } else if (const int64_t* n = std::get_if<int64_t>(&var)) {
    // Plain digits even at the ends of the int64 range, unlike int2json, so the envelope keeps the
    // number itself.
    buf += std::to_string(*n);
  } else if (const double* f = std::get_if<double>(&var)) {
    // StandardFloat can refuse a number, and that failure is passed on instead of a substitute
    // text.
    KYT_ASSIGN_OR_RETURN(std::string text, StandardFloat(*f));
    buf += text;
  } else if (const std::string* s = std::get_if<std::string>(&var)) {
    AppendJSONString(buf, *s);
  } else if (const Bytes* bytes = std::get_if<Bytes>(&var)) {
    // Raw bytes need not be valid text, so they travel as base64 inside a JSON string.
    AppendJSONString(buf, EncodeBase64(bytes->data));
  } else if (const ListPtr* l = std::get_if<ListPtr>(&var)) {
    return arrayJSON(*l, buf, [&](const HostValue& e) { return standardJSON(e, buf, depth + 1); });
  } else if (const StringMapPtr* m = std::get_if<StringMapPtr>(&var)) {
    return objectJSON(m->get(), buf,
                      [&](const HostValue& e) { return standardJSON(e, buf, depth + 1); });
  } else if (const IntMapPtr* m = std::get_if<IntMapPtr>(&var)) {
    // Member names are the decimal keys, ordered as texts.
    std::map<std::string, const HostValue*> byName;
    if (*m) {
      // Keys 2 and 10 come out as "10", then "2", while mapJSON writes 2 first. The new map just
      // points at the values, so the original map must outlive the write below.
      for (const auto& [k, e] : **m) byName.emplace(std::to_string(k), &e);
    }
    return objectJSON(&byName, buf,
                      [&](const HostValue* e) { return standardJSON(*e, buf, depth + 1); });
  } else if (const TimePtr* t = std::get_if<TimePtr>(&var)) {
    if (!*t) {
      buf += "null";
    } else {
      return timeJSON(**t, buf);
    }
  } else if (const IPPtr* ip = std::get_if<IPPtr>(&var)) {
    if (!*ip) {
      buf += "null";
    } else {
      KYT_ASSIGN_OR_RETURN(std::string text, (*ip)->MarshalText());
      AppendJSONString(buf, text);
    }
  } else if (const RawDataPtr* d = std::get_if<RawDataPtr>(&var)) {
    if (!*d) {
      buf += "null";
    } else {
      // The nested value gets a full envelope of its own. Passing depth + 1 makes such envelopes
      // count towards the same limit as lists and maps.
      KYT_ASSIGN_OR_RETURN(std::string env, marshalJSON(**d, depth + 1));
      buf += env;
    }
  } else if (const ResourcePtr* r = std::get_if<ResourcePtr>(&var)) {
    if (!*r) {
      buf += "null";
    } else {
      buf +=
          "{\"Name\":" + JSONString((*r)->KytName()) + ",\"ID\":" + JSONString((*r)->KytID()) + "}";
    }
  } else if (const CodeRef* ref = std::get_if<CodeRef>(&var)) {
    buf += std::to_string(ref->ref);
  } else if (const Position* pos = std::get_if<Position>(&var)) {
    buf += std::to_string(pos->index);
  } else {
    // The last form has no test of its own; std::get throws if the value holds something that no
    // branch covers.
    buf += std::to_string(std::get<ChunkRef>(var).chunk);
  }
  return {};
}

kyt::Result<std::string> MarshalJSON(const RawData& d) { return marshalJSON(d, 0); }

namespace {
kyt::Result<std::string> marshalJSON(const RawData& d, int depth) {
  // An error replaces the whole envelope, so neither the type nor a value that came with it is
  // written.
  if (d.Error) return JSONerror(*d.Error);
  std::string out = "{\"type\":" + d.Type.MarshalJSON() + ",\"value\":";
  if (d.Type.Is(kTime)) {
    const TimePtr* t = d.Value.If<TimePtr>();
    // A time is stored as whole Unix seconds. Fractions of a second and the zone are not kept.
    out += (t != nullptr && *t) ? std::to_string((*t)->Seconds()) : "null";
    return out + "}";
  }
  if (d.Type.Is(kIP)) {
    const IPPtr* ip = d.Value.If<IPPtr>();
    if (ip == nullptr || !*ip) return out + "null}";
    // The whole IP message is encoded, not just the address text, so the prefix length and whether
    // it was given survive the round trip.
    auto bytes = (*ip)->Marshal();
    if (!bytes) {
      return kyt::Fail(
          kyt::Error::Wrap(bytes.error(), "failed to marshal IP address " + (*ip)->CIDR()));
    }
    AppendJSONString(out, EncodeBase64(*bytes));
    return out + "}";
  }
  KYT_RETURN_IF_ERROR(standardJSON(d.Value, out, depth));
  return out + "}";
}
}  // namespace

kyt::Result<RawDataPtr> UnmarshalJSON(std::string_view json) {
  nlohmann::json j;
  try {
    // The parser reports bad input by throwing; the exception is turned into a failed result here
    // so that it does not reach callers.
    j = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return kyt::Fail(e.what());
  }
  if (!j.is_object())
    return kyt::Fail("cannot unmarshal JSON " + std::string(j.type_name()) + " into a value");

  Type type;
  HostValue value;
  // Turns false when a type member is present but cannot be read. A missing or null type leaves it
  // true with `type` unset, and both cases end in the error branch at the bottom.
  bool read = true;
  if (auto it = j.find("type"); it != j.end() && !it->is_null()) {
    if (it->is_string()) {
      // dump() puts the quotes back, because the type's reader takes JSON text and not the bare
      // string.
      if (auto st = type.UnmarshalJSON(it->dump()); !st) read = false;
    } else {
      read = false;
    }
  }
  if (auto it = j.find("value"); it != j.end()) {
    // A value nested too deeply fails the whole read, even when the envelope also has an error
    // member.
    KYT_ASSIGN_OR_RETURN(value, fromJSON(*it, 0));
  }

  if (read && !type.NotSet()) {
    if (type.Is(kInt)) {
      const double* f = value.If<double>();
      // A value that is missing or no number gives an absent value under the int type, not a
      // failure. Fractions are cut off, so 2.9 reads as 2.
      return NewData(type, f ? HostValue(truncateToInt(*f)) : HostValue());
    }
    if (type.Is(kTime)) {
      const double* f = value.If<double>();
      if (f == nullptr) return NewData(type, HostValue());
      // Up to this size a double holds every whole second exactly. Larger magnitudes are read as
      // the unbounded future or past, which also keeps the cast to int64 below within range.
      constexpr double kLimit = 9007199254740992.0;  // 2^53
      if (*f > kLimit)
        return NewData(
            type, HostValue(std::make_shared<const timex::Time>(timex::UnboundedFutureTime())));
      if (*f < -kLimit)
        return NewData(type,
                       HostValue(std::make_shared<const timex::Time>(timex::UnboundedPastTime())));
      return NewData(type, HostValue(std::make_shared<const timex::Time>(timex::Time::Unix(
                               static_cast<int64_t>(*f), 0, timex::Zone::Local()))));
    }
    if (type.Is(kIP)) {
      const std::string* text = value.If<std::string>();
      if (text == nullptr) return NewData(type, HostValue());
      // Undoes marshalJSON in reverse order, first the base64 and then the IP message. Either step
      // can fail, and the wrapped text tells which one did.
      auto bytes = DecodeBase64(*text);
      if (!bytes) return kyt::Fail(kyt::Error::Wrap(bytes.error(), "failed to unmarshal IP bytes"));
      auto ip = UnmarshalIP(*bytes);
      if (!ip) return kyt::Fail(kyt::Error::Wrap(ip.error(), "failed to unmarshal IP data"));
      return NewData(type, HostValue(std::move(*ip)));
    }
    return NewData(type, std::move(value));
  }

  // Reached when there is no usable type, as in the {"error": ...} form that JSONerror writes.
  // Without an error member the message stays empty, but the result is still built with an error.
  std::string message;
  if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return kyt::Fail("cannot unmarshal the error member: it is not a string");
    message = it->get<std::string>();
  }
  return NewData(type, std::move(value), kyt::Error::New(message));
}

}  // namespace kyt::types
