// Recorded data and shared resources, read through the host's callback.
#include <memory>

#include "plugin/args.h"
#include "plugin/interfaces.h"
#include "types/convert.h"

namespace kyt::plugin {

namespace {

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

kyt::Result<types::Args> Runtime::ResourceFromRecording(const std::string& name,
                                                        const std::string& id) {
  auto rec = Recording(*this, name, id, "");
  if (!rec) return kyt::Fail(rec.error());
  if (!*rec) return types::Args{};
  ResultArgs& fields = (*rec)->Fields;
  // Resource-valued fields are brought back one at a time, when asked for.
  for (auto it = fields.begin(); it != fields.end();) {
    const llx::Result* r = it->second.get();
    bool resourceValued = r && r->Data && types::Type(r->Data->Type).ContainsResource();
    it = resourceValued ? fields.erase(it) : std::next(it);
  }
  return ProtoArgsToRawDataArgs(fields);
}

kyt::Result<types::RawDataPtr> Runtime::FieldResourceFromRecording(const std::string& name,
                                                                   const std::string& id,
                                                                   const std::string& field) {
  auto rec = Recording(*this, name, id, field);
  if (!rec) return kyt::Fail(rec.error());
  if (!*rec) return types::RawDataPtr();
  auto it = (*rec)->Fields.find(field);
  if (it == (*rec)->Fields.end()) return types::RawDataPtr();
  types::RawDataPtr raw = types::RawDataOf(it->second.get());
  if (!raw) return raw;
  auto walked = initResourcesFromRecording(raw->Value, raw->Type);
  if (!walked) return kyt::Fail(walked.error());
  return types::NewData(raw->Type, std::move(*walked), raw->Error);
}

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
        auto v = initResourcesFromRecording(el, child);
        if (!v) return kyt::Fail(v.error());
        out.push_back(std::move(*v));
      }
      return types::HostValue(std::move(out));
    }
    case types::kMapLike: {
      const types::StringMapPtr* map = value.If<types::StringMapPtr>();
      if (!map || !*map) return value;
      types::Type child = type.Child();
      types::StringMap out;
      for (const auto& [k, el] : **map) {
        auto v = initResourcesFromRecording(el, child);
        if (!v) return kyt::Fail(v.error());
        out.emplace(k, std::move(*v));
      }
      return types::HostValue(std::move(out));
    }
    case types::kResourceLike: {
      const types::ResourcePtr* ref = value.If<types::ResourcePtr>();
      if (!ref || !*ref) return value;
      std::string name = (*ref)->KytName();
      auto args = ResourceFromRecording(name, (*ref)->KytID());
      if (!args) return kyt::Fail(args.error());
      if (!CreateResource) return kyt::Fail("no resource factory for " + name);
      auto res = CreateResource(*this, name, std::move(*args));
      if (!res) return kyt::Fail(res.error());
      return types::HostValue(types::ResourcePtr(std::move(*res)));
    }
    default:
      return value;
  }
}

kyt::Result<ResourcePtr> Runtime::CreateSharedResource(const std::string& name,
                                                       const types::Args& args) {
  auto prims = RawDataArgsToPrimitiveArgs(args);
  if (!prims) return kyt::Fail(prims.error());
  if (!Callback) return kyt::Fail("no callback for this connection");
  pb::DataReq req;
  req.Resource = name;
  req.Args = std::move(*prims);
  auto res = Callback->GetData(req);
  if (!res) return kyt::Fail(res.error());
  const pb::DataRes& reply = *res ? **res : pb::DataRes::default_instance();
  if (!reply.Error.empty()) return kyt::Fail(reply.Error);
  types::RawDataPtr raw = types::RawDataOf(reply.Data.get());
  if (raw && raw->Type.IsResource()) {
    if (const types::ResourcePtr* r = raw->Value.If<types::ResourcePtr>(); r && *r) {
      return ResourcePtr(std::make_shared<types::MockResource>((*r)->KytName(), (*r)->KytID()));
    }
  }
  return kyt::Fail("failed to create shared resource '" + name + "' (non-resource return)");
}

kyt::Result<types::RawDataPtr> Runtime::GetSharedData(const std::string& name,
                                                      const std::string& id,
                                                      const std::string& field) {
  if (!Callback) return kyt::Fail("no callback for this connection");
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  req.Field = field;
  auto res = Callback->GetData(req);
  if (!res) return kyt::Fail(res.error());
  const pb::DataRes& reply = *res ? **res : pb::DataRes::default_instance();
  if (!reply.Error.empty()) return kyt::Fail(reply.Error);
  return types::RawDataOf(reply.Data.get());
}

}  // namespace kyt::plugin
