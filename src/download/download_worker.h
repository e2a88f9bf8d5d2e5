// SPDX-License-Identifier: MIT
// One download, from opening the port to the receiver's new firmware: the
// stages, their result codes and every report to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/context.h"

namespace korvel {

// DownloadResult: 0 for success, otherwise the failing stage in bits 16-23
// and a detail in bits 0-15.
using DownloadResult = uint32_t;

// Runs one download on the calling thread. Reports through ctx.ui, the log
// and, in batch mode, ctx.exitStatus. A stop request ends it early by
// throwing DownloadCancelled, after which nothing more is sent or reported.
DownloadResult DownloadWorker(Context& ctx);

// The 13-character build stamp YYMMDD-hhmmss of a build date "Mmm dd yyyy"
// and time "hh:mm:ss". Positions the texts cannot fill hold '?', which no
// version-check file name contains.
std::string makeBuildStamp(std::string_view date, std::string_view time);

}  // namespace korvel
