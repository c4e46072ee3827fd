// Data read through the host's callback: the recorded fields of an instance, a recorded field with
// the resources it refers to made live, and the resources and fields of other providers. A null
// callback fails each with "no callback for this connection".
#pragma once

#include <string>

#include "plugin/protocol.h"
#include "plugin/resource_functions.h"
#include "plugin/resources.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::plugin {

// The recorded fields of one instance, without resource-valued ones; empty when the host has no
// record of it.
kyt::Result<types::Args> ResourceFromRecording(ProviderCallback* host, const std::string& name,
                                               const std::string& id);
// One recorded field, each resource it refers to (through lists and maps) made live from its own
// recording by `functions`' CreateResource; null when there is none. The first failure stops the
// walk.
kyt::Result<types::RawDataPtr> FieldResourceFromRecording(ProviderCallback* host,
                                                          ResourceFunctions& functions,
                                                          const std::string& name,
                                                          const std::string& id,
                                                          const std::string& field);
// A resource of another provider, made through the host: a reference by name and id.
kyt::Result<ResourcePtr> CreateSharedResource(ProviderCallback* host, const std::string& name,
                                              const types::Args& args);
// A field of another provider's resource, through the host.
kyt::Result<types::RawDataPtr> GetSharedData(ProviderCallback* host, const std::string& name,
                                             const std::string& id, const std::string& field);

}  // namespace kyt::plugin
