// Start-up of a provider process: the console logger on standard error, the `log-level` option,
// then the plug-in process layer serving the provider as "provider" until the host shuts it down.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "plugin/protocol.h"

namespace kyt::plugin {

// The process's exit status: 0 after the host's shutdown or a help request, 1 for a missing
// cookie or a failed handshake, 2 for a bad option, 3 when the host's broker stream ended without
// a shutdown. Each way of leaving after the handshake is logged in one line.
// `warm_up`, when set, runs on a thread of its own once the host has the handshake: loading what
// the first calls need, so that they do not wait for it. After the host's shutdown, calls still
// running get up to `shutdown_grace` to finish; the process ends as soon as none is left.
inline constexpr std::chrono::milliseconds kShutdownGrace{1000};
int Start(int argc, const char* const* argv, std::shared_ptr<ProviderPlugin> impl,
          std::function<void()> warm_up = {},
          std::chrono::milliseconds shutdown_grace = kShutdownGrace);

}  // namespace kyt::plugin
