/*
 * Converts between typed host values and the llx primitives that carry them. Going out,
 * toPrimitive picks a converter from a table by the type's kind byte; coming in, fromPrimitive
 * does the same with the primitive's own type, and list and map converters call back into these
 * two for their children. Dict contents have no declared child types, so dictToPrimitive goes by
 * the form of the value instead. A depth count, started at 0 by the public functions, bounds the
 * recursion. Outgoing failures are returned as a kyt::Result, incoming ones travel inside the
 * RawData or result struct.
 */
#include "types/convert.h"

#include <array>
#include <cmath>
#include <limits>

#include "types/numbers.h"
#include "types/truthy.h"
#include "types/valuebytes.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

// Each converter gets the depth of the value it converts; children are one level deeper.
using DataConverter = kyt::Result<PrimitivePtr> (*)(const HostValue&, const Type&, int depth);
using PrimitiveConverter = RawDataPtr (*)(const llx::Primitive&, int depth);

kyt::Result<PrimitivePtr> toPrimitive(const HostValue& v, const Type& t, int depth);
kyt::Result<PrimitivePtr> dictToPrimitive(const HostValue& v, int depth);
llx::Result resultOf(const RawData& d, int depth);
RawDataPtr fromPrimitive(const llx::Primitive* p, int depth);
ArrayResult toArray(ValueResolver* resolver, uint64_t ref,
                    std::span<const std::unique_ptr<llx::Primitive>> list, int depth);
MapResult toMap(const PrimitiveMap& m, int depth);
MapResult toRawDataMap(const PrimitiveMap& m, int depth);
DictResult dictFromPrimitive(const llx::Primitive& p, int depth);

std::unexpected<kyt::Error> couldNotConvert(const HostValue& v, const Type& t) {
  return kyt::Fail(kyt::Errorf("could not convert {} to {}", v.FormName(), t.Label()));
}

// Differs from calling toPrimitive directly when the child type is unset: there an absent value
// would become the unset primitive, here it becomes null.
kyt::Result<PrimitivePtr> elementPrimitive(const HostValue& v, const Type& t, int depth) {
  // Absent members of lists and maps are null, whatever the child type.
  if (v.IsNone()) return Copy(nullPrimitive());
  return toPrimitive(v, t, depth);
}

// Maps with text or int keys: entries under the key's text, each converted with the child type.
template <class MapPtr, class KeyText>
kyt::Result<PrimitivePtr> keyedMap(const HostValue& v, const Type& t, int depth, KeyText keyText) {
  const MapPtr* m = v.If<MapPtr>();
  if (m == nullptr) return couldNotConvert(v, t);
  auto p = NewPrimitive(t);
  // A map form that holds no map is not an error: it gives a primitive of type t without entries.
  if (!*m) return p;
  Type child = t.Child();
  for (const auto& [k, e] : **m) {
    KYT_ASSIGN_OR_RETURN(PrimitivePtr r, elementPrimitive(e, child, depth + 1));
    p->Map.emplace(keyText(k), std::move(r));
  }
  return p;
}

kyt::Result<PrimitivePtr> textMap(const HostValue& v, const Type& t, int depth) {
  return keyedMap<StringMapPtr>(v, t, depth, [](const std::string& k) { return k; });
}

// Keys 7 and -1 are stored as "7" and "-1". toMap builds text-keyed maps only, so an int map reads
// back with text keys.
kyt::Result<PrimitivePtr> intMap(const HostValue& v, const Type& t, int depth) {
  return keyedMap<IntMapPtr>(v, t, depth, [](int64_t k) { return std::to_string(k); });
}

kyt::Result<PrimitivePtr> mapConverter(const HostValue& v, const Type& t, int depth) {
  // The byte after the map kind is the kind of the key. A bare one-byte map type has none, so the
  // code further down takes the key kind from the form of the value and builds a three-byte type
  // of map, key and unset child.
  if (t.size() > 1) {
    switch (static_cast<uint8_t>(t.Code()[1])) {
      case kInt:
        return intMap(v, t, depth);
      case kString:
        return textMap(v, t, depth);
      default:
        return kyt::Fail("only supports turning string or int maps into primitives, not " +
                         t.Label());
    }
  }
  if (v.Is<IntMapPtr>())
    return intMap(v, Type(std::string{char(kMapLike), char(kInt), char(kUnset)}), depth);
  if (v.Is<StringMapPtr>()) {
    return textMap(v, Type(std::string{char(kMapLike), char(kString), char(kUnset)}), depth);
  }
  return kyt::Fail("cannot serialize map with unknown key type: " + t.Label());
}

