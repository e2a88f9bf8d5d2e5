// SPDX-License-Identifier: MIT
#include "records/recorded_prod_block.h"

#include <chrono>
#include <span>
#include <string_view>

#include "base/atomic_file.h"
#include "download/prod_block_store.h"

namespace korvel {

std::optional<std::filesystem::path> saveRecordedProdBlock(const RecordsTarget& target,
                                                           const std::string& serialNumber,
                                                           std::string& error) {
    const std::unique_ptr<RecordStore> store = openRecordStore(target, error);
    if (!store) return std::nullopt;
    const auto block = lastProdBlock(*store, serialNumber);
    if (!block) {
        error = store->lastError().empty() ? "no production block is recorded for serial number '" +
                                                 serialNumber + "' in " + describeTarget(target)
                                           : describeTarget(target) + ": " + store->lastError();
        return std::nullopt;
    }
    const std::filesystem::path path =
        prodBlockDirectory() / prodBlockFileName(*block, std::chrono::system_clock::now());
    std::error_code why;
    if (!writeFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(block->data()), block->size()),
            &why)) {
        error =
            "cannot save the recorded production block to " + path.string() + ": " + why.message();
        return std::nullopt;
    }
    return path;
}

}  // namespace korvel
