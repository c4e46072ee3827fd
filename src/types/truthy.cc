/*
 * Judges in-memory values as truthy or successful, reads score numbers, and rewrites block results
 * into maps keyed by labels. A step function looks at one value and returns either its answer or a
 * cursor over its members; judge drives the cursors on its own stack and joins the leaf answers
 * with a logical and. truthyStep and successStep differ in which kinds answer and in which block
 * entry decides. Dereference is separate: it recurses, builds new containers, and is therefore
 * bounded by kMaxValueDepth.
 */
#include "types/truthy.h"

#include <optional>
#include <vector>

#include "types/score.h"
#include "types/text.h"
#include "types/type_view.h"
#include "types/value_depth.h"

namespace kyt::types {
namespace {

// The second member is the ok flag, so the false in the first carries no meaning here.
constexpr std::pair<bool, bool> kNoAnswer = {false, false};

bool isBookkeeping(const std::string& key) { return key == "_" || key == "__t" || key == "__s"; }

// The returned reference points into the value's own RawData, so it is valid only while that value
// is alive. A null pointer is reported as a wrong form.
const RawData& nested(const HostValue& v) {
  const RawDataPtr& d = v.As<RawDataPtr>();
  if (!d) ThrowWrongForm(v, "RawData");
  return *d;
}

// The judgements walk containers with an explicit stack of cursors, so a value nested a million
// levels deep is judged in constant stack. A container's answer folds its members' answers, and
// a member that is a container folds its own, so the fold runs over all leaves at once.
struct Node {
  const HostValue* value;
  TypeView type;
};

// The members of one list or map, in order, each with the members' type.
struct Cursor {
  // One of the three container pointers is set by whoever builds the cursor; with none set, Next
  // reports the end at once.
  const List* list = nullptr;
  const StringMap* map = nullptr;
  const IntMap* intMap = nullptr;
  TypeView member{};
  size_t next = 0;

  bool Next(Node& out) {
    size_t i = next++;
    if (list != nullptr) {
      if (i >= list->size()) return false;
      out = {&(*list)[i], member};
      return true;
    }
    if (map != nullptr) {
      // The iterator can only be placed on the first call, because a cursor is built from the
      // container pointer alone. For maps the counter serves just to recognise that call.
      if (i == 0) mapAt = map->begin();
      if (mapAt == map->end()) return false;
      out = {&(mapAt++)->second, member};
      return true;
    }
    if (intMap != nullptr) {
      if (i == 0) intMapAt = intMap->begin();
      if (intMapAt == intMap->end()) return false;
      out = {&(intMapAt++)->second, member};
      return true;
    }
    return false;
  }

