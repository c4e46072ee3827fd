// Start-up of the provider process: console logger, the `log-level` option, then the plug-in
// framework serving the implementation as "provider" until the host shuts it down.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/interfaces.h"

namespace kyt::junos::cmd {

// The process's exit status: 0 after the host's shutdown or a help request, 1 for a missing
// cookie, 2 for a bad option.
int Start(const std::vector<std::string>& args, std::shared_ptr<plugin::ProviderPlugin> impl);

}  // namespace kyt::junos::cmd
