/*
 * Merges provider schemas into one set of tables and answers look-ups on it. Add gives a name it
 * does not hold yet a record of its own, sets a second base record from another provider aside in
 * the first one's Others, and merges the remaining cases field by field. LookupField turns to
 * those Others only when the main record has no field table, while FindField walks on through
 * embedded fields. Field records stay shared between the schemas that passed them on, so a merge
 * here can show in another schema.
 */
#include "resources/schema.h"

#include <unordered_set>
#include <utility>

#include "types/type.h"
#include "utils/panic.h"

namespace kyt::resources {
namespace {

// True when `target` is `from` or among the records its `others` lead to. Appending `from` to
// target's others would then close a loop that no writer or reader of the records could end.
template <class T>
bool reaches(const T* from, const T* target) {
  std::vector<const T*> todo = {from};
  std::unordered_set<const T*> seen;
  while (!todo.empty()) {
    const T* r = todo.back();
    todo.pop_back();
    // Others may lead to one record by several ways; it is visited once, which also ends the walk
    // should a loop exist already.
    if (r == nullptr || !seen.insert(r).second) continue;
    if (r == target) return true;
    for (const auto& o : r->Others) todo.push_back(o.get());
  }
  return false;
}

template <class T>
void appendOther(T& to, const std::shared_ptr<T>& record) {
  // Also true when `record` is `to` itself, as when a schema is added to itself. A loop of
  // shared_ptr would never be freed either.
  if (reaches<T>(record.get(), &to)) return;
  to.Others.push_back(record);
}

// Gives the receiving schema its own scalars and field table, so that later merges leave those of
// `v` alone. The Init and field records behind the pointers are shared.
std::shared_ptr<rs::ResourceInfo> newRecordFrom(const rs::ResourceInfo& v) {
  auto r = std::make_shared<rs::ResourceInfo>();
  r->Id = v.Id;
  r->Name = v.Name;
  r->Init = v.Init;
  r->ListType = v.ListType;
  r->Title = v.Title;
  r->Desc = v.Desc;
  r->Private = v.Private;
  r->IsExtension = v.IsExtension;
  r->Defaults = v.Defaults;
  r->Context = v.Context;
  r->Provider = v.Provider;
  r->Maturity = v.Maturity;
  r->Fields.MarkPresent();
  for (const auto& [name, field] : v.Fields) r->Fields.emplace(name, field);
  return r;
}

// Add comes here only when at least one side is an extension or both name the same provider.
void mergeInto(rs::ResourceInfo& e, const rs::ResourceInfo& v) {
  // Only an extension arriving at a base record leaves these three as they are. A base record
  // arriving at an extension takes over and makes the result a base record; between two of a kind
  // the later one wins.
  if (!v.IsExtension || e.IsExtension) {
    e.IsExtension = v.IsExtension;
    e.Provider = v.Provider;
    e.Init = v.Init;
  }
  // An empty text in the later record does not erase what an earlier one gave.
  auto take = [](std::string& to, const std::string& from) {
    if (!from.empty()) to = from;
  };
  take(e.Title, v.Title);
  take(e.Name, v.Name);
  take(e.Desc, v.Desc);
  take(e.Defaults, v.Defaults);
  take(e.Context, v.Context);
  take(e.Maturity, v.Maturity);
  // One public record is enough to make the merged one public.
  e.Private = e.Private && v.Private;

  e.Fields.MarkPresent();
  // A copy of the incoming table: `v` may be `e` itself.
  const std::vector<std::pair<std::string, std::shared_ptr<rs::Field>>> incoming(v.Fields.begin(),
                                                                                 v.Fields.end());
  for (const auto& [name, x] : incoming) {
    if (x == nullptr) continue;  // an entry read without a value adds nothing
    // A field from another provider keeps its place and gets `x` in its Others: with "name" held
    // from A, B's "name" is found only behind A's. From the same provider, or over a null entry,
    // `x` replaces what is there.
    auto it = e.Fields.find(name);
    if (it != e.Fields.end() && it->second != nullptr && it->second->Provider != x->Provider)
      appendOther(*it->second, x);
    else
      e.Fields.insert_or_assign(name, x);
  }
}

}  // namespace

Schema::Schema() = default;
Schema::Schema(rs::Schema record) : record_(std::move(record)) {}

Schema& Schema::Add(const ResourcesSchema* other) {
  if (other == nullptr) return *this;
  // Copies of the incoming tables: `other` may be this schema.
  const std::vector<std::pair<std::string, std::shared_ptr<rs::ResourceInfo>>> resources(
      other->AllResources().begin(), other->AllResources().end());
  const std::vector<std::pair<std::string, std::shared_ptr<rs::ProviderInfo>>> dependencies(
      other->AllDependencies().begin(), other->AllDependencies().end());

  for (const auto& [name, v] : resources) {
    if (v == nullptr) continue;
    // Makes a null entry for a new name, which is filled just below; the reference stays valid
    // because map nodes do not move.
    auto& e = record_.Resources[name];
    if (e == nullptr) {
      e = newRecordFrom(*v);
      continue;
    }
    // Two base records of different providers are not mixed: the first keeps the name. This must
    // come before mergeInto, which would overwrite its provider and init.
    if (!v->IsExtension && !e->IsExtension && v->Provider != e->Provider) {
      appendOther(*e, v);
      continue;
    }
    mergeInto(*e, *v);
  }

  for (const auto& [key, p] : dependencies) {
    if (p == nullptr) continue;
    auto& d = record_.Dependencies[key];
    // The first record's id stays; a later one can only change the name.
    if (d != nullptr) {
      if (!p->Name.empty()) d->Name = p->Name;
      continue;
    }
    d = std::make_shared<rs::ProviderInfo>();
    d->Id = p->Id;
    d->Name = p->Name;
  }
  return *this;
}

const DependencyTable& Schema::AllDependencies() const { return record_.Dependencies; }
const ResourceTable& Schema::AllResources() const { return record_.Resources; }

std::shared_ptr<const rs::ResourceInfo> Schema::Lookup(std::string_view name) const {
  auto it = record_.Resources.find(std::string(name));
  return it == record_.Resources.end() ? nullptr : it->second;
}

ResourceField Schema::LookupField(std::string_view resource, std::string_view field) const {
  std::shared_ptr<const rs::ResourceInfo> r = Lookup(resource);
  if (r == nullptr) return {};
  const std::string key(field);
  auto holds = [&key](const rs::ResourceInfo& info) {
    auto it = info.Fields.find(key);
    return it != info.Fields.end() && it->second != nullptr;
  };
  // When none of the Others has the field either, `r` is still the main record, answered with a
  // null field.
  if (!r->Fields.Present()) {
    for (const auto& o : r->Others) {
      if (o != nullptr && holds(*o)) {
        r = o;
        break;
      }
    }
  }
  auto it = r->Fields.find(key);
  return {r, it == r->Fields.end() ? nullptr : it->second};
}

FoundField Schema::FindField(const rs::ResourceInfo* resource, std::string_view name) const {
  FoundField out;
  if (resource == nullptr) return out;
  const std::string field(name);
  // Completes the path on a hit and adds nothing on a miss, so the caller pushes the embedded
  // field first.
  auto own = [&](const rs::ResourceInfo& r) {
    auto it = r.Fields.find(field);
    if (it == r.Fields.end()) return false;
    out.path.push_back(field);
    out.fields.push_back(it->second);
    return out.found = true;
  };
  if (own(*resource)) return out;

  // Depth-first with a stack of its own (schemas come from outside and may be deep): each
  // resource's own table first, then its embedded fields in table order, each searched through
  // before the next. A resource is entered once per search, so embedding cycles end.
  struct Frame {
    const rs::ResourceInfo* resource;
    decltype(rs::ResourceInfo::Fields)::const_iterator next;
  };
  std::unordered_set<const rs::ResourceInfo*> entered = {resource};
  std::vector<Frame> frames = {{resource, resource->Fields.cbegin()}};
  while (!frames.empty()) {
    // Not to be used after the push_back at the loop's end, which may move the frames.
    Frame& top = frames.back();
    if (top.next == top.resource->Fields.cend()) {
      frames.pop_back();
      // The root frame has no path element, so the path is one shorter than the stack. If A embeds
      // B as "b" and B has "c", the path is {"b"} while B is searched and {"b", "c"} when found.
      if (!frames.empty()) {
        out.path.pop_back();
        out.fields.pop_back();
      }
      continue;
    }
    // Advanced before going down, so that the search resumes at the next field once the embedded
    // resource is done.
    const std::shared_ptr<rs::Field>& x = (top.next++)->second;
    if (x == nullptr || !x->IsEmbedded) continue;
    types::Type type(x->Type);
    if (!type.IsResource()) throw Panic("cannot determine type name of " + type.Label());
    auto it = record_.Resources.find(type.ResourceName());
    if (it == record_.Resources.end() || it->second == nullptr) continue;
    const rs::ResourceInfo* next = it->second.get();
    if (!entered.insert(next).second) continue;
    out.path.push_back(x->Name);
    out.fields.push_back(x);
    if (own(*next)) return out;
    frames.push_back({next, next->Fields.cbegin()});
  }
  out.path.clear();
  out.fields.clear();
  return out;
}

// Null arguments and fields do not count as required, and a resource without an init record is
// judged by its fields alone.
bool HasEmptyInit(const rs::ResourceInfo& resource) {
  if (resource.Init != nullptr) {
    for (const auto& arg : resource.Init->Args)
      if (arg != nullptr && !arg->Optional) return false;
  }
  for (const auto& [_, f] : resource.Fields)
    if (f != nullptr && f->IsMandatory) return false;
  return true;
}

}  // namespace kyt::resources
