/*
 * Turns what the host's callback answers into values the provider can use, along two paths.
 * Recorded data comes through GetRecording: a whole instance is read without its resource-valued
 * fields, while a single field is read with its references rebuilt by a recursive walk, which
 * reads each referenced instance in turn. Data of other providers comes through GetData, where an
 * error text inside the reply becomes a failed result. Nothing is kept between calls, so asking
 * again goes to the host again.
 */
#include "plugin/recording.h"

#include <memory>

#include "plugin/args.h"
#include "types/convert.h"
#include "utils/strings.h"

namespace kyt::plugin {

namespace {

kyt::Error NoCallback() { return kyt::Error::New("no callback for this connection"); }

kyt::Result<std::unique_ptr<pb::ResourceData>> Recording(ProviderCallback* host,
                                                         const std::string& name,
                                                         const std::string& id,
                                                         const std::string& field) {
  // Checked before the request is built, so callers can pass their host on untested.
  if (!host) return kyt::Fail(NoCallback());
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  req.Field = field;
  return host->GetRecording(req);
}

// Replaces resource references inside a recorded value by live instances. Values whose form does
// not match their code are passed on unchanged.
kyt::Result<types::HostValue> LiveFromRecording(ProviderCallback* host,
                                                ResourceFunctions& functions,
                                                const types::HostValue& value,
                                                const types::Type& type) {
  // Recursion follows the declared type, not the value. A list of three references makes three
  // host reads and three CreateResource calls; if the second fails, the third is never tried and
  // the partial list is dropped.
  switch (type.KindByte()) {
    case types::kArrayLike: {
      const types::ListPtr* list = value.If<types::ListPtr>();
      if (!list || !*list) return value;
      // One child type serves every element.
      types::Type child = type.Child();
      types::List out;
      out.reserve((*list)->size());
      for (const types::HostValue& el : **list) {
        KYT_ASSIGN_OR_RETURN(types::HostValue v, LiveFromRecording(host, functions, el, child));
        out.push_back(std::move(v));
      }
      return types::HostValue(std::move(out));
    }
    case types::kMapLike: {
      const types::StringMapPtr* map = value.If<types::StringMapPtr>();
      if (!map || !*map) return value;
      types::Type child = type.Child();
      types::StringMap out;
      for (const auto& [k, el] : **map) {
        KYT_ASSIGN_OR_RETURN(types::HostValue v, LiveFromRecording(host, functions, el, child));
        out.emplace(k, std::move(v));
      }
      return types::HostValue(std::move(out));
    }
    case types::kResourceLike: {
      const types::ResourcePtr* ref = value.If<types::ResourcePtr>();
      if (!ref || !*ref) return value;
      std::string name = (*ref)->KytName();
      // This read leaves out resource-valued fields, so the walk ends even when recordings refer
      // to each other: if A refers to B and B back to A, B is created without its reference to A.
      KYT_ASSIGN_OR_RETURN(types::Args args, ResourceFromRecording(host, name, (*ref)->KytID()));
      KYT_ASSIGN_OR_RETURN(ResourcePtr res, functions.CreateResource(name, std::move(args)));
      return types::HostValue(types::ResourcePtr(std::move(res)));
    }
    default:
      return value;
  }
}

// The host's answer to a data request; its error text fails the call.
kyt::Result<types::RawDataPtr> Shared(ProviderCallback* host, const pb::DataReq& req) {
  if (!host) return kyt::Fail(NoCallback());
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::DataRes> res, host->GetData(req));
  // An absent reply is read as an empty message, so it isn't a failure in itself.
  const pb::DataRes& reply = res ? *res : pb::DataRes::default_instance();
  if (!reply.Error.empty()) return kyt::Fail(reply.Error);
  return types::RawDataOf(reply.Data.get());
}

}  // namespace

kyt::Result<types::Args> ResourceFromRecording(ProviderCallback* host, const std::string& name,
                                               const std::string& id) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::ResourceData> rec, Recording(host, name, id, ""));
  // A missing record is no error: the caller gets empty args.
  if (!rec) return types::Args{};
  ResultArgs& fields = rec->Fields;
  // Resource-valued fields are brought back one at a time, when asked for.
  for (auto it = fields.begin(); it != fields.end();) {
    const llx::Result* r = it->second.get();
    // ContainsResource looks at the whole type, not just its outer kind. Entries that are null or
    // carry no data stay in.
    bool resourceValued = r && r->Data && types::Type(r->Data->Type).ContainsResource();
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
    it = resourceValued ? fields.erase(it) : std::next(it);
  }
  return ProtoArgsToRawDataArgs(fields);
}

kyt::Result<types::RawDataPtr> FieldResourceFromRecording(ProviderCallback* host,
                                                          ResourceFunctions& functions,
                                                          const std::string& name,
                                                          const std::string& id,
                                                          const std::string& field) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::ResourceData> rec, Recording(host, name, id, field));
  if (!rec) return types::RawDataPtr();
  auto it = rec->Fields.find(field);
  if (it == rec->Fields.end()) return types::RawDataPtr();
  types::RawDataPtr raw = types::RawDataOf(it->second.get());
  if (!raw) return raw;
  KYT_ASSIGN_OR_RETURN(types::HostValue live,
                       LiveFromRecording(host, functions, raw->Value, raw->Type));
  // Only the value is replaced; the recorded type and error are carried over.
  return types::NewData(raw->Type, std::move(live), raw->Error);
}

kyt::Result<ResourcePtr> CreateSharedResource(ProviderCallback* host, const std::string& name,
                                              const types::Args& args) {
  // Conversion comes first, so unconvertible args fail before a null host is noticed.
  KYT_ASSIGN_OR_RETURN(PrimitiveArgs prims, RawDataArgsToPrimitiveArgs(args));
  pb::DataReq req;
  req.Resource = name;
  req.Args = std::move(prims);
  KYT_ASSIGN_OR_RETURN(types::RawDataPtr raw, Shared(host, req));
  if (raw && raw->Type.IsResource()) {
    if (const types::ResourcePtr* r = raw->Value.If<types::ResourcePtr>(); r && *r) {
      // The new object carries just the name and id, none of the other provider's fields.
      return ResourcePtr(std::make_shared<types::MockResource>((*r)->KytName(), (*r)->KytID()));
    }
  }
  // Reached by a null answer, a non-resource type and a null reference alike.
  return kyt::Fail("failed to create shared resource '" + kyt::ShownText(name) +
                   "' (non-resource return)");
}

kyt::Result<types::RawDataPtr> GetSharedData(ProviderCallback* host, const std::string& name,
                                             const std::string& id, const std::string& field) {
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  req.Field = field;
  return Shared(host, req);
}

}  // namespace kyt::plugin
