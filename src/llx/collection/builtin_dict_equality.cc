/*
 * Judges a dict equal or unequal to a scalar, a pattern, another dict or a typed list. The scalar
 * rules switch on the kind the dict holds and pass the unwrapped value to the matching scalar
 * comparison, with false for pairs that have no rule. Dict against dict unwraps the left side and
 * reuses those rules, and the string, regex and bool list rules run them per element through one
 * shared template. The emptiness tests at the end look at kind and size alone.
 */
#include "llx/collection/builtin_dict_equality.h"

#include "llx/dict_kind.h"

namespace kyt::llx {

// Numbers have no rule here, so a dict holding 1 is not equal to true.
bool opDictCmpBool(const HostValue& d, bool x) {
  switch (dictKindOf(d)) {
    case DictKind::kBool:
      return *d.If<bool>() == x;
    case DictKind::kText:
      return opStringCmpBool(*d.If<std::string>(), x);
    default:
      return false;
  }
}

bool opDictCmpInt(const HostValue& d, int64_t x) {
  // Integers are settled before the switch, which is why it has no integer case. Whatever width
  // dictWideInt accepts is compared as 64 bits.
  if (std::optional<int64_t> n = dictWideInt(d)) return *n == x;
  switch (dictKindOf(d)) {
    case DictKind::kFloat:
      return opIntCmpFloat(x, *d.If<double>());
    case DictKind::kText:
      return opStringCmpInt(*d.If<std::string>(), x);
    default:
      return false;
  }
}

bool opDictCmpFloat(const HostValue& d, double x) {
  switch (dictKindOf(d)) {
    case DictKind::kInt:
      return opIntCmpFloat(*d.If<int64_t>(), x);
    case DictKind::kFloat:
      return *d.If<double>() == x;
    case DictKind::kText:
      return opStringCmpFloat(*d.If<std::string>(), x);
    default:
      return false;
  }
}

// The scalar rules take the text first, so here X leads and the dict's value follows: a dict
// holding 5 against "5" becomes opStringCmpInt("5", 5).
bool opDictCmpString(const HostValue& d, const std::string& x) {
  switch (dictKindOf(d)) {
    case DictKind::kBool:
      return opStringCmpBool(x, *d.If<bool>());
    case DictKind::kInt:
      return opStringCmpInt(x, *d.If<int64_t>());
    case DictKind::kFloat:
      return opStringCmpFloat(x, *d.If<double>());
    case DictKind::kText:
      return *d.If<std::string>() == x;
    default:
      return false;
  }
}

// For kinds without a rule the pattern is not looked at, so a malformed one goes unreported there.
kyt::Result<bool> opDictCmpRegex(const HostValue& d, const std::string& pattern) {
  switch (dictKindOf(d)) {
    case DictKind::kInt:
      return opIntCmpRegex(*d.If<int64_t>(), pattern);
    case DictKind::kFloat:
      return opFloatCmpRegex(*d.If<double>(), pattern);
    case DictKind::kText:
      return opStringCmpRegex(*d.If<std::string>(), pattern);
    default:
      return false;
  }
}

// With 5 on the left and "5" on the right this calls opDictCmpInt(r, 5), whose text case answers.
// A null on the left falls to the default, so two null dicts are unequal here.
bool opDictCmpDict(const HostValue& l, const HostValue& r) {
  switch (dictKindOf(l)) {
    case DictKind::kBool:
      return opDictCmpBool(r, *l.If<bool>());
    case DictKind::kInt:
      return opDictCmpInt(r, *l.If<int64_t>());
    case DictKind::kFloat:
      return opDictCmpFloat(r, *l.If<double>());
    case DictKind::kText:
      return opDictCmpString(r, *l.If<std::string>());
    default:
      return false;
  }
}

namespace {

// The elements of a typed list argument; none for a null argument.
const types::List* listOf(const RawData* list) {
  // A null pointer keeps a null argument apart from an empty list: the first equals nothing, while
  // an empty D equals the second. The pointer borrows from the record.
  if (list == nullptr || list->Value.IsNone()) return nullptr;
  return &dictList(list->Value);
}

// A list D against the list element by element, or a text D against a list of one element; the
// element rule returns bool or kyt::Result<bool>. An element of the argument without the form of
// its kind equals nothing.
template <class Element, class Rule>
kyt::Result<bool> compareTyped(const RawData& d, const RawData* list, Rule rule) {
  const types::List* elements = listOf(list);
  if (elements == nullptr) return false;
  switch (dictKindOf(d.Value)) {
    case DictKind::kList: {
      const types::List& mine = dictList(d.Value);
      if (mine.size() != elements->size()) return false;
      for (size_t i = 0; i < mine.size(); ++i) {
        const Element* x = (*elements)[i].If<Element>();
        if (x == nullptr) return false;
        kyt::Result<bool> eq = rule(mine[i], *x);
        // The first mismatch or error ends the walk and is returned as it is. A bad pattern at
        // position 1 therefore stays hidden when position 0 already differs.
        if (!eq || !*eq) return eq;
      }
      return true;
    }
    case DictKind::kText: {
      if (elements->size() != 1) return false;
      const Element* x = (*elements)[0].If<Element>();
      if (x == nullptr) return false;
      return rule(d.Value, *x);
    }
    default:
      return false;
  }
}

// The string and bool rules return plain bools, so the Result that compareTyped wraps them in
// carries no error to lose.
bool orFalse(const kyt::Result<bool>& r) { return r && *r; }

// A text D against a list of one number: the number's text.
template <class N>
bool textAgainstOneNumber(const RawData& d, const RawData* list) {
  const types::List* elements = listOf(list);
  if (elements == nullptr || elements->size() != 1) return false;
  const std::string* text = d.Value.If<std::string>();
  const N* n = (*elements)[0].If<N>();
  if (text == nullptr || n == nullptr) return false;
  // Choosing by N at compile time keeps an int64_t out of the double rule, where values beyond
  // 2^53 would lose digits.
  if constexpr (std::is_same_v<N, int64_t>) {
    return opStringCmpInt(*text, *n);
  } else {
    return opStringCmpFloat(*text, *n);
  }
}

Outcome emptyTest(const RawDataPtr& bound, bool negate) {
  const HostValue& v = bound->Value;
  switch (dictKindOf(v)) {
    case DictKind::kNull:
      return Outcome::Of(negate ? types::SharedFalse() : types::SharedTrue());
    case DictKind::kText:
    case DictKind::kList:
    case DictKind::kMap:
      // Comparing with negate flips the verdict: size 0 gives true for "==" and false for "!=",
      // size 3 the reverse.
      return Outcome::Of(types::BoolData((dictSize(v) == 0) != negate));
    default:
      return Outcome::Of(negate ? types::SharedTrue() : types::SharedFalse());
  }
}

}  // namespace

bool opDictCmpStringarray(const RawData& d, const RawData* list) {
  return orFalse(compareTyped<std::string>(
      d, list, [](const HostValue& e, const std::string& x) { return opDictCmpString(e, x); }));
}

kyt::Result<bool> opDictCmpRegexarray(const RawData& d, const RawData* list) {
  return compareTyped<std::string>(
      d, list, [](const HostValue& e, const std::string& p) { return opDictCmpRegex(e, p); });
}

bool opDictCmpBoolarray(const RawData& d, const RawData* list) {
  return orFalse(
      compareTyped<bool>(d, list, [](const HostValue& e, bool x) { return opDictCmpBool(e, x); }));
}

bool opDictCmpIntarray(const RawData& d, const RawData* list) {
  return textAgainstOneNumber<int64_t>(d, list);
}

bool opDictCmpFloatarray(const RawData& d, const RawData* list) {
  return textAgainstOneNumber<double>(d, list);
}

Outcome dictCmpEmpty(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return emptyTest(bound, false);
}

Outcome dictNotEmpty(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return emptyTest(bound, true);
}

}  // namespace kyt::llx
