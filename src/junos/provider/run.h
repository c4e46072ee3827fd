// The provider process: its start-up checks, then the plug-in service until the host ends it.
#pragma once

#include "junos/resources/bindings.h"
#include "junos/resources/collector_table.h"

namespace kyt::junos::provider {

// Exit status when a start-up check fails (a fault of this build, so nothing is served), as for
// any panic at start.
inline constexpr int kStartCheckFailed = 2;

// Builds the Junos provider service over these collectors and serves it (plugin::Start gives the
// exit status). The start-up checks (the query library's tables, the resource schema, the join of
// collectors, lazy fields and init steps) run first; a failed one prints "panic: " and its message
// on standard error and ends the run with kStartCheckFailed.
int Run(int argc, const char* const* argv,
        resources::CollectorTable collectors = resources::JunosCollectors());

}  // namespace kyt::junos::provider
