// SPDX-License-Identifier: MIT
#include "records/recorded_prod_block.h"

#include "download/prod_block_store.h"

namespace korvel {

// Copies a unit's last recorded production block from the record store into a block file and
// returns that file's path. Each step that fails fills error and ends the run of steps with
// nullopt.
std::optional<std::filesystem::path> saveRecordedProdBlock(const RecordsTarget& target,
                                                           const std::string& serialNumber,
                                                           std::string& error) {
    const std::unique_ptr<RecordStore> store = openRecordStore(target, error);
    if (!store) return std::nullopt;
    const auto block = lastProdBlock(*store, serialNumber);
    if (!block) {
        // lastProdBlock gives nullopt both for a failed store and for no usable block; an empty
        // lastError() tells the second case.
        error = store->lastError().empty() ? "no production block is recorded for serial number '" +
                                                 serialNumber + "' in " + describeTarget(target)
                                           : describeTarget(target) + ": " + store->lastError();
        return std::nullopt;
    }
    const std::filesystem::path path = newProdBlockPath(*block);
    std::error_code why;
    if (!storeProdBlock(path, *block, &why)) {
        error =
            "cannot save the recorded production block to " + path.string() + ": " + why.message();
        return std::nullopt;
    }
    return path;
}

}  // namespace korvel
