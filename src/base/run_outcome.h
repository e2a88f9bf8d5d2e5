// SPDX-License-Identifier: MIT
// How a run ended, as one value every front end, the records and the exit
// status read: the way it ended, the stage, the download's result code, the
// stop's cause and what the receiver's flash holds now. The exit status is a
// pure function of it and of the mode the program runs in.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

// How a stop was asked for: the Stop button or window close, Ctrl-C, or a
// termination or hang-up signal; a termination that came because the
// station that started the run was killed is told apart. The stop's log
// line and status name it.
enum class StopCause : uint8_t { None, Button, Interrupt, Terminate, HangUp, StationKilled };

enum class RunEnd : uint8_t {
    Finished,       // the download went through (written, unchanged or not needed)
    Declined,       // a person said No or cancelled: nothing was written
    Failed,         // the result code names the stage and the detail
    PortNotOpened,  // the receiver's port could not be opened
    NoDtr,          // batch mode: DTR could not be raised
    Stopped,        // a stop request (button, signal)
    TimedOut,       // the watchdog expired
    LineLost,       // the device dropped the line
    Verified,       // --verify: the flash holds the firmware; nothing was written
    Differs,        // --verify: the flash does not hold it; nothing was written
};

enum class FlashState : uint8_t {
    Untouched,      // no erase or program command was sent
    PartlyWritten,  // the flash no longer holds what it did, nor the image
    Written,        // the image is in the flash
    Unchanged,      // the flash already held the image, or no update was needed
};

struct RunOutcome {
    RunEnd end = RunEnd::Finished;
    std::string stage;    // the stage it ended in ("Init", "Erase & Write", ...)
    uint32_t status = 0;  // the download's result code: stage high word, detail low
    StopCause stopCause = StopCause::None;
    FlashState flash = FlashState::Untouched;
    bool rtcUncalibrated = false;  // finished, but the RTC check failed
    bool notAsked = false;         // a question needed a person and found none
    std::string detail;            // the end in words, as the record keeps it
    // A failure as one line: the object, the cause and what to do about it.
    std::string problem;
};

// An outcome that ended as end, with the result code status.
inline RunOutcome outcomeOf(RunEnd end, uint32_t status = 0) {
    RunOutcome outcome;
    outcome.end = end;
    outcome.status = status;
    return outcome;
}

// What the program runs as: the terminal program attended, either program in
// batch mode, or the window program outside batch mode.
enum class RunMode : uint8_t { Attended, Batch, Window };

// The 32-bit status the process ends with (folded by exitCodeFor).
[[nodiscard]] uint32_t exitStatusFor(const RunOutcome& outcome, RunMode mode);

// Whether the window program ends once the run has ended: in batch mode, after
// a successful automatic start, and after a stop by a signal.
[[nodiscard]] bool endsProgram(const RunOutcome& outcome, RunMode mode, bool autoStart);

// Whether the run failed where a person should notice: a result code, a
// port that did not open, a receiver that stopped answering or was lost.
// Not a stop, a No, or a batch run's refused DTR.
[[nodiscard]] bool endedInFailure(const RunOutcome& outcome);

// The flash's state in words: "nothing was written yet", "the flash is partly
// written; run the download again", ...
[[nodiscard]] const char* flashStateText(FlashState state);

}  // namespace korvel
