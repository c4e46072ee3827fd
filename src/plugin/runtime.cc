// Recorded data and shared resources, read through the host's callback.
#include <memory>

#include "plugin/args.h"
#include "plugin/runtime.h"
#include "types/convert.h"
#include "utils/strings.h"

namespace kyt::plugin {

namespace {

// One recording request to the host. ResourceFromRecording leaves the field empty and takes all
// the fields that come back; FieldResourceFromRecording names one. Both read a null answer as
// nothing recorded.
kyt::Result<std::unique_ptr<pb::ResourceData>> Recording(Runtime& rt, const std::string& name,
                                                         const std::string& id,
                                                         const std::string& field) {
  if (!rt.Callback) return kyt::Fail("no callback for this connection");
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  req.Field = field;
  return rt.Callback->GetRecording(req);
}

}  // namespace

// The arguments to build a resource anew. With nothing recorded they are empty and no error is
// given, so the caller still goes on to create the resource.
kyt::Result<types::Args> Runtime::ResourceFromRecording(const std::string& name,
                                                        const std::string& id) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::ResourceData> rec, Recording(*this, name, id, ""));
  if (!rec) return types::Args{};
  ResultArgs& fields = rec->Fields;
  // Resource-valued fields are brought back one at a time, when asked for.
  for (auto it = fields.begin(); it != fields.end();) {
    // A null result, or one without data, does not count as resource-valued and stays in. The
    // erase returns the next position, which is why the loop header has no step.
    const llx::Result* r = it->second.get();
    bool resourceValued = r && r->Data && types::Type(r->Data->Type).ContainsResource();
    it = resourceValued ? fields.erase(it) : std::next(it);
  }
  return ProtoArgsToRawDataArgs(fields);
}

// A null pointer without an error means that nothing is recorded for the field. An error means
// that the request failed or that a resource inside the value could not be rebuilt.
kyt::Result<types::RawDataPtr> Runtime::FieldResourceFromRecording(const std::string& name,
                                                                   const std::string& id,
                                                                   const std::string& field) {
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::ResourceData> rec, Recording(*this, name, id, field));
  if (!rec) return types::RawDataPtr();
  auto it = rec->Fields.find(field);
  if (it == rec->Fields.end()) return types::RawDataPtr();
  types::RawDataPtr raw = types::RawDataOf(it->second.get());
  if (!raw) return raw;
  KYT_ASSIGN_OR_RETURN(types::HostValue walked, initResourcesFromRecording(raw->Value, raw->Type));
  // An error recorded beside the value travels on with the rebuilt one.
  return types::NewData(raw->Type, std::move(walked), raw->Error);
}

// Walks a value along its type and puts a newly created resource in place of each recorded
// reference, building new lists and maps on the way. A list of two resources costs two recording
// requests and two CreateResource calls. The first failure ends the whole walk.
kyt::Result<types::HostValue> Runtime::initResourcesFromRecording(const types::HostValue& value,
                                                                  const types::Type& type) {
  // Values whose form does not match their code are passed on unchanged.
  switch (type.KindByte()) {
    case types::kArrayLike: {
      const types::ListPtr* list = value.If<types::ListPtr>();
      if (!list || !*list) return value;
      types::Type child = type.Child();
      types::List out;
      out.reserve((*list)->size());
      for (const types::HostValue& el : **list) {
        KYT_ASSIGN_OR_RETURN(types::HostValue v, initResourcesFromRecording(el, child));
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
        KYT_ASSIGN_OR_RETURN(types::HostValue v, initResourcesFromRecording(el, child));
        out.emplace(k, std::move(v));
      }
      return types::HostValue(std::move(out));
    }
    case types::kResourceLike: {
      const types::ResourcePtr* ref = value.If<types::ResourcePtr>();
      if (!ref || !*ref) return value;
      std::string name = (*ref)->KytName();
      // These arguments hold no resource-valued fields, so the walk does not go on into the
      // resource's own references. Two records that point at each other therefore cannot make it
      // loop.
      KYT_ASSIGN_OR_RETURN(types::Args args, ResourceFromRecording(name, (*ref)->KytID()));
      if (!CreateResource) return kyt::Fail("no resource factory for " + kyt::ShownText(name));
      KYT_ASSIGN_OR_RETURN(ResourcePtr res, CreateResource(*this, name, std::move(args)));
      return types::HostValue(types::ResourcePtr(std::move(res)));
    }
    default:
      return value;
  }
}

// Sends a request without an id, and builds a MockResource from the name and id in the host's
// answer, not from those asked for.
kyt::Result<ResourcePtr> Runtime::CreateSharedResource(const std::string& name,
                                                       const types::Args& args) {
  KYT_ASSIGN_OR_RETURN(PrimitiveArgs prims, RawDataArgsToPrimitiveArgs(args));
  if (!Callback) return kyt::Fail("no callback for this connection");
  pb::DataReq req;
  req.Resource = name;
  req.Args = std::move(prims);
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::DataRes> res, Callback->GetData(req));
  // An absent reply reads as an empty message: it carries no error, so the call ends in the
  // non-resource failure below.
  const pb::DataRes& reply = res ? *res : pb::DataRes::default_instance();
  if (!reply.Error.empty()) return kyt::Fail(reply.Error);
  types::RawDataPtr raw = types::RawDataOf(reply.Data.get());
  if (raw && raw->Type.IsResource()) {
    if (const types::ResourcePtr* r = raw->Value.If<types::ResourcePtr>(); r && *r) {
      return ResourcePtr(std::make_shared<types::MockResource>((*r)->KytName(), (*r)->KytID()));
    }
  }
  return kyt::Fail("failed to create shared resource '" + kyt::ShownText(name) +
                   "' (non-resource return)");
}

// Asks for one field of a resource by name and id. An error text in the reply becomes a failed
// call here, so callers have one place to look for it.
kyt::Result<types::RawDataPtr> Runtime::GetSharedData(const std::string& name,
                                                      const std::string& id,
                                                      const std::string& field) {
  if (!Callback) return kyt::Fail("no callback for this connection");
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  req.Field = field;
  KYT_ASSIGN_OR_RETURN(std::unique_ptr<pb::DataRes> res, Callback->GetData(req));
  const pb::DataRes& reply = res ? *res : pb::DataRes::default_instance();
  if (!reply.Error.empty()) return kyt::Fail(reply.Error);
  return types::RawDataOf(reply.Data.get());
}

}  // namespace kyt::plugin
