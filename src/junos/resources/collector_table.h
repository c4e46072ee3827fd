// The collectors of this provider as the binding layer calls them: every lazy field and init step
// of the Junos types, plus the asset's package URL.
#pragma once

#include "junos/resources/bindings.h"

namespace kyt::junos::resources {

CollectorTable JunosCollectors();

// The collector of `purl` of `asset`: the package URL of the connection's asset platform, or the
// empty text when the connection is not a Junos one or its asset has no platform.
Result<types::HostValue> AssetPurl(FieldContext& ctx);

}  // namespace kyt::junos::resources
