// SPDX-License-Identifier: MIT
// The output operations every part reports through: the log (pane and the
// file "dllog.txt"), the file-only detail log, progress with the watchdog
// re-arm, the status line and the title.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"

namespace korvel {

// A formatted message holds at most this many characters; longer ones are cut.
inline constexpr std::size_t kMaxMessageLength = 1023;

// printf-style formatting into a std::string, cut at kMaxMessageLength.
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// To the pane and, while Logfile is set, appended to the log file.
void logMessage(Context& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appended to the log file only, while Logfile is set. Callers gate it on
// their own verbosity threshold.
void logDetail(Context& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends text to the log file; clears Logfile when the file cannot be opened.
// Returns whether the text was written.
bool appendToLogFile(Context& ctx, std::string_view text);

void clearLog(Context& ctx);
void setProgressRange(Context& ctx, uint16_t low, uint16_t high);
// Re-arms the watchdog (unless it is off) with Timeoutfactor x 8 seconds.
void setProgressPos(Context& ctx, int position);
void setStatusText(Context& ctx, std::string_view text);
void setTitle(Context& ctx, std::string_view stage);

// Returns the window to idle. Called by the worker at its end and by Stop and
// the watchdog; the worker's port is closed by the worker as it unwinds.
void resetAfterDownload(Context& ctx);

}  // namespace korvel
