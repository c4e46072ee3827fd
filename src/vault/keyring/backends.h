// The openers of each keyring kind.
#pragma once

#include <memory>

#include "vault/keyring/backend.h"

namespace kyt::vault::keyring {

Result<std::unique_ptr<Backend>> OpenSecretService(const Settings& s);
Result<std::unique_ptr<Backend>> OpenPass(const Settings& s);
Result<std::unique_ptr<Backend>> OpenKeyctl(const Settings& s);
Result<std::unique_ptr<Backend>> OpenFile(const Settings& s);

}  // namespace kyt::vault::keyring
