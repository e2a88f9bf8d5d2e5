// SPDX-License-Identifier: MIT
// The process exit statuses that are not a download's result code, in one
// place: the core stores them in exitStatus, the front ends exit with them.
#pragma once

#include <cstdint>

#include "app/context.h"

namespace korvel {

inline constexpr uint32_t kExitRtcUncalibrated = 2;  // batch mode: success, RTC off
inline constexpr uint32_t kExitTimeout = 3;          // the watchdog expired
inline constexpr uint32_t kExitNotOpened = 4;        // batch mode: the port or a file did not open
inline constexpr uint32_t kExitNoDtr = 5;            // batch mode: DTR could not be raised
// A question needed a person and none was there to answer; nothing written.
inline constexpr uint32_t kExitNotAsked = 6;
inline constexpr uint32_t kExitUsage = 64;  // a bad command line; nothing was started

// A stop ends as a shell reports a process ended by the signal: 128 + its
// number. The Stop button counts as Ctrl-C.
inline constexpr uint32_t kExitInterrupted = 130;  // SIGINT, Stop button
inline constexpr uint32_t kExitTerminated = 143;   // SIGTERM
inline constexpr uint32_t kExitHungUp = 129;       // SIGHUP

constexpr uint32_t stopExitStatus(StopCause cause) {
    switch (cause) {
        case StopCause::Terminate:
            return kExitTerminated;
        case StopCause::HangUp:
            return kExitHungUp;
        default:
            return kExitInterrupted;
    }
}

}  // namespace korvel
