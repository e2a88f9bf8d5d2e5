// SPDX-License-Identifier: MIT
// The unit record a station keeps for a child that ended without keeping
// its own: a signal ended it (the station's kill among them) before it could
// say how its download went. A receiver it had begun on is recorded as such.
#pragma once

#include <chrono>
#include <string>

#include "cli/port_run.h"
#include "records/records_target.h"
#include "records/unit_record.h"

namespace korvel::cli {

// Whether the child that ended so left its record to the station: it ended
// without a result event after it had begun its download, or the station
// killed it.
bool recordLeftToStation(const PortRun& run, bool killed);

// What the child's events told of the receiver, and how it ended (the
// run's result and exit code, which the station has set).
UnitRecord childRecord(const PortRun& run, const std::string& firmware,
                       std::chrono::system_clock::time_point startedAt);

// Keeps the record; empty, or one line saying where it waits or why it
// could not be kept.
std::string keepChildRecord(const RecordsTarget& target, const UnitRecord& record);

}  // namespace korvel::cli