kyt::Result<PrimitivePtr> listConverter(const HostValue& v, const Type& t, int depth) {
  const ListPtr* l = v.If<ListPtr>();
  if (l == nullptr) return couldNotConvert(v, t);
  Type child = t.Child();
  // toPrimitive refuses a present value whose type is not set, so a list type without a child type
  // passes Unset on instead.
  if (child.NotSet()) child = Unset;
  auto p = NewPrimitive(t);
  if (!*l) return p;
  p->Array.reserve((*l)->size());
  for (const auto& e : **l) {
    KYT_ASSIGN_OR_RETURN(PrimitivePtr r, elementPrimitive(e, child, depth + 1));
    p->Array.push_back(std::move(r));
  }
  return p;
}

kyt::Result<PrimitivePtr> blockConverter(const HostValue& v, const Type& t, int depth) {
  const StringMapPtr* m = v.If<StringMapPtr>();
  if (m == nullptr) return couldNotConvert(v, t);
  auto p = NewPrimitive(t);
  if (!*m) return p;
  for (const auto& [k, e] : **m) {
    const RawDataPtr* d = e.If<RawDataPtr>();
    // Each entry has to bring its own type, because t says nothing about the entries. An entry
    // that is not a RawData, or is an empty pointer to one, fails the whole block.
    if (d == nullptr || !*d) return couldNotConvert(v, t);
    // resultOf fills Data even when the entry cannot be converted, then with a primitive that has
    // just the type, so such an entry does not stop the block.
    llx::Result r = resultOf(**d, depth + 1);
    p->Map.emplace(k, std::move(r.Data));
  }
  return p;
}

