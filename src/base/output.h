// SPDX-License-Identifier: MIT
// The operations every part reports through. Each becomes a typed event to
// the reporter's observer (the log's text, the status line, the stage,
// progress with the facts of the download) and, for the log, a line in the
// file "dllog.txt"; the questions go to its prompter, and an answer that
// nobody gave is kept apart from a person's No.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/download_facts.h"
#include "base/prompter.h"
#include "base/run_events.h"
#include "base/shared_text.h"
#include "base/watchdog.h"

namespace korvel {

// What every step of a run reports through, and the state that reporting
// keeps: the download's facts, its stage and the watchdog that progress
// re-arms. The protocol and file code take only this.
struct Reporter {
    RunObserver* events = nullptr;  // set by the front end before use
    Prompter* prompter = nullptr;   // set by the front end before use
    // The switch of the log file (the setting Logfile, cleared when the file
    // cannot be opened) and whether failures are told without a box (batch
    // mode); both belong to the run's settings. None: no file, boxes shown.
    std::atomic<uint16_t>* logFile = nullptr;
    const bool* batchMode = nullptr;
    std::filesystem::path logPath{"dllog.txt"};  // in the current directory
    std::atomic<uint16_t> verbosity{1};
    DownloadFacts facts;
    SharedText stage;  // the title's stage, for the report of a stop or timeout
    // The run's first failure as one line: what failed, why and what to do.
    SharedText problem;
    Watchdog watchdog;
};

// A formatted message holds at most this many characters; longer ones are cut.
inline constexpr std::size_t kMaxMessageLength = 1023;

// printf-style formatting into a std::string, cut at kMaxMessageLength.
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// To the pane and, while Logfile is set, appended to the log file.
void logMessage(Reporter& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// logMessage at a level other than Message.
void logAt(Reporter& out, LogText::Level level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Appended to the log file only, while Logfile is set. Callers gate it on
// their own verbosity threshold.
void logDetail(Reporter& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends text to the log file; clears Logfile when the file cannot be opened.
// Returns whether the text was written.
bool appendToLogFile(Reporter& out, std::string_view text);

// A step of phase begins whose progress runs from low to high.
void setProgressRange(Reporter& out, Progress::Phase phase, uint16_t low, uint16_t high);
// Re-arms the watchdog (unless it is off) with its 8 seconds per progress.
void setProgressPos(Reporter& out, int position);
// Sector programming is in phase on sector (from 0).
void setProgressSector(Reporter& out, Progress::Phase phase, uint32_t sector);
// Programming has sent and checked count more image bytes.
void addBytesWritten(Reporter& out, uint64_t count);
void setStatusText(Reporter& out, std::string_view text);
// The status line the run ends with.
void setFinalStatus(Reporter& out, std::string_view text);
// Hands an event to the observer, when there is one.
void report(Reporter& out, const RunEvent& event);
void setTitle(Reporter& out, std::string_view stage);
// The receiver's facts have changed.
void reportReceiver(Reporter& out);

// A box for a person to close.
void showMessage(Reporter& out, std::string_view text, std::string_view caption,
                 MessageIcon icon = MessageIcon::None, bool ownedByMainWindow = true);
// Questions; Nobody when no person was there (or no prompter is set). A
// Yes/No question or the settings editor that nobody answered marks the run
// as not asked.
Answer askYesNo(Reporter& out, std::string_view text, std::string_view caption);
Answer askText(Reporter& out, std::string_view caption, std::string_view prompt, std::string& text,
               std::size_t maxLength, bool hidden);
Answer editFirmwareSettings(Reporter& out, const EditedBlock& edited);

}  // namespace korvel
