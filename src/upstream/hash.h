// Helpers on the upstream link records.
#pragma once

#include <cstdint>

#include "upstream/upstream.kyt.h"

namespace kyt::upstream {

// A structural hash of the settings' credentials alone: the same in every process for the same
// seven credential fields, whatever the other settings and kept unknown bytes.
uint64_t Hash(const ::korvat::kyt::upstream::v1::UpstreamConfig& cfg);

}  // namespace kyt::upstream
