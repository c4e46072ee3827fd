/*
 * Reads a dict's host value at the moment of the call. dictKindOf picks the kind, and dictSize and
 * truthyDict switch on it before they touch the value, so the unchecked dereferences behind each
 * case hold.
 */
#include "llx/dict_kind.h"

namespace kyt::llx {

using types::HostValue;

DictKind dictKindOf(const HostValue& v) {
  if (v.IsNone()) return DictKind::kNull;
  if (v.Is<bool>()) return DictKind::kBool;
  if (v.Is<int64_t>()) return DictKind::kInt;
  if (v.Is<double>()) return DictKind::kFloat;
  if (v.Is<std::string>()) return DictKind::kText;
  if (v.Is<types::ListPtr>()) return DictKind::kList;
  if (v.Is<types::StringMapPtr>()) return DictKind::kMap;
  return DictKind::kOther;
}

std::optional<int64_t> dictWideInt(const HostValue& v) {
  if (const int64_t* n = v.If<int64_t>()) return *n;
  // A 32-bit 7 comes back as int64_t 7 here, while dictKindOf files the same value under kOther.
  if (const types::ChunkRef* narrow = v.If<types::ChunkRef>()) return narrow->chunk;
  return std::nullopt;
}

const types::List& dictList(const HostValue& v) {
  // One shared empty list serves every absent reference, so callers get a reference that is never
  // null. Otherwise it points into the list behind v and lasts only as long as that list.
  static const types::List kNone;
  const types::ListPtr* l = v.If<types::ListPtr>();
  return l != nullptr && *l ? **l : kNone;
}

const types::StringMap& dictMap(const HostValue& v) {
  static const types::StringMap kNone;
  const types::StringMapPtr* m = v.If<types::StringMapPtr>();
  return m != nullptr && *m ? **m : kNone;
}

size_t dictSize(const HostValue& v) {
  switch (dictKindOf(v)) {
    case DictKind::kText:
      return v.If<std::string>()->size();
    case DictKind::kList:
      return dictList(v).size();
    case DictKind::kMap:
      return dictMap(v).size();
    default:
      return 0;
  }
}

bool truthyDict(const HostValue& v) {
  switch (dictKindOf(v)) {
    case DictKind::kBool:
      return *v.If<bool>();
    case DictKind::kInt:
      return *v.If<int64_t>() != 0;
    case DictKind::kFloat:
      return *v.If<double>() != 0;
    case DictKind::kText:
    case DictKind::kList:
    case DictKind::kMap:
      return dictSize(v) > 0;
    default:
      return false;
  }
}

}  // namespace kyt::llx