const std::array<DataConverter, 256>& dataConverters() {
  // Built once, on the first call, even if several threads arrive together. The braces on c set
  // the entries to null, and toPrimitive relies on that to recognise kinds without a converter.
  static const std::array<DataConverter, 256> table = [] {
    std::array<DataConverter, 256> c{};
    // The held value is ignored here and for kNull and kEmpty: the type alone decides the
    // primitive.
    c[kUnset] = [](const HostValue&, const Type&, int) -> kyt::Result<PrimitivePtr> {
      return Copy(unsetPrimitive());
    };
    c[kNull] = [](const HostValue&, const Type&, int) -> kyt::Result<PrimitivePtr> {
      return Copy(nullPrimitive());
    };
    c[kBool] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const bool* b = v.If<bool>()) return BoolPrimitive(*b);
      return couldNotConvert(v, t);
    };
    c[kInt] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const int64_t* n = v.If<int64_t>()) return IntPrimitive(*n);
      // A double is accepted for an int type, but not the other way round: an int64 under a float
      // type fails in the next converter.
      if (const double* f = v.If<double>()) return IntPrimitive(FloatToInt64(*f));
      return couldNotConvert(v, t);
    };
    c[kFloat] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const double* f = v.If<double>()) return FloatPrimitive(*f);
      return couldNotConvert(v, t);
    };
    c[kString] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const std::string* s = v.If<std::string>()) return NewPrimitive(t, *s);
      return couldNotConvert(v, t);
    };
    c[kRegex] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const std::string* s = v.If<std::string>()) return RegexPrimitive(*s);
      return couldNotConvert(v, t);
    };
    c[kTime] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const TimePtr* p = v.If<TimePtr>()) return TimePrimitive(p->get());
      return couldNotConvert(v, t);
    };
    c[kDict] = [](const HostValue& v, const Type&, int depth) -> kyt::Result<PrimitivePtr> {
      // A dict is written in two steps: its contents become a tree of primitives, and that tree is
      // marshalled into the value bytes of a single Dict primitive. The kDict reader undoes the
      // steps in reverse order.
      KYT_ASSIGN_OR_RETURN(PrimitivePtr nested, dictToPrimitive(v, depth + 1));
      // The nested encoding is deterministic: map entries go out in ascending key order.
      KYT_ASSIGN_OR_RETURN(std::string bytes, nested->MarshalVT());
      return NewPrimitive(Dict, std::move(bytes));
    };
    c[kScore] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const Bytes* b = v.If<Bytes>()) return NewPrimitive(Score, b->data);
      return couldNotConvert(v, t);
    };
    c[kEmpty] = [](const HostValue&, const Type&, int) -> kyt::Result<PrimitivePtr> {
      return Copy(emptyPrimitive());
    };
    c[kBlock] = blockConverter;
    c[kVersion] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const std::string* s = v.If<std::string>()) return NewPrimitive(t, *s);
      return couldNotConvert(v, t);
    };
    c[kIP] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      const IPPtr* ip = v.If<IPPtr>();
      if (ip == nullptr) return couldNotConvert(v, t);
      // An IP form without an object is written as a null primitive, so it reads back as null and
      // not as an IP value.
      if (!*ip) return Copy(nullPrimitive());
      KYT_ASSIGN_OR_RETURN(std::string bytes, (*ip)->Marshal());
      return NewPrimitive(t, std::move(bytes));
    };
    c[kArrayLike] = listConverter;
    c[kMapLike] = mapConverter;
    c[kResourceLike] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      const ResourcePtr* r = v.If<ResourcePtr>();
      if (r == nullptr || !*r) return couldNotConvert(v, t);
      // Just the id is written. The reader rebuilds a MockResource from this id and the name held
      // in the type.
      return NewPrimitive(t, (*r)->KytID());
    };
    c[kFunctionLike] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const CodeRef* r = v.If<CodeRef>()) return FunctionPrimitive(r->ref);
      // A chunk number of the older form is its own reference.
      if (const ChunkRef* c = v.If<ChunkRef>()) {
        // Going through uint32_t prevents sign extension, so no bit above the lower 32 is set.
        // refConverter depends on this to read the number back as a ChunkRef.
        return FunctionPrimitive(static_cast<uint32_t>(c->chunk));
      }
      return couldNotConvert(v, t);
    };
    c[kRange] = [](const HostValue& v, const Type& t, int) -> kyt::Result<PrimitivePtr> {
      if (const Bytes* b = v.If<Bytes>()) return RangePrimitive(b->data);
      return couldNotConvert(v, t);
    };
    return c;
  }();
  return table;
}

RawDataPtr refConverter(const llx::Primitive& p, int) {
  uint64_t ref = static_cast<uint64_t>(bytes2int(p.Value));
  // The upper half tells the two forms apart: 0x0000000100000002 becomes a CodeRef with all 64
  // bits, while 2 becomes a ChunkRef for chunk 2. The reference is not followed here.
  if ((ref >> 32) != 0) return NewData(Type(p.Type), HostValue(CodeRef{ref}));
  return NewData(Type(p.Type),
                 HostValue(ChunkRef{static_cast<int32_t>(static_cast<uint32_t>(ref))}));
}

