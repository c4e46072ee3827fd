// The collectors of this provider as the binding layer calls them: every lazy field and init step
// of the Junos types, plus the asset's package URL.
#pragma once

#include <memory>

#include "junos/resources/bindings.h"

namespace kyt::junos::resources {

CollectorTable JunosCollectors();

// The collector of `purl` of `asset`: the package URL of the runtime's asset platform, or the
// empty text while the asset has no platform.
Result<types::HostValue> AssetPurl(FieldContext& ctx);

// The bindings over a table that CheckCollectorJoin accepts (it stops otherwise).
std::shared_ptr<const Bindings> CheckedBindings(CollectorTable table);

// The checked bindings with every collector of this provider, built once.
std::shared_ptr<const Bindings> JunosBindings();

}  // namespace kyt::junos::resources
