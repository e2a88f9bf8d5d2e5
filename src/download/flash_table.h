// The supported flash devices: sector layout and names by flash identifier
// (manufacturer code in bits 16-31, device code in bits 0-15).
#pragma once

#include <cstdint>

namespace korvel {

uint8_t flashSectorCount(uint32_t flashId);
uint32_t flashSectorSize(uint32_t flashId, uint8_t index);
uint32_t flashSectorAddress(uint32_t flashId, uint8_t index);
const char* flashMakerName(uint32_t flashId);
const char* flashTypeName(uint32_t flashId);

}  // namespace korvel
