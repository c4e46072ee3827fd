/*
 * Answers the method calls on IP address values, compares addresses, and builds them for the
 * global ip() call. The getter handlers hand a small function to ipMethod, which settles null and
 * wrongly formed bound values first, so those functions see a present record. ipInRange and ipCall
 * resolve their arguments through the executor and convert them with any2ip, so both accept the
 * same host forms.
 */
#include "llx/scalar/builtin_ip.h"

#include "llx/executor.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace {

using types::RawIP;

// A method that reads no argument: a null address gives a null of the result type with the bound
// value's error.
template <auto Method>
Outcome ipMethod(const RawDataPtr& bound, const types::Type& result) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(result, {}, bound->Error));
  const types::IPPtr* ip = bound->Value.If<types::IPPtr>();
  // The value can have the IP form and still hold an empty pointer, so both are checked before the
  // double dereference.
  if (ip == nullptr || !*ip) return Outcome::Fail("incorrect internal data for IP type");
  return Outcome::Of(Method(**ip));
}

RawDataPtr version(const RawIP& ip) { return types::IntData(ip.Version); }
RawDataPtr subnet(const RawIP& ip) { return types::StringData(ip.Subnet()); }
RawDataPtr prefix(const RawIP& ip) { return types::StringData(ip.Prefix()); }
RawDataPtr prefixLength(const RawIP& ip) { return types::IntData(ip.PrefixLength); }
RawDataPtr suffix(const RawIP& ip) { return types::StringData(ip.Suffix()); }
RawDataPtr unspecified(const RawIP& ip) { return types::BoolData(ip.IsUnspecified()); }
RawDataPtr isPublic(const RawIP& ip) { return types::BoolData(ip.IsPublic()); }
RawDataPtr address(const RawIP& ip) { return types::StringData(ip.AddressText()); }
RawDataPtr cidr(const RawIP& ip) { return types::StringData(ip.CIDR()); }

}  // namespace

std::optional<RawIP> any2ip(const types::HostValue& v) {
  if (const int64_t* n = v.If<int64_t>()) return types::ParseIntIP(*n);
  if (const types::IPPtr* ip = v.If<types::IPPtr>()) {
    if (*ip) return **ip;
    // An empty pointer is treated like an unsupported form; callers report it as a wrong argument.
    return std::nullopt;
  }
  if (const std::string* s = v.If<std::string>()) return types::ParseIP(*s);
  return std::nullopt;
}

Outcome ipVersion(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<version>(bound, types::Int);
}
Outcome ipSubnet(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<subnet>(bound, types::String);
}
Outcome ipPrefix(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<prefix>(bound, types::String);
}
Outcome ipPrefixLength(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<prefixLength>(bound, types::Int);
}
Outcome ipSuffix(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<suffix>(bound, types::String);
}
Outcome ipUnspecified(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<unspecified>(bound, types::Bool);
}
Outcome ipIsPublic(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<isPublic>(bound, types::Bool);
}
Outcome ipAddress(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<address>(bound, types::String);
}
Outcome ipCIDR(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return ipMethod<cidr>(bound, types::String);
}

Outcome ipInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(types::Bool, {}, bound->Error));
  const types::IPPtr* self = bound->Value.If<types::IPPtr>();
  if (self == nullptr || !*self) return Outcome::Fail("incorrect internal data for IP type");
  // A chunk without a function has no argument list and counts as a call with none.
  size_t n = chunk.Function ? chunk.Function->Args.size() : 0;
  if (n == 0) return Outcome::Fail("called `inRange` with no arguments, expected one or two");
  std::vector<RawIP> bounds;
  bounds.reserve(n);
  // The arguments are all resolved and converted before any comparison, so a wait or an error on
  // the second bound ends the call even if the first already excludes the address. Arguments past
  // the second must convert too, though they are not compared.
  for (size_t i = 0; i < n; ++i) {
    wrap::Right arg = wrap::resolveArgument(e, chunk, i, ref);
    if (!arg.ok()) return arg.handOn;
    auto ip = any2ip(arg.value->Value);
    if (!ip) {
      return Outcome::Fail(
          "incorrect type for argument in `inRange` call (expected string, int, or IP)");
    }
    bounds.push_back(std::move(*ip));
  }
  const RawIP& x = **self;
  if (n == 1) return Outcome::Of(types::BoolData(x.InRange(bounds[0])));
  bool outside = bounds[0].Cmp(x) == 1 || x.Cmp(bounds[1]) == 1;
  return Outcome::Of(outside ? types::SharedFalse() : types::SharedTrue());
}

template <bool Equal>
RawDataPtr ipsEqual(const RawIP& l, const RawIP& r) {
  // For two different addresses under !=, Equal(r) is false and so is the template argument, so
  // the result is true.
  return types::BoolData(l.Equal(r) == Equal);
}
// The header only declares the template, so other sources link against these two instantiations;
// dropping one breaks their link.
template RawDataPtr ipsEqual<true>(const RawIP&, const RawIP&);
template RawDataPtr ipsEqual<false>(const RawIP&, const RawIP&);

Outcome ipCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  if (f.Args.empty() || !f.Args[0]) {
    return Outcome::Fail("called `ip` with no arguments, expected one");
  }
  const Primitive& arg = *f.Args[0];
  types::Type t(arg.Type);
  // This checks the type known before resolving. References and dicts pass because their real form
  // shows only in the resolved value, which any2ip judges below.
  if (!(t.Is(types::kRef) || t.Is(types::kInt) || t.Is(types::kString) || t.Is(types::kDict))) {
    return Outcome::Fail("called `ip` with incorrect argument type, expected string or int");
  }
  Outcome v = e.resolveValue(arg, ref);
  // A wait, an error or an outcome without a value goes back to the caller unchanged.
  if (v.Stops() || !v.value) return v;
  auto ip = any2ip(v.value->Value);
  // A dict-typed argument holding a float, or a null value, gets past the type check and fails
  // here.
  if (!ip) return Outcome::Fail("called `ip` with unsupported type (expected string, int or IP)");
  // A record without address bytes becomes null and not an IP value.
  if (ip->Address.empty()) return Outcome::Of(types::SharedNull());
  return Outcome::Of(types::IPData(*ip));
}

}  // namespace kyt::llx
