// SPDX-License-Identifier: MIT
#include "records/record_store.h"

#include <algorithm>

namespace korvel {

// Searches a unit's history from its newest record back for a usable production block and returns
// a copy.
std::optional<std::array<uint8_t, kProdBlockSize>> lastProdBlock(RecordStore& store,
                                                                 const std::string& serialNumber) {
    if (serialNumber.empty()) return std::nullopt;
    // No limit, because the newest records may lack a usable block while a much older one has it.
    const auto records = store.history({.serialNumber = serialNumber, .limit = 0});
    if (!records) return std::nullopt;
    const auto newest = std::find_if(records->rbegin(), records->rend(), [](const UnitRecord& r) {
        return isUsableProdBlock(r.prodBlock);
    });
    if (newest == records->rend()) return std::nullopt;
    std::array<uint8_t, kProdBlockSize> block{};
    std::copy(newest->prodBlock.begin(), newest->prodBlock.end(), block.begin());
    return block;
}

}  // namespace korvel