const std::array<PrimitiveConverter, 256>& primitiveConverters() {
  static const std::array<PrimitiveConverter, 256> table = [] {
    // Same scheme as dataConverters: kinds left null are reported as errors by fromPrimitive.
    std::array<PrimitiveConverter, 256> c{};
    c[kUnset] = [](const llx::Primitive&, int) { return SharedUnset(); };
    c[kNull] = [](const llx::Primitive&, int) { return SharedNull(); };
    c[kRef] = refConverter;
    c[kFunctionLike] = refConverter;
    c[kBool] = [](const llx::Primitive& p, int) {
      // Missing value bytes read as false, and as 0 and 0.0 in the next two converters, so a
      // primitive with just a type still yields a value.
      if (p.Value.empty()) return NewData(Type(p.Type), HostValue(false));
      return NewData(Bool, HostValue(bytes2bool(p.Value)));
    };
    c[kInt] = [](const llx::Primitive& p, int) {
      if (p.Value.empty()) return NewData(Type(p.Type), HostValue(int64_t{0}));
      return NewData(Int, HostValue(bytes2int(p.Value)));
    };
    c[kFloat] = [](const llx::Primitive& p, int) {
      if (p.Value.empty()) return NewData(Type(p.Type), HostValue(0.0));
      return NewData(Float, HostValue(bytes2float(p.Value)));
    };
    c[kString] = [](const llx::Primitive& p, int) { return NewData(String, HostValue(p.Value)); };
    c[kRegex] = [](const llx::Primitive& p, int) { return NewData(Regex, HostValue(p.Value)); };
    c[kVersion] = [](const llx::Primitive& p, int) { return NewData(Version, HostValue(p.Value)); };
    c[kTime] = [](const llx::Primitive& p, int) {
      // No bytes reads as Unix second 0 in the local zone, not as an absent time.
      if (p.Value.empty()) {
        return NewData(Type(p.Type), HostValue(std::make_shared<const timex::Time>(
                                         timex::Time::Unix(0, 0, timex::Zone::Local()))));
      }
      return NewData(Time, HostValue(std::make_shared<const timex::Time>(bytes2time(p.Value))));
    };
    c[kDict] = [](const llx::Primitive& p, int depth) {
      // Absent and empty value bytes are the same on the wire: both read as no host value.
      if (p.Value.empty()) return NewData(Dict, HostValue());
      // The nested primitive continues the depth of this one, so that dicts held in lists held
      // in dicts cannot restart the count.
      if (depth + 1 > kMaxValueDepth) return ErrorData(Dict, ErrValueTooDeep());
      llx::Primitive nested;
      // The decoder is given the depth reached so far as well, so the nested bytes do not start
      // from a fresh allowance while being parsed.
      if (auto st = nested.UnmarshalDepthVT(p.Value, depth + 1); !st) {
        return ErrorData(Dict, st.error());
      }
      DictResult r = dictFromPrimitive(nested, depth + 1);
      return NewData(Dict, std::move(r.value), std::move(r.error));
    };
    c[kScore] = [](const llx::Primitive& p, int) {
      return NewData(Score, HostValue(Bytes{p.Value}));
    };
    c[kBlock] = [](const llx::Primitive& p, int depth) {
      // Entries stay whole RawData values with their types, which is the form blockConverter asks
      // for when writing a block.
      MapResult r = toRawDataMap(p.Map, depth + 1);
      HostValue v = r.map ? HostValue(std::move(*r.map)) : HostValue();
      return NewData(Type(p.Type), std::move(v), std::move(r.error));
    };
    c[kEmpty] = [](const llx::Primitive& p, int) { return NewData(Type(p.Type), HostValue()); };
    c[kIP] = [](const llx::Primitive& p, int) {
      if (p.Value.empty()) return SharedNull();
      auto ip = UnmarshalIP(p.Value);
      if (!ip) return ErrorData(IP, ip.error());
      // An IP that decodes to an empty address is treated like one without bytes: both read as the
      // shared null.
      if ((*ip)->Address.empty()) return SharedNull();
      return NewData(IP, HostValue(std::move(*ip)));
    };
    c[kArrayLike] = [](const llx::Primitive& p, int depth) {
      // Without a resolver, refs in the list pass through refConverter and stay references.
      ArrayResult r = toArray(nullptr, 0, p.Array, depth + 1);
      // A list that fails gives an empty list next to its error, whereas a failed map gives no
      // value.
      HostValue v = r.list ? HostValue(std::move(*r.list)) : HostValue(List{});
      return NewData(Type(p.Type), std::move(v), std::move(r.error));
    };
    c[kMapLike] = [](const llx::Primitive& p, int depth) {
      MapResult r = toMap(p.Map, depth + 1);
      HostValue v = r.map ? HostValue(std::move(*r.map)) : HostValue();
      return NewData(Type(p.Type), std::move(v), std::move(r.error));
    };
    c[kResourceLike] = [](const llx::Primitive& p, int) {
      // Drops the kind byte and keeps the resource name. The type has at least one byte here,
      // because fromPrimitive refuses empty types before it picks a converter.
      ResourcePtr r = std::make_shared<const MockResource>(p.Type.substr(1), p.Value);
      return NewData(Type(p.Type), HostValue(std::move(r)));
    };
    c[kRange] = [](const llx::Primitive& p, int) {
      return NewData(RangeType, HostValue(Bytes{p.Value}));
    };
    return c;
  }();
  return table;
}

