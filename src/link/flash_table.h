// SPDX-License-Identifier: MIT
// The supported flash devices: sector layout and names by flash identifier
// (manufacturer code in bits 16-31, device code in bits 0-15).
#pragma once

#include <cstdint>

namespace korvel {

// 35, 19 or 11; 0 for a device code outside the table.
uint8_t flashSectorCount(uint32_t flashId);
// 0 when the index is not below the sector count.
uint32_t flashSectorSize(uint32_t flashId, uint8_t index);
// The flash base plus the sizes of the sectors before index.
uint32_t flashSectorAddress(uint32_t flashId, uint8_t index);
// "AMD", "Fujitsu", "ST" or "Unknown".
const char* flashMakerName(uint32_t flashId);
// "16Mbit Bottom" ... "4Mbit Top", or "Unknown".
const char* flashTypeName(uint32_t flashId);

}  // namespace korvel
