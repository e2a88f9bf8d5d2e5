// SPDX-License-Identifier: MIT
#include "cli/child_record.h"

#include "link/port_list.h"
#include "records/file_digest.h"
#include "records/run_record.h"

namespace korvel::cli {

// Settles whether the station has to write a unit record for a child that has ended, builds that
// record from what the child's events left in the PortRun, and appends it to the records target.
// The run's exit code and result go into the record as they stand, so they must be set before
// childRecord is called.
bool recordLeftToStation(const PortRun& run, bool killed) {
    // A result event rules the station's record out even after a kill. Without one, a child that
    // was not killed counts only once a stage event has named its stage.
    return !run.resultSeen && (killed || !run.stage.empty());
}

UnitRecord childRecord(const PortRun& run, const std::string& firmware,
                       std::chrono::system_clock::time_point startedAt) {
    // One reading of the clock serves both endedAt and seconds, so the two agree.
    const auto now = std::chrono::system_clock::now();
    UnitRecord r = newUnitRecord({.startedAt = startedAt,
                                  .endedAt = now,
                                  .seconds = std::chrono::duration<double>(now - startedAt).count(),
                                  .program = "korvel-dl-cli",
                                  .firmwareSha256 = sha256OfFile(firmware).value_or(""),
                                  .firmwareBuildStamp = {},
                                  .status = static_cast<uint32_t>(run.exitCode.value_or(0)),
                                  .statusText = run.result,
                                  .slot = run.slot});
    r.port = run.port;
    r.portById = stableNameOf(run.port);
    r.serialNumber = run.serialNumber;
    r.hardwareVersion = run.hardwareVersionWritten;
    r.hardwareVersionRead = run.hardwareVersionRead;
    r.firmwarePath = absoluteFirmwarePath(firmware);
    return r;
}

std::string keepChildRecord(const RecordsTarget& target, const UnitRecord& record) {
    std::string error;
    switch (appendRecord(target, record, error)) {
        case AppendResult::Stored:
            return {};
        case AppendResult::Kept:
            return record.port + ": its record waits in " + waitingFile(target).string() + " (" +
                   error + ")";
        case AppendResult::Failed:
            break;
    }
    // Only a failed append gets here, since the other cases return above.
    return record.port + ": its record could not be kept: " + error;
}

}  // namespace korvel::cli