  StringMap::const_iterator mapAt{};
  IntMap::const_iterator intMapAt{};
};

// One value's judgement: its answer, or the members whose answers decide it.
struct Step {
  // Meaningful only while members is empty; judge looks at members first.
  std::pair<bool, bool> answer = kNoAnswer;
  std::optional<Cursor> members;
};

Step answer(bool a) { return {{a, true}, std::nullopt}; }
Step noAnswer() { return {}; }
Step membersOf(Cursor c) { return {kNoAnswer, c}; }

const TypeView kAnyView{Any};

// An any-typed value, alike for both judgements: a nested raw value is judged in its place, so
// `n` becomes it and true is returned; otherwise `out` is the answer (a bool's value, or none).
// An out answer rather than an optional Step: this runs once per leaf, and the copy showed.
bool unwrapAny(Node& n, std::pair<bool, bool>& out) {
  // This reference is bound to the value before n is redirected below, so reading d through it
  // stays valid after n changes.
  const HostValue& v = *n.value;
  if (const bool* b = v.If<bool>()) {
    out = {*b, true};
    return false;
  }
  if (!v.Is<RawDataPtr>()) {
    out = kNoAnswer;
    return false;
  }
  const RawData& d = nested(v);
  n = {&d.Value, TypeView(d.Type)};
  return true;
}

Step truthyStep(Node n) {
  for (;;) {
    const HostValue& v = *n.value;
    // A missing value is falsy, except under a resource type, where it is truthy. This has to come
    // before the switch, whose cases read the value in the form its type promises.
    if (v.IsNone()) return answer(n.type.size() > 0 && n.type.KindByte() == kResourceLike);
    switch (n.type.KindByte()) {
      case kAny: {
        std::pair<bool, bool> a;
        if (unwrapAny(n, a)) continue;
        return {a, std::nullopt};
      }
      case kNull:
        return answer(false);
      case kBool:
        return answer(v.As<bool>());
      case kInt:
        return answer(v.As<int64_t>() != 0);
      case kFloat:
        return answer(v.As<double>() != 0);
      case kString:
      case kRegex:
      case kVersion:
        // Only emptiness counts, so the texts "false" and "0" are truthy.
        return answer(!v.As<std::string>().empty());
      case kTime: {
        const TimePtr& p = v.As<TimePtr>();
        return answer(p && !p->IsZero());
      }
      case kBlock: {
        const StringMapPtr& m = v.As<StringMapPtr>();
        if (!m) return answer(true);
        // A usable "__t" entry decides for the whole block and the other entries are not looked
        // at. It replaces n, so the loop judges it with its own type, and if it carries an error
        // the block has no answer.
        if (auto it = m->find("__t");
            it != m->end() && it->second.Is<RawDataPtr>() && it->second.As<RawDataPtr>()) {
          const RawData& d = nested(it->second);
          if (d.Error) return noAnswer();
          n = {&d.Value, TypeView(d.Type)};
          continue;
        }
        // Without such an entry all entries count. They are walked as any-typed because a nested
        // RawData brings its own type.
        return membersOf({.map = m.get(), .member = kAnyView});
      }
      case kIP: {
        const IPPtr& ip = v.As<IPPtr>();
        return answer(ip && !ip->Address.empty());
      }
      case kArrayLike: {
        const ListPtr& l = v.As<ListPtr>();
        // An empty list must be settled here: handed on as members it would yield no leaves, and
        // truthiness without leaves is true. So [] is false, and so is [[]], through its inner
        // list.
        if (!l || l->empty()) return answer(false);
        return membersOf({.list = l.get(), .member = n.type.Skip(1)});
      }
      case kMapLike: {
        // A map code is the kind byte, one key byte and then the value type, so the key is at byte
        // 1 and the members' type starts at byte 2. An empty map, unlike an empty list, comes out
        // true.
        if (n.type.size() < 2) return noAnswer();
        TypeView member = n.type.Skip(2);
        if (n.type.Byte(1) == kString) {
          const StringMapPtr& m = v.As<StringMapPtr>();
          return m ? membersOf({.map = m.get(), .member = member}) : answer(true);
        }
        if (n.type.Byte(1) == kInt) {
          const IntMapPtr& m = v.As<IntMapPtr>();
          return m ? membersOf({.intMap = m.get(), .member = member}) : answer(true);
        }
        return noAnswer();
      }
      case kResourceLike:
        return answer(true);
      default:
        return noAnswer();
    }
  }
}

Step successStep(Node n) {
  for (;;) {
    const HostValue& v = *n.value;
    // Unlike truthiness, a missing value gives no answer and so does not turn the success of its
    // container to false.
    if (v.IsNone()) return noAnswer();
    switch (n.type.KindByte()) {
      case kAny: {
        std::pair<bool, bool> a;
        if (unwrapAny(n, a)) continue;
        return {a, std::nullopt};
      }
      case kBool:
        return answer(v.As<bool>());
      case kBlock: {
        const StringMapPtr& m = v.As<StringMapPtr>();
        if (!m) return noAnswer();
        // Success of a block rests on its "__s" entry alone; the other entries are never consulted
        // as a substitute.
        auto it = m->find("__s");
        if (it == m->end() || !it->second.Is<RawDataPtr>() || !it->second.As<RawDataPtr>()) {
          return noAnswer();
        }
        const RawData& d = nested(it->second);
        if (d.Error) return noAnswer();
        n = {&d.Value, TypeView(d.Type)};
        continue;
      }
      case kArrayLike: {
        const ListPtr& l = v.As<ListPtr>();
        if (!l) return noAnswer();
        return membersOf({.list = l.get(), .member = n.type.Skip(1)});
      }
      default:
        return noAnswer();
    }
  }
}

// The conjunction of every answering leaf under the value. Truthiness answers it even when no
// leaf answers; success only when one does.
template <Step (*StepOf)(Node)>
std::pair<bool, bool> judge(const HostValue& v, const Type& t, bool answerWithoutLeaves) {
  // A value that is not a container is answered directly, so answerWithoutLeaves applies only to
  // containers.
  Step top = StepOf({&v, TypeView(t)});
  if (!top.members) return top.answer;
  bool all = true, any = false;
  std::vector<Cursor> stack{*top.members};
  while (!stack.empty()) {
    Node n;
    // Next has already moved the cursor on, so when a nested container pushed above it is used up,
    // the walk resumes at the following member. Any reference to the stack's top would be invalid
    // after a push, hence the fresh back() each round.
    if (!stack.back().Next(n)) {
      stack.pop_back();
      continue;
    }
    Step s = StepOf(n);
    if (s.members) {
      stack.push_back(*s.members);
    } else if (s.answer.second) {
      any = true;
      // Members without an answer are left out of the fold. For success, an any-typed list of true
      // and 5 gives true, since only the bool answers; a list of just 5 gives no answer.
      all = all && s.answer.first;
    }
  }
  if (!any && !answerWithoutLeaves) return kNoAnswer;
  return {all, true};
}

}  // namespace

std::pair<bool, bool> IsTruthy(const RawData& d) {
  if (d.Error) return kNoAnswer;
  return isTruthy(d.Value, d.Type);
}

std::pair<bool, bool> isTruthy(const HostValue& v, const Type& t) {
  return judge<truthyStep>(v, t, true);
}

std::pair<bool, bool> IsSuccess(const RawData& d) {
  if (d.Error) return kNoAnswer;
  return isSuccess(d.Value, d.Type);
}

std::pair<bool, bool> isSuccess(const HostValue& v, const Type& t) {
  return judge<successStep>(v, t, false);
}

std::pair<int64_t, bool> ScoreOf(const RawData& d) {
  if (d.Error || !d.Type.Is(kScore)) return {0, false};
  const Bytes* b = d.Value.If<Bytes>();
  if (b == nullptr) return {0, false};
  auto n = scoreValue(b->data);
  if (!n) return {0, false};
  return {*n, true};
}

// The types:: prefix is needed: inside the member function the plain name would find the member
// itself and not the free function.
std::pair<bool, bool> RawData::IsTruthy() const { return types::IsTruthy(*this); }
std::pair<bool, bool> RawData::IsSuccess() const { return types::IsSuccess(*this); }
std::pair<int64_t, bool> RawData::Score() const { return ScoreOf(*this); }

std::string label(const std::string& checksum, const llx::CodeBundle* bundle) {
  if (bundle == nullptr) return "<unknown>";
  if (!bundle->HasLabels()) return checksum;
  const auto& labels = bundle->GetLabels().GetLabels();
  auto it = labels.find(checksum);
  // A checksum with no label and one with an empty label are treated alike.
  if (it == labels.end() || it->second.empty()) return "<unknown>";
  return it->second;
}

namespace {

// A dict's type says nothing about its content, so the form held at run time picks the new type.
// The value is passed on as it is and its members are not visited.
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

// Each level builds a new value, as the JSON forms write one: deeper than they write is refused.
kyt::Result<RawDataPtr> dereference(const RawDataPtr& d, const std::string& checksum,
                                    const llx::CodeBundle* bundle, int depth) {
  // Nothing to rewrite, so the same pointer is returned and no new value is made.
  if (d->Type.NotSet() || d->Value.IsNone()) return d;
  if (depth > kMaxValueDepth) return kyt::Fail(ErrValueTooDeep());
  const Type& t = d->Type;
  switch (t.KindByte()) {
    case kArrayLike: {
      Type child = t.Child();
      List out;
      if (const ListPtr& l = d->Value.As<ListPtr>()) {
        out.reserve(l->size());
        for (const auto& e : *l) {
          // The element is wrapped with the child type so that the recursion can choose its case
          // by kind; only the resulting value is kept. The first failure ends the whole rewrite.
          KYT_ASSIGN_OR_RETURN(RawDataPtr r,
                               dereference(NewData(child, e), checksum, bundle, depth + 1));
          out.push_back(r->Value);
        }
      }
      return NewData(Array(child), HostValue(std::move(out)));
    }
    case kMapLike: {
      // Only maps with string keys are rewritten; a bare map code or an int key is a failure, not
      // a panic.
      if (t.size() < 2 || static_cast<uint8_t>(t.Code()[1]) != kString) {
        return kyt::Fail("unable to dereference map, its type is not supported: " + t.Label() +
                         ", raw: " + DebugString(d->Value));
      }
      Type child = t.Child();
      StringMap out;
      if (const StringMapPtr& m = d->Value.As<StringMapPtr>()) {
        for (const auto& [k, e] : *m) {
          KYT_ASSIGN_OR_RETURN(RawDataPtr r,
                               dereference(NewData(child, e), checksum, bundle, depth + 1));
          out.emplace(k, r->Value);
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
          // The entry's key is its checksum, so it takes the place of the outer one for everything
          // below.
          KYT_ASSIGN_OR_RETURN(RawDataPtr r, dereference(entry, k, bundle, depth + 1));
          // Entries with equal labels collapse; the first in key order stays.
          out.emplace(label(k, bundle), r->Value);
        }
      }
      return NewData(Map(String, Any), HostValue(std::move(out)));
    }
    default:
      return d;
  }
}

}  // namespace

kyt::Result<RawDataPtr> Dereference(const RawDataPtr& d, const std::string& checksum,
                                    const llx::CodeBundle* bundle) {
  return dereference(d, checksum, bundle, 0);
}

}  // namespace kyt::types