PrimitivePtr typeOnly(const Type& t) { return NewPrimitive(t); }

kyt::Result<PrimitivePtr> toPrimitive(const HostValue& v, const Type& t, int depth) {
  // Comes before the type and depth tests, so an absent value converts even when its type is not
  // set.
  if (v.IsNone()) return Copy(t.Is(kUnset) ? unsetPrimitive() : nullPrimitive());
  if (t.NotSet()) return kyt::Fail("cannot serialize value of unknown type");
  // A value exactly at kMaxValueDepth still passes; the first level beyond it fails.
  if (depth > kMaxValueDepth) return kyt::Fail(ErrValueTooDeep());
  if (DataConverter c = dataConverters()[t.KindByte()]) return c(v, t, depth);
  // Reached just for kinds without a converter. A RawData held as the value is unwrapped and
  // converted with its own type, and the raised depth bounds a chain of such wrappers.
  if (const RawDataPtr* d = v.If<RawDataPtr>(); d != nullptr && *d) {
    return toPrimitive((*d)->Value, (*d)->Type, depth + 1);
  }
  return kyt::Fail("cannot serialize data type " + t.Label());
}

// Children come back to this function and not to the converter table, so inner maps and lists
// become nested primitives instead of separately marshalled bytes. Forms not tested for here, such
// as times or int-keyed maps, fail.
kyt::Result<PrimitivePtr> dictToPrimitive(const HostValue& v, int depth) {
  const auto& var = v.variant();
  if (v.IsNone()) return Copy(nullPrimitive());
  if (depth > kMaxValueDepth) return kyt::Fail(ErrValueTooDeep());
  if (const bool* b = std::get_if<bool>(&var)) return BoolPrimitive(*b);
  if (const int64_t* n = std::get_if<int64_t>(&var)) return IntPrimitive(*n);
  if (const double* f = std::get_if<double>(&var)) return FloatPrimitive(*f);
  if (const std::string* s = std::get_if<std::string>(&var)) return StringPrimitive(*s);
  if (const StringMapPtr* m = std::get_if<StringMapPtr>(&var)) {
    // The type reads as a map from string to dict, while each entry keeps its own type: {"a": 1}
    // gives this map type with an int primitive under "a".
    auto p = NewPrimitive(Type(std::string{char(kMapLike), char(kString), char(kDict)}));
    if (*m) {
      for (const auto& [k, e] : **m) {
        KYT_ASSIGN_OR_RETURN(PrimitivePtr r, dictToPrimitive(e, depth + 1));
        p->Map.emplace(k, std::move(r));
      }
    }
    return p;
  }
  if (const ListPtr* l = std::get_if<ListPtr>(&var)) {
    auto p = NewPrimitive(Array(Dict));
    if (*l) {
      for (const auto& e : **l) {
        KYT_ASSIGN_OR_RETURN(PrimitivePtr r, dictToPrimitive(e, depth + 1));
        p->Array.push_back(std::move(r));
      }
    }
    return p;
  }
  return kyt::Fail("failed to convert dict to primitive, unsupported child type: " + v.FormName());
}

// Does not report failure to its caller: each path fills Data, and trouble goes into Error as
// text.
llx::Result resultOf(const RawData& d, int depth) {
  llx::Result res;
  if (d.Error) {
    res.Error = d.Error->Message();
    // An error with a value beside it goes on to the conversion, so the result carries both.
    if (d.Value.IsNone()) {
      res.Data = typeOnly(d.Type);
      return res;
    }
  }
  auto p = toPrimitive(d.Value, d.Type, depth);
  if (!p) {
    res.Data = typeOnly(d.Type);
    // The error that came with the data takes precedence over the one from converting it.
    if (!d.Error) res.Error = p.error().Message();
    return res;
  }
  res.Data = std::move(*p);
  return res;
}

