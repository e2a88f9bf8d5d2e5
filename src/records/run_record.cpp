// SPDX-License-Identifier: MIT
#include "records/run_record.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "base/output.h"
#include "base/result_codes.h"
#include "base/utc_time.h"
#include "base/version.h"
#include "download/download_worker.h"
#include "link/port_list.h"
#include "link/port_url.h"

namespace korvel {
namespace {

// Builds the record of a finished run and hands it to the records target. newUnitRecord fills what
// is known from the summary alone, makeUnitRecord adds the receiver's facts, settings and counters
// from the context, and keepUnitRecord appends the result and logs the outcome.
std::string hostName() {
    // Zero-filled and passed one byte short, so the name ends in a zero even if gethostname cuts
    // it without one.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

std::string absoluteFirmwarePath(const std::string& given) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    // Normalizing works on the text and does not resolve symbolic links: "../fw/a.bin" given in
    // /home/u becomes "/home/fw/a.bin".
    return error ? given : absolute.lexically_normal().string();
}

// Each call makes a new id, and stores tell records apart by it, so a retry must reuse the same
// record rather than build another.
UnitRecord newUnitRecord(const RunSummary& run) {
    UnitRecord r;
    r.id = newRecordId();
    r.startedAt = utcTimeText(run.startedAt);
    r.endedAt = utcTimeText(run.endedAt);
    r.host = hostName();
    r.program = run.program;
    r.programVersion = kVersionText;
    r.firmwareSha256 = run.firmwareSha256;
    r.firmwareBuildStamp = run.firmwareBuildStamp;
    r.status = run.status;
    r.statusText = run.statusText;
    r.exitStatus = exitCodeFor(run.status);
    r.seconds = run.seconds;
    r.slot = run.slot;
    return r;
}

UnitRecord makeUnitRecord(const Context& ctx, const RunSummary& run) {
    // One copy of the facts, so the fields taken from it belong to the same moment.
    const ReceiverFacts receiver = ctx.reporter.facts.receiver();
    UnitRecord r = newUnitRecord(run);
    r.port = portNameShown(ctx.session.line.portName);
    r.portById = stableNameOf(ctx.session.line.device);
    r.serialNumber = receiver.serialNumber;
    // hardwareVersion is the value written; the one read from the receiver goes to
    // hardwareVersionRead.
    r.hardwareVersion = receiver.hardwareVersionWritten;
    r.hardwareVersionRead = receiver.hardwareVersionRead;
    r.updateCounterBefore = receiver.updateCounterBefore;
    r.updateCounterAfter = receiver.updateCounterAfter;
    r.clock = receiver.clock;
    r.prodBlock = receiver.prodBlock;
    // The first text is taken as the date and the second as the time; a missing one leaves its
    // field at its default.
    if (!receiver.buildTexts.empty()) r.receiverBuildDate = receiver.buildTexts[0];
    if (receiver.buildTexts.size() > 1) r.receiverBuildTime = receiver.buildTexts[1];
    r.firmwarePath = absoluteFirmwarePath(ctx.settings.firmware.get());
    r.faster = ctx.settings.use56kDl != 0;
    r.adjust = ctx.settings.adjustSettings != 0;
    r.keepUserData = ctx.settings.keepUserdata != 0;
    r.skipUnchanged = skipsUnchanged(ctx);
    r.bytesSent = ctx.reporter.facts.bytesWritten;
    r.sectorsWritten = ctx.reporter.facts.sectorsWritten;
    r.sectorsSkipped = ctx.reporter.facts.sectorsSkipped;
    return r;
}

// The result is returned as well as logged, so the caller can react to a record that waits or
// failed.
AppendResult keepUnitRecord(Context& ctx, const RecordsTarget& target, const UnitRecord& record,
                            const CancelToken* stop) {
    const std::string where = describeTarget(target);
    std::string error;
    const AppendResult result = appendRecord(target, record, error, stop);
    switch (result) {
        case AppendResult::Stored:
            logDetail(ctx.reporter, "  Recorded in %s\n", where.c_str());
            break;
        case AppendResult::Kept:
            // error holds why the target refused the record, even though the local file took it.
            logMessage(ctx.reporter, "Records: %s not reached (%s); the record waits in %s\n",
                       where.c_str(), error.c_str(), waitingFile(target).c_str());
            break;
        case AppendResult::Failed:
            logMessage(ctx.reporter, "Records: the record could not be kept in %s: %s\n",
                       where.c_str(), error.c_str());
            break;
    }
    return result;
}

}  // namespace korvel
