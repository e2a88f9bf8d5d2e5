// SPDX-License-Identifier: MIT
// The operations every part reports through. Each becomes a typed event to
// ctx.events (the log's text, the status line, the stage, progress with the
// facts of the download) and, for the log, a line in the file "dllog.txt";
// the questions go to ctx.prompter, and an answer that nobody gave is kept
// apart from a person's No.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/prompter.h"
#include "base/run_events.h"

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

// A step of phase begins whose progress runs from low to high.
void setProgressRange(Context& ctx, Progress::Phase phase, uint16_t low, uint16_t high);
// Re-arms the watchdog (unless it is off) with Timeoutfactor x 8 seconds.
void setProgressPos(Context& ctx, int position);
// Sector programming is in phase on sector (from 0).
void setProgressSector(Context& ctx, Progress::Phase phase, uint32_t sector);
// Programming has sent and checked count more image bytes.
void addBytesWritten(Context& ctx, uint64_t count);
void setStatusText(Context& ctx, std::string_view text);
// The status line the run ends with.
void setFinalStatus(Context& ctx, std::string_view text);
// Hands an event to ctx.events, when there is one.
void report(Context& ctx, const RunEvent& event);
void setTitle(Context& ctx, std::string_view stage);
// The receiver's facts have changed.
void reportReceiver(Context& ctx);

// A box for a person to close.
void showMessage(Context& ctx, std::string_view text, std::string_view caption,
                 MessageIcon icon = MessageIcon::None, bool ownedByMainWindow = true);
// Questions; Nobody when no person was there (or no prompter is set). A
// Yes/No question or the settings editor that nobody answered marks the run
// as not asked.
Answer askYesNo(Context& ctx, std::string_view text, std::string_view caption);
Answer askText(Context& ctx, std::string_view caption, std::string_view prompt, std::string& text,
               std::size_t maxLength, bool hidden);
Answer editFirmwareSettings(Context& ctx, const EditedBlock& edited);

}  // namespace korvel