RawDataPtr fromPrimitive(const llx::Primitive* p, int depth) {
  // Later steps count on a non-empty type: KindByte picks the converter, and the resource
  // converter cuts off the first byte.
  if (p == nullptr || p->Type.empty()) {
    return ErrorData(Type(), kyt::Error::New("cannot convert primitive with NO type information"));
  }
  Type t(p->Type);
  if (depth > kMaxValueDepth) return ErrorData(t, ErrValueTooDeep());
  // The depth is passed on unchanged; converters that have children add the 1 themselves.
  if (PrimitiveConverter c = primitiveConverters()[t.KindByte()]) return c(*p, depth);
  return ErrorData(
      Type(), kyt::Error::New("cannot convert primitive to value for primitive type " + t.Label()));
}

ArrayResult toArray(ValueResolver* resolver, uint64_t ref,
                    std::span<const std::unique_ptr<llx::Primitive>> list, int depth) {
  // Starts with empty values at full length, so a ref that resolves to nothing leaves an empty
  // value in its place and positions match the input.
  List out(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const llx::Primitive* p = list[i].get();
    // Just the refs that stand directly in this list are resolved. Lists nested in it are read by
    // fromPrimitive, which has no resolver.
    if (resolver != nullptr && p != nullptr && Type(p->Type).Is(kRef)) {
      Outcome r = resolver->resolveValue(*p, ref);
      // Stops at the first ref that has to wait or fails. The elements read so far are dropped,
      // and the wait number is handed to the caller.
      if (r.wait != 0 || r.error) return {std::nullopt, r.wait, std::move(r.error)};
      if (r.value) out[i] = r.value->Value;
      continue;
    }
    RawDataPtr d = fromPrimitive(p, depth);
    // A null entry ends up here too, since fromPrimitive reports it as an error. toMap differs: it
    // reads a null entry as an empty value.
    if (d->Error) return {std::nullopt, 0, d->Error};
    out[i] = d->Value;
  }
  return {std::move(out), 0, std::nullopt};
}

MapResult toMap(const PrimitiveMap& m, int depth) {
  StringMap out;
  for (const auto& [k, p] : m) {
    if (!p) {
      out.emplace(k, HostValue());
      continue;
    }
    RawDataPtr d = fromPrimitive(p.get(), depth);
    if (d->Error) return {std::nullopt, d->Error};
    out.emplace(k, d->Value);
  }
  return {std::move(out), std::nullopt};
}

MapResult toRawDataMap(const PrimitiveMap& m, int depth) {
  StringMap out;
  for (const auto& [k, p] : m) {
    // Block entries are always values; an absent primitive reads as null.
    RawDataPtr d = p ? fromPrimitive(p.get(), depth) : SharedNull();
    if (d->Error) return {std::nullopt, d->Error};
    out.emplace(k, HostValue(d));
  }
  return {std::move(out), std::nullopt};
}

DictResult dictFromPrimitive(const llx::Primitive& p, int depth) {
  Type t(p.Type);
  switch (t.KindByte()) {
    case kNull:
      // A type that is not set must not pass for null, so it leaves the switch and ends in the
      // error below.
      if (!t.NotSet()) return {HostValue(), std::nullopt};
      break;
    case kBool:
      return {HostValue(bytes2bool(p.Value)), std::nullopt};
    case kInt:
      return {HostValue(bytes2int(p.Value)), std::nullopt};
    case kFloat:
      return {HostValue(bytes2float(p.Value)), std::nullopt};
    case kString:
      return {HostValue(p.Value), std::nullopt};
    case kArrayLike: {
      // Elements are read by the general converters, so the short list of kinds in this switch
      // limits the outermost primitive and not its children.
      ArrayResult r = toArray(nullptr, 0, p.Array, depth + 1);
      return {r.list ? HostValue(std::move(*r.list)) : HostValue(), std::move(r.error)};
    }
    case kMapLike: {
      MapResult r = toMap(p.Map, depth + 1);
      return {r.map ? HostValue(std::move(*r.map)) : HostValue(), std::move(r.error)};
    }
    default:
      break;
  }
  // Type codes are raw bytes that may not be printable, hence the hex form in the message.
  return {HostValue(), kyt::Error::New("unknown type to convert dict primitive back to raw data (" +
                                       EncodeHex(p.Type) + ")")};
}

}  // namespace

