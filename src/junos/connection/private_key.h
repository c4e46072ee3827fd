// SSH private keys given as bytes (OpenSSH or PEM format), parsed without a pass phrase.
#pragma once

#include <memory>
#include <string_view>

#include "utils/error.h"

struct ssh_key_struct;

namespace kyt::junos {

using SshKey = std::shared_ptr<ssh_key_struct>;

// The key, or what is wrong with the bytes: no key at all, a key that needs a pass phrase, or
// the part of a clear key that is damaged.
Result<SshKey> ParsePrivateKey(std::string_view bytes);

}  // namespace kyt::junos
