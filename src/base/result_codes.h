// SPDX-License-Identifier: MIT
// How a run ends, in one place: a download's result codes (stage in the high
// word, detail in the low), the process exit statuses that are not one, the
// fold of either into the eight bits a parent process sees, and the table
// that --help, the manual page and the README show.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/run_outcome.h"

namespace korvel {

// 0 for success, otherwise the failing stage in bits 16-23 and the detail in
// the low word.
using DownloadResult = uint32_t;

// The port did not open (outside batch mode, where kExitNotOpened is set).
inline constexpr DownloadResult kResultPortNotOpened = 0x10000;
// The boot monitor gave no proper reply to probe packet n (0..5).
inline constexpr DownloadResult kResultProbeFailed = 0x30001;
// The loader did not start; OR'ed with startLoader's status.
inline constexpr DownloadResult kResultLoaderFailed = 0x40000;
// Sector programming failed; OR'ed with its result (1: a checksum mismatch).
inline constexpr DownloadResult kResultProgrammingFailed = 0x50000;
// The production block exchange.
inline constexpr DownloadResult kResultProdBlockNotClosed = 0x60000;  // no "%" after the block
inline constexpr DownloadResult kResultProdBlockShort = 0x60012;      // fewer than 64 bytes came
inline constexpr DownloadResult kResultSavedBlockUnusable = 0x60016;  // --prod-block-file
// The block read could not be saved, and nothing is erased without a copy.
inline constexpr DownloadResult kResultProdBlockNotSaved = 0x60026;
inline constexpr DownloadResult kResultVersionNotClosed = 0x60057;  // version reply without "%"
// The firmware image.
inline constexpr DownloadResult kResultImageNoMemory = 0x70001;
inline constexpr DownloadResult kResultImageNotLoaded = 0x70002;  // missing, damaged, no firmware
inline constexpr DownloadResult kResultImageNoMagic = 0x70003;    // the block lacks F1 ED 17 35

// The statuses that are not a download's result code: the core stores them
// in exitStatus, the front ends exit with them.
enum ExitStatus : uint32_t {
    kExitSuccess = 0,
    kExitRtcUncalibrated = 2,  // batch mode: success, RTC off
    kExitTimeout = 3,          // the watchdog expired, or the line was lost
    kExitNotOpened = 4,        // batch mode: the port or a file did not open
    kExitNoDtr = 5,            // batch mode: DTR could not be raised
    // A question needed a person and none was there to answer; nothing written.
    kExitNotAsked = 6,
    kExitDiffers = 7,  // --verify: the flash does not hold the firmware
    kExitUsage = 64,   // a bad command line; nothing was started
    // A stop ends as a shell reports a process ended by the signal: 128 + its
    // number. The Stop button counts as Ctrl-C.
    kExitHungUp = 129,       // SIGHUP
    kExitInterrupted = 130,  // SIGINT, Stop button
    kExitTerminated = 143,   // SIGTERM
};

constexpr ExitStatus stopExitStatus(StopCause cause) {
    switch (cause) {
        case StopCause::Terminate:
        case StopCause::StationKilled:
            return kExitTerminated;
        case StopCause::HangUp:
            return kExitHungUp;
        default:
            return kExitInterrupted;
    }
}

// Whether an exit status is a stop's (a signal's), not how a download went.
constexpr bool isStopExitStatus(int exitCode) {
    return exitCode == kExitHungUp || exitCode == kExitInterrupted || exitCode == kExitTerminated;
}

// The signal a stop came by, as the user knows it; none for the Stop button.
constexpr const char* stopSignalName(StopCause cause) {
    switch (cause) {
        case StopCause::Interrupt:
            return "Ctrl-C";
        case StopCause::Terminate:
        case StopCause::StationKilled:
            return "SIGTERM";
        case StopCause::HangUp:
            return "SIGHUP";
        default:
            return nullptr;
    }
}

// The exit code of an exitStatus. A parent sees only 8 bits, so a failed
// download keeps its stage in the high and its detail in the low nibble:
// 0 -> 0; 2..255 unchanged; 0x00SSDDDD -> (SS & 0xF) * 16 + (DDDD & 0xF).
constexpr int exitCodeFor(uint32_t status) {
    if (status < 256) return static_cast<int>(status);
    return static_cast<int>(((status >> 16) & 0x0F) * 16 + (status & 0x0F));
}

// One row of the exit-status table every front end and document shows.
struct ExitStatusRow {
    std::string_view status;   // as a user sees it: "3", "0x31-0x36"
    std::string_view meaning;  // one sentence, no full stop
};

inline constexpr std::array kExitStatusTable{
    ExitStatusRow{"0",
                  "success (or no update needed; with --verify: the flash holds the firmware)"},
    ExitStatusRow{"2", "success, but the RTC oscillator is uncalibrated (batch mode)"},
    ExitStatusRow{"3", "the watchdog expired or the line was lost: the receiver stopped answering"},
    ExitStatusRow{"4", "the port could not be opened (batch mode)"},
    ExitStatusRow{"5", "DTR could not be raised (batch mode)"},
    ExitStatusRow{"6",
                  "a question needed a person and none was there (no terminal, or the window "
                  "program in batch mode); nothing written"},
    ExitStatusRow{"7",
                  "differs: with --verify, the receiver's flash does not hold the firmware; "
                  "nothing written"},
    ExitStatusRow{"0x10", "the port did not open (outside batch mode)"},
    ExitStatusRow{"0x31-0x36", "the boot monitor did not answer probe 1-6"},
    ExitStatusRow{"0x41", "the flash loader did not start (also: its file is missing or damaged)"},
    ExitStatusRow{"0x51", "a flash block's checksum did not match"},
    ExitStatusRow{"0x60, 0x62, 0x64, 0x65", "the production block exchange failed"},
    ExitStatusRow{"0x66",
                  "a production block cannot be used or kept: the saved one to put back is "
                  "unusable (nothing sent to the receiver), or the one read could not be saved "
                  "(nothing erased)"},
    ExitStatusRow{"0x67", "the version reply was not closed properly"},
    ExitStatusRow{"0x71-0x73",
                  "the firmware image could not be prepared; 0x72: the firmware file is missing, "
                  "not a regular file, damaged, or holds no firmware, found before anything is "
                  "sent to the receiver"},
    ExitStatusRow{"64",
                  "bad command line, or a name in the settings file that would be cut; nothing "
                  "sent to the receiver"},
    ExitStatusRow{"129", "stopped by SIGHUP"},
    ExitStatusRow{"130", "stopped with Ctrl-C or the Stop button"},
    ExitStatusRow{"143", "stopped by SIGTERM"},
};

}  // namespace korvel
