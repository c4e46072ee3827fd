// The resource schema of one or more providers: merging another provider's schema in, and finding
// resources and fields, also through embedded resources.
//
// Concurrency. The look-ups (Lookup, LookupField, FindField, AllResources, AllDependencies and
// HasEmptyInit) only read and may run together on any number of threads. Add changes the
// receiving schema and field records that it shares with every schema it took records from or
// gave records to; it must run alone: no look-up or other Add on any of those schemas meanwhile.
// A schema that is built and then only read (published) needs no lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resources/resources.kyt.h"

namespace kyt::resources {

namespace rs = ::korvat::resources;

using ResourceTable = std::map<std::string, std::shared_ptr<rs::ResourceInfo>>;
using DependencyTable = std::map<std::string, std::shared_ptr<rs::ProviderInfo>>;
// Field names from the resource searched to the field found.
using FieldPath = std::vector<std::string>;

struct FoundField {
  FieldPath path;
  // The record of each path element, in the same order.
  std::vector<std::shared_ptr<const rs::Field>> fields;
  bool found = false;
};

struct ResourceField {
  std::shared_ptr<const rs::ResourceInfo> resource;
  std::shared_ptr<const rs::Field> field;
};

// How the rest of the system sees a schema.
class ResourcesSchema {
 public:
  virtual ~ResourcesSchema() = default;
  // The live tables, not copies: later merges show through them.
  virtual const DependencyTable& AllDependencies() const = 0;
  virtual const ResourceTable& AllResources() const = 0;
  // `field` in the resource's own table, else depth-first through its embedded fields.
  virtual FoundField FindField(const rs::ResourceInfo* resource, std::string_view field) const = 0;
  // The record under `name`, or null.
  virtual std::shared_ptr<const rs::ResourceInfo> Lookup(std::string_view name) const = 0;
  // The resource under `resource` (or, when it has no field table, the first of its conflicting
  // records that has the field) and its field record; nulls for what is not there.
  virtual ResourceField LookupField(std::string_view resource, std::string_view field) const = 0;
};

class Schema final : public ResourcesSchema {
 public:
  Schema();
  explicit Schema(rs::Schema record);

  // Merges `other` in (null: nothing) and returns this schema. Records taken from `other` are
  // shared, not copied: its field and init records, and its conflicting resource records, which
  // join the `others` of the record they conflict with.
  Schema& Add(const ResourcesSchema* other);

  const DependencyTable& AllDependencies() const override;
  const ResourceTable& AllResources() const override;
  FoundField FindField(const rs::ResourceInfo* resource, std::string_view field) const override;
  std::shared_ptr<const rs::ResourceInfo> Lookup(std::string_view name) const override;
  ResourceField LookupField(std::string_view resource, std::string_view field) const override;

  const rs::Schema& Record() const { return record_; }

 private:
  rs::Schema record_;
};

// True when the resource can be made without arguments: no required init argument and no
// mandatory field.
bool HasEmptyInit(const rs::ResourceInfo& resource);

// A value that is not computed yet, as opposed to a failure; tested for by its kind.
class NotReadyError : public ErrorNode {
 public:
  std::string Message() const override { return "not ready"; }
};

}  // namespace kyt::resources
