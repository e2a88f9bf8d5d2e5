// SPDX-License-Identifier: MIT
// One download, from opening the port to the receiver's new firmware: the
// stages, their result codes and every report to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result_codes.h"
#include "base/run_outcome.h"
#include "download/context.h"

namespace korvel {

// Runs one download on the calling thread, reporting through ctx.reporter.events and
// asking through ctx.reporter.prompter. Gives how it ended: finished, declined,
// failed (with the result code) or the port not opened. A stop request ends
// it early by throwing DownloadCancelled, after which nothing more is sent
// or reported.
RunOutcome DownloadWorker(Context& ctx);

// Whether this run skips unchanged sectors: the setting or the command line.
bool skipsUnchanged(const Context& ctx);

// The 13-character build stamp YYMMDD-hhmmss of a build date "Mmm dd yyyy"
// and time "hh:mm:ss". Positions the texts cannot fill hold '?', which no
// version-check file name contains.
std::string makeBuildStamp(std::string_view date, std::string_view time);

}  // namespace korvel
