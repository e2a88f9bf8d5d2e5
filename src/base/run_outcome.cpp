// SPDX-License-Identifier: MIT
#include "base/run_outcome.h"

#include "base/result_codes.h"

namespace korvel {

// Turns the outcome of a run into the exit status, the choice to close the program, a failure flag
// and words for the flash. The functions share no state, so they can be called in any order. For
// the exit status, a stop and an unanswered question are checked before the window-mode shortcut,
// so a window still passes on the status of a signal, while its failed downloads end in success.
uint32_t exitStatusFor(const RunOutcome& outcome, RunMode mode) {
    if (outcome.end == RunEnd::Stopped) {
        // The window's own Stop button ends a download, not the program.
        if (mode == RunMode::Window && outcome.stopCause == StopCause::Button) return kExitSuccess;
        return stopExitStatus(outcome.stopCause);
    }
    // A No that no person gave must not read as success to a station.
    if (outcome.notAsked) return kExitNotAsked;
    if (mode == RunMode::Window) return kExitSuccess;
    const bool batch = mode == RunMode::Batch;
    switch (outcome.end) {
        case RunEnd::TimedOut:
        case RunEnd::LineLost:
            return kExitTimeout;
        case RunEnd::PortNotOpened:
            return batch ? kExitNotOpened : kResultPortNotOpened;
        case RunEnd::NoDtr:
            return kExitNoDtr;
        case RunEnd::Differs:
            return kExitDiffers;
        case RunEnd::Failed:
            return outcome.status;
        // Finished, Declined and Verified arrive here; only a batch run reports the uncalibrated
        // RTC.
        default:
            return batch && outcome.rtcUncalibrated ? kExitRtcUncalibrated : kExitSuccess;
    }
}

bool endsProgram(const RunOutcome& outcome, RunMode mode, bool autoStart) {
    if (mode == RunMode::Batch) return true;
    if (outcome.end == RunEnd::Stopped) return outcome.stopCause != StopCause::Button;
    // After an automatic start, any end but Finished keeps the window open.
    return autoStart && outcome.end == RunEnd::Finished;
}

bool endedInFailure(const RunOutcome& outcome) {
    switch (outcome.end) {
        case RunEnd::Failed:
        case RunEnd::PortNotOpened:
        case RunEnd::TimedOut:
        case RunEnd::LineLost:
        // Counts as a failure although --verify wrote nothing.
        case RunEnd::Differs:
            return true;
        default:
            return false;
    }
}

const char* flashStateText(FlashState state) {
    switch (state) {
        case FlashState::Untouched:
            return "nothing was written yet";
        case FlashState::PartlyWritten:
            return "the flash is partly written; run the download again";
        case FlashState::Written:
            return "the firmware is written";
        case FlashState::Unchanged:
            return "the flash already held the firmware";
    }
    // Reached only by a value outside the enumerators; the result is never null.
    return "";
}

}  // namespace korvel
