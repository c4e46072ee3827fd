// One simulated device session: SSH login, the netconf subsystem, hello, requests.
#pragma once

#include <libssh/libssh.h>

#include "replies.h"

namespace devsim {

// Serves one accepted session until the client leaves; frees the session.
void ServeSession(ssh_session session, const Settings& settings, const ReplyStore& store);

}  // namespace devsim
