// SPDX-License-Identifier: MIT
// A production station: one download per port at the same time, each in a
// child process of its own (korvel-dl-cli --json --batch, so that one
// receiver's fault never touches another's), with live lines, a stop for
// all, retries of failed ports, and a table at the end.
#pragma once

#include <optional>

#include "app/program_options.h"
#include "records/records_target.h"

namespace korvel::cli {

// What a station hands each child in the environment, never on its command
// line: the place of the records (it may hold a password), the child's own
// log file, the station's process and the slot.
inline constexpr const char* kRecordsVariable = "KORVEL_DL_RECORDS";
inline constexpr const char* kLogFileVariable = "KORVEL_DL_LOG_FILE";
inline constexpr const char* kStationVariable = "KORVEL_DL_STATION";
// A watching station's slot the child's unit is in, for its record.
inline constexpr const char* kSlotVariable = "KORVEL_DL_SLOT";

// Runs the station that the options describe and returns its exit status:
// 0 when every port succeeded, else the status of the first port in the
// order given that did not; a stop's status after a stop signal. records:
// where the children keep their records, none when they keep none; the
// station keeps the record of a child that could not.
int runStation(const ProgramOptions& options, std::optional<RecordsTarget> records);

}  // namespace korvel::cli
