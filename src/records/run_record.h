// SPDX-License-Identifier: MIT
// The record of one download, made from what the download learnt (the
// context's facts) and how it ended, and kept where the run's records go.
// Keeping it never fails the download: a problem is one log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "download/context.h"
#include "records/record_store.h"
#include "records/records_target.h"

namespace korvel {

// How the run went, as the download control saw it.
struct RunSummary {
    std::chrono::system_clock::time_point startedAt;
    std::chrono::system_clock::time_point endedAt;
    double seconds = 0;
    std::string program;             // "korvel-dl-cli", "korvel-dl"
    std::string firmwareSha256;      // of the file the run started with
    std::string firmwareBuildStamp;  // YYMMDD-hhmmss of a version-check name
    uint32_t status = 0;             // result code, timeout or stop status
    std::string statusText;
    std::string slot;  // the watching station's slot, when a station runs it
};

// The firmware file as records and events name it: absolute and lexically
// normal, so that runs from different directories name one file alike; as
// given when the current directory cannot be read.
std::string absoluteFirmwarePath(const std::string& given);

// A record with a new id and what every record says of the run itself:
// when, where, by which program, from which file, and how it ended.
UnitRecord newUnitRecord(const RunSummary& run);

// The receiver's facts, the settings that shaped the download and the run's
// end, in one record with a new id.
UnitRecord makeUnitRecord(const Context& ctx, const RunSummary& run);

// Appends the record. A record that waits for the server, or that nothing
// could take, is told in one log line; one that arrived is told in the
// detail log only. A stop (when given) ends the wait for a server, and the
// record then waits locally.
AppendResult keepUnitRecord(Context& ctx, const RecordsTarget& target, const UnitRecord& record,
                            const CancelToken* stop = nullptr);

}  // namespace korvel
