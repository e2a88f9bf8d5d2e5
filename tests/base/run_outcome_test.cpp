// SPDX-License-Identifier: MIT
// The exit status is a function of the outcome and the mode alone: the same
// end reads the same in the terminal program, a batch run and the window
// program, but where each of them has always differed.
#include "base/run_outcome.h"

#include <gtest/gtest.h>

#include "base/result_codes.h"

namespace korvel {
namespace {

// Puts the ways a run can end through exitStatusFor in the three modes, and a selection of them
// through endsProgram. The helpers build an outcome with outcomeOf and then set the fields it does
// not take, so that a table row names only what matters to it. The tables hold the expected
// answers, and the tests just walk through them.
RunOutcome ended(RunEnd end, uint32_t status = 0, StopCause cause = StopCause::None) {
    RunOutcome outcome = outcomeOf(end, status);
    outcome.stopCause = cause;
    return outcome;
}

// The last three fields are the exit statuses expected of the same outcome in each mode; what
// labels a failed check.
struct Row {
    const char* what;
    RunOutcome outcome;
    uint32_t attended;
    uint32_t batch;
    uint32_t window;
};

// The firmware was written, so only a batch run reports the oscillator, with 2.
RunOutcome rtcOff() {
    RunOutcome outcome = ended(RunEnd::Finished);
    outcome.rtcUncalibrated = true;
    return outcome;
}

// The flag outweighs the end: Declined and Finished both give 6 with it and 0 without it.
RunOutcome notAsked(RunEnd end) {
    RunOutcome outcome = ended(end);
    outcome.notAsked = true;
    return outcome;
}

// A signal gives 128 plus its number: 2 for Ctrl-C makes 130, 15 for SIGTERM 143 and 1 for SIGHUP
// 129. The port and DTR rows carry the same result code, so only the end tells them apart. The
// window program gives 0 for a failure or the Stop button, but not for a signal.
const Row kRows[] = {
    {"written", ended(RunEnd::Finished), 0, 0, 0},
    {"declined by a person", ended(RunEnd::Declined), 0, 0, 0},
    {"declined by nobody", notAsked(RunEnd::Declined), 6, 6, 6},
    {"finished after nobody answered", notAsked(RunEnd::Finished), 6, 6, 6},
    {"RTC uncalibrated", rtcOff(), 0, 2, 0},
    {"checksum", ended(RunEnd::Failed, 0x50001), 0x50001, 0x50001, 0},
    {"port not opened", ended(RunEnd::PortNotOpened, kResultPortNotOpened), 0x10000, 4, 0},
    {"no DTR", ended(RunEnd::NoDtr, kResultPortNotOpened), 5, 5, 0},
    {"timeout", ended(RunEnd::TimedOut), 3, 3, 0},
    {"line lost", ended(RunEnd::LineLost), 3, 3, 0},
    {"Stop button", ended(RunEnd::Stopped, 0, StopCause::Button), 130, 130, 0},
    {"Ctrl-C", ended(RunEnd::Stopped, 0, StopCause::Interrupt), 130, 130, 130},
    {"SIGTERM", ended(RunEnd::Stopped, 0, StopCause::Terminate), 143, 143, 143},
    {"SIGHUP", ended(RunEnd::Stopped, 0, StopCause::HangUp), 129, 129, 129},
};

TEST(RunOutcome, ExitStatusOfEveryEndInEveryMode) {
    for (const Row& row : kRows) {
        EXPECT_EQ(exitStatusFor(row.outcome, RunMode::Attended), row.attended) << row.what;
        EXPECT_EQ(exitStatusFor(row.outcome, RunMode::Batch), row.batch) << row.what;
        EXPECT_EQ(exitStatusFor(row.outcome, RunMode::Window), row.window) << row.what;
    }
}

// In batch mode the program ends even without autoStart. In window mode it ends after an automatic
// run that was written, or on a signal; a failure, a click or the Stop button leaves it open.
TEST(RunOutcome, TheWindowProgramEndsWithItsRunOnlyWhereItShould) {
    const struct {
        const char* what;
        RunOutcome outcome;
        RunMode mode;
        bool autoStart;
        bool ends;
    } rows[] = {
        {"batch, failed", ended(RunEnd::Failed, 0x50001), RunMode::Batch, true, true},
        {"batch, Stop button", ended(RunEnd::Stopped, 0, StopCause::Button), RunMode::Batch, false,
         true},
        {"auto-start, written", ended(RunEnd::Finished), RunMode::Window, true, true},
        {"auto-start, failed", ended(RunEnd::Failed, 0x50001), RunMode::Window, true, false},
        {"written by a click", ended(RunEnd::Finished), RunMode::Window, false, false},
        {"Stop button", ended(RunEnd::Stopped, 0, StopCause::Button), RunMode::Window, true, false},
        {"SIGTERM", ended(RunEnd::Stopped, 0, StopCause::Terminate), RunMode::Window, false, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(endsProgram(row.outcome, row.mode, row.autoStart), row.ends) << row.what;
}

}  // namespace
}  // namespace korvel
