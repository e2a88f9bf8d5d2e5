// SPDX-License-Identifier: MIT
// Where unit records are kept: the local SQLite file or a PostgreSQL server.
// A store never throws; a failure is a result and one line of text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "records/unit_record.h"

namespace korvel {

enum class AppendResult {
    Stored,  // where it belongs
    Kept,    // in the local file, to be sent to the server on a later run
    Failed,  // nowhere; lastError() says why
};

struct HistoryQuery {
    std::string serialNumber;  // empty: every unit
    std::size_t limit = 50;    // the newest this many; 0: no limit
};

class RecordStore {
  public:
    virtual ~RecordStore() = default;

    [[nodiscard]] virtual AppendResult append(const UnitRecord& record) = 0;
    // The records asked for, oldest first; nullopt on failure.
    [[nodiscard]] virtual std::optional<std::vector<UnitRecord>> history(
        const HistoryQuery& query) = 0;
    // Why the last operation failed, or where a kept record waits.
    const std::string& lastError() const { return error_; }

  protected:
    std::string error_;
};

// The production block as read by the newest record of that serial number
// that has a usable one; nullopt when there is none (store.lastError() is
// empty then) or the store failed.
std::optional<std::array<uint8_t, kProdBlockSize>> lastProdBlock(RecordStore& store,
                                                                 const std::string& serialNumber);

}  // namespace korvel
