// SPDX-License-Identifier: MIT
// A receiver's production block from its records: when its flash has lost
// the block, the newest one recorded for its serial number is put back, as
// a block saved by an earlier download would be (--prod-block-file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "records/records_target.h"

namespace korvel {

// Finds the newest usable block recorded for the serial number and saves it
// beside the blocks that downloads save (prodBlockDirectory), for the run to
// carry over. Its path, or nullopt and one line saying why.
std::optional<std::filesystem::path> saveRecordedProdBlock(const RecordsTarget& target,
                                                           const std::string& serialNumber,
                                                           std::string& error);

}  // namespace korvel