kyt::Result<PrimitivePtr> raw2primitive(const HostValue& v, const Type& t) {
  return toPrimitive(v, t, 0);
}

kyt::Result<PrimitivePtr> dict2primitive(const HostValue& v) { return dictToPrimitive(v, 0); }

llx::Result ResultOf(const RawData& d) { return resultOf(d, 0); }

llx::Result ResultOf(const RawResult& r) {
  // Without data the result has neither Data nor Error, just the code id.
  llx::Result res = r.Data ? ResultOf(*r.Data) : llx::Result();
  res.CodeId = r.CodeID;
  return res;
}

kyt::Result<llx::Result> CastResult(const RawData& d, const Type& t) {
  llx::Result res;
  if (d.Error) res.Error = d.Error->Message();
  // Comes before the bool case, so an absent value is not tested for truth: it gives a primitive
  // with the target type and no value, which for bool reads back as false.
  if (d.Value.IsNone()) {
    res.Data = typeOnly(t);
    return res;
  }
  // Bool is the one target reached by truth value. Other targets need a form that the converter of
  // t accepts: a double cast to int works, an int cast to string fails.
  if (t.Is(kBool)) {
    auto [truthy, ok] = IsTruthy(d);
    if (!ok) {
      return kyt::Fail(kyt::Errorf("cannot cast from {} to {}", d.Type.Label(), t.Label()));
    }
    res.Data = BoolPrimitive(truthy);
    return res;
  }
  KYT_ASSIGN_OR_RETURN(res.Data, raw2primitive(d.Value, t));
  return res;
}

llx::Result CastResult(const RawResult& r, const Type& t) {
  kyt::Result<llx::Result> cast =
      r.Data ? CastResult(*r.Data, t) : kyt::Result<llx::Result>(llx::Result());
  // A failed cast becomes a result of its own, with the error text beside a primitive that has
  // just the target type, so the code id still reaches the caller.
  if (!cast) {
    llx::Result res;
    res.Data = typeOnly(t);
    res.Error = cast.error().Message();
    res.CodeId = r.CodeID;
    return res;
  }
  cast->CodeId = r.CodeID;
  // The value sits inside the local cast, so a plain return of *cast would not move it.
  return std::move(*cast);
}

RawDataPtr RawDataOf(const llx::Primitive* p) { return fromPrimitive(p, 0); }

RawDataPtr RawDataOf(const llx::Result* r) {
  if (r == nullptr) return nullptr;
  RawDataPtr d;
  if (!r->Data) {
    d = NewData(Type(), HostValue());
  } else if (r->Data->Type.empty() || Type(r->Data->Type).Is(kNull)) {
    d = NewData(Nil, HostValue());
  } else {
    d = RawDataOf(r->Data.get());
  }
  // The result's error replaces one that reading the data may have put on d, while type and value
  // are kept.
  if (!r->Error.empty()) {
    // Always a new value: the shared constants never carry an error.
    return NewData(d->Type, d->Value, kyt::Error::New(r->Error));
  }
  return d;
}

std::optional<RawResult> RawResultV2(const llx::Result* r) {
  // Keeps a missing result apart from a result without data, which does give a RawResult, holding
  // an empty value.
  if (r == nullptr) return std::nullopt;
  return RawResult{RawDataOf(r), r->CodeId, 0};
}

ArrayResult primitive2array(ValueResolver* resolver, uint64_t ref,
                            std::span<const std::unique_ptr<llx::Primitive>> list) {
  // The one path that can hand toArray a resolver, so a non-zero wait can come out of here and not
  // from the lists read inside other values.
  return toArray(resolver, ref, list, 0);
}

MapResult primitive2mapV2(const PrimitiveMap& m) { return toMap(m, 0); }

MapResult primitive2rawdataMapV2(const PrimitiveMap& m) { return toRawDataMap(m, 0); }

DictResult primitive2dictV2(const llx::Primitive& p) { return dictFromPrimitive(p, 0); }

// Holds operator texts for membership tests; callers share one set, built on the first call.
const std::set<std::string>& comparableOperatorTable() {
  static const std::set<std::string> table = {"==", "!=", ">", "<", ">=", "<=", "&&", "||"};
  return table;
}

}  // namespace kyt::types
