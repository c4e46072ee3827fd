#include "types/truthy.h"

#include "types/score.h"
#include "types/text.h"

namespace kyt::types {
namespace {

constexpr std::pair<bool, bool> kNoAnswer = {false, false};

bool isBookkeeping(const std::string& key) { return key == "_" || key == "__t" || key == "__s"; }

const RawData& nested(const HostValue& v) {
  const RawDataPtr& d = v.As<RawDataPtr>();
  if (!d) ThrowWrongForm(v, "RawData");
  return *d;
}

// Conjunction over the members that answer; no answering member gives true.
template <class Range, class Judge>
std::pair<bool, bool> conjunction(const Range& members, Judge judge) {
  bool all = true;
  for (const auto& m : members) {
    auto [answer, ok] = judge(m);
    if (ok) all = all && answer;
  }
  return {all, true};
}

std::pair<bool, bool> blockTruthy(const HostValue& v) {
  const StringMapPtr& m = v.As<StringMapPtr>();
  if (!m) return {true, true};
  if (auto it = m->find("__t");
      it != m->end() && it->second.Is<RawDataPtr>() && it->second.As<RawDataPtr>()) {
    return IsTruthy(nested(it->second));
  }
  return conjunction(*m, [](const auto& e) { return isTruthy(e.second, Any); });
}

}  // namespace

std::pair<bool, bool> IsTruthy(const RawData& d) {
  if (d.Error) return kNoAnswer;
  return isTruthy(d.Value, d.Type);
}

std::pair<bool, bool> isTruthy(const HostValue& v, const Type& t) {
  if (v.IsNone()) return {t.IsResource(), true};
  switch (t.KindByte()) {
    case kAny:
      if (const bool* b = v.If<bool>()) return {*b, true};
      if (v.Is<RawDataPtr>()) {
        const RawData& n = nested(v);
        return isTruthy(n.Value, n.Type);
      }
      return kNoAnswer;
    case kNull:
      return {false, true};
    case kBool:
      return {v.As<bool>(), true};
    case kInt:
      return {v.As<int64_t>() != 0, true};
    case kFloat:
      return {v.As<double>() != 0, true};
    case kString:
    case kRegex:
    case kVersion:
      return {!v.As<std::string>().empty(), true};
    case kTime: {
      const TimePtr& p = v.As<TimePtr>();
      return {p && !p->IsZero(), true};
    }
    case kBlock:
      return blockTruthy(v);
    case kIP: {
      const IPPtr& ip = v.As<IPPtr>();
      return {ip && !ip->Address.empty(), true};
    }
    case kArrayLike: {
      const ListPtr& l = v.As<ListPtr>();
      if (!l || l->empty()) return {false, true};
      Type child = t.Child();
      return conjunction(*l, [&](const HostValue& e) { return isTruthy(e, child); });
    }
    case kMapLike: {
      if (t.size() < 2) return kNoAnswer;
      uint8_t key = static_cast<uint8_t>(t.Code()[1]);
      Type child = t.Child();
      auto judge = [&](const auto& e) { return isTruthy(e.second, child); };
      if (key == kString) {
        const StringMapPtr& m = v.As<StringMapPtr>();
        return m ? conjunction(*m, judge) : std::pair<bool, bool>{true, true};
      }
      if (key == kInt) {
        const IntMapPtr& m = v.As<IntMapPtr>();
        return m ? conjunction(*m, judge) : std::pair<bool, bool>{true, true};
      }
      return kNoAnswer;
    }
    case kResourceLike:
      return {true, true};
    default:
      return kNoAnswer;
  }
}

std::pair<bool, bool> IsSuccess(const RawData& d) {
  if (d.Error) return kNoAnswer;
  return isSuccess(d.Value, d.Type);
}

std::pair<bool, bool> isSuccess(const HostValue& v, const Type& t) {
  if (v.IsNone()) return kNoAnswer;
  switch (t.KindByte()) {
    case kAny:
      if (const bool* b = v.If<bool>()) return {*b, true};
      if (v.Is<RawDataPtr>()) {
        const RawData& n = nested(v);
        return isSuccess(n.Value, n.Type);
      }
      return kNoAnswer;
    case kBool:
      return {v.As<bool>(), true};
    case kBlock: {
      const StringMapPtr& m = v.As<StringMapPtr>();
      if (!m) return kNoAnswer;
      auto it = m->find("__s");
      if (it == m->end() || !it->second.Is<RawDataPtr>() || !it->second.As<RawDataPtr>()) {
        return kNoAnswer;
      }
      return IsSuccess(nested(it->second));
    }
    case kArrayLike: {
      const ListPtr& l = v.As<ListPtr>();
      if (!l) return kNoAnswer;
      Type child = t.Child();
      bool any = false, all = true;
      for (const auto& e : *l) {
        auto [answer, ok] = isSuccess(e, child);
        if (!ok) continue;
        any = true;
        all = all && answer;
      }
      return any ? std::pair<bool, bool>{all, true} : kNoAnswer;
    }
    default:
      return kNoAnswer;
  }
}

std::pair<int64_t, bool> ScoreOf(const RawData& d) {
  if (d.Error || !d.Type.Is(kScore)) return {0, false};
  const Bytes* b = d.Value.If<Bytes>();
  if (b == nullptr) return {0, false};
  auto n = scoreValue(b->data);
  if (!n) return {0, false};
  return {*n, true};
}

std::pair<bool, bool> RawData::IsTruthy() const { return types::IsTruthy(*this); }
std::pair<bool, bool> RawData::IsSuccess() const { return types::IsSuccess(*this); }
std::pair<int64_t, bool> RawData::Score() const { return ScoreOf(*this); }

std::string label(const std::string& checksum, const llx::CodeBundle* bundle) {
  if (bundle == nullptr) return "<unknown>";
  if (!bundle->HasLabels()) return checksum;
  const auto& labels = bundle->GetLabels().GetLabels();
  auto it = labels.find(checksum);
  if (it == labels.end() || it->second.empty()) return "<unknown>";
  return it->second;
}

namespace {

RawDataPtr dereferenceDict(const RawDataPtr& d) {
  const HostValue& v = d->Value;
  if (v.Is<bool>()) return NewData(Bool, v);
  if (v.Is<int64_t>()) return NewData(Int, v);
  if (v.Is<double>()) return NewData(Float, v);
  if (v.Is<TimePtr>()) return NewData(Time, v);
  if (v.Is<std::string>()) return NewData(String, v);
  if (v.Is<StringMapPtr>()) return NewData(Map(String, Any), v);
  if (v.Is<ListPtr>()) return NewData(Array(Any), v);
  return NewData(Any, v);
}

}  // namespace

kyt::Result<RawDataPtr> Dereference(const RawDataPtr& d, const std::string& checksum,
                                    const llx::CodeBundle* bundle) {
  if (d->Type.NotSet() || d->Value.IsNone()) return d;
  const Type& t = d->Type;
  switch (t.KindByte()) {
    case kArrayLike: {
      Type child = t.Child();
      List out;
      if (const ListPtr& l = d->Value.As<ListPtr>()) {
        out.reserve(l->size());
        for (const auto& e : *l) {
          auto r = Dereference(NewData(child, e), checksum, bundle);
          if (!r) return r;
          out.push_back((*r)->Value);
        }
      }
      return NewData(Array(child), HostValue(std::move(out)));
    }
    case kMapLike: {
      if (t.size() < 2 || static_cast<uint8_t>(t.Code()[1]) != kString) {
        return kyt::Fail("unable to dereference map, its type is not supported: " + t.Label() +
                         ", raw: " + DebugString(d->Value));
      }
      Type child = t.Child();
      StringMap out;
      if (const StringMapPtr& m = d->Value.As<StringMapPtr>()) {
        for (const auto& [k, e] : *m) {
          auto r = Dereference(NewData(child, e), checksum, bundle);
          if (!r) return r;
          out.emplace(k, (*r)->Value);
        }
      }
      return NewData(Map(String, child), HostValue(std::move(out)));
    }
    case kDict:
      return dereferenceDict(d);
    case kBlock: {
      StringMap out;
      if (const StringMapPtr& m = d->Value.As<StringMapPtr>()) {
        for (const auto& [k, e] : *m) {
          if (isBookkeeping(k)) continue;
          const RawDataPtr& entry = e.As<RawDataPtr>();
          if (!entry) ThrowWrongForm(e, "RawData");
          auto r = Dereference(entry, k, bundle);
          if (!r) return r;
          // Entries with equal labels collapse; the first in key order stays.
          out.emplace(label(k, bundle), (*r)->Value);
        }
      }
      return NewData(Map(String, Any), HostValue(std::move(out)));
    }
    default:
      return d;
  }
}

}  // namespace kyt::types
