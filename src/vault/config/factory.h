// Builds the secret store that a configuration names. Nothing is contacted here: the back end
// reaches its store when it is used.
#pragma once

#include <memory>

#include "vault/vault.h"

namespace kyt::vault::config {

Result<std::unique_ptr<Vault>> New(const v1::VaultConfiguration* configuration);

}  // namespace kyt::vault::config
