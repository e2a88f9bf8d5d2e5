// SPDX-License-Identifier: MIT
// One download, from opening the port to the receiver's new firmware: the
// stages, their result codes and every report to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result_codes.h"

namespace korvel {

// Runs one download on the calling thread. Reports through ctx.ui, the log
// and, in batch mode, ctx.exitStatus. A stop request ends it early by
// throwing DownloadCancelled, after which nothing more is sent or reported.
DownloadResult DownloadWorker(Context& ctx);

// The 13-character build stamp YYMMDD-hhmmss of a build date "Mmm dd yyyy"
// and time "hh:mm:ss". Positions the texts cannot fill hold '?', which no
// version-check file name contains.
std::string makeBuildStamp(std::string_view date, std::string_view time);

}  // namespace korvel
