// SPDX-License-Identifier: MIT
// The flash chips the simulated receiver can carry, as each chip lays itself
// out. kvsim keeps this table of its own rather than the tool's, so that a
// wrong layout on one side cannot agree with itself.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel::kvsim {

// The chip's sector sizes from its lowest address up; empty for a device
// code (bits 0-15 of the flash identifier) of no chip the receiver carries.
std::vector<uint32_t> chipSectorSizes(uint32_t flashId);

}  // namespace korvel::kvsim
