// SPDX-License-Identifier: MIT
#include "app/slot_machine.h"

namespace korvel {

// Turns plug, unplug, clock and end-of-download events into state changes and answers with the
// action the caller must carry out. A start comes from tick() after the settle wait or from
// ended() for a retry. Settling and Leaving share one due time, which deadline() reports so that
// tick() can be called then. Draining, once set, is never undone.
SlotMachine::SlotMachine(std::chrono::milliseconds settle) : settle_(settle) {}

std::optional<SlotClock::time_point> SlotMachine::deadline() const {
    // While draining a settled unit waits for nothing: no wake-up is owed.
    if ((state_ == SlotState::Settling && !draining_) || state_ == SlotState::Leaving) return due_;
    return std::nullopt;
}

SlotAction SlotMachine::plugged(SlotClock::time_point now) {
    // Kept current in every state, because ended() picks Ended or Empty from it.
    present_ = true;
    switch (state_) {
        case SlotState::Empty:
        case SlotState::Settling:
            // A contact that bounces restarts the wait: the unit must stay put.
            state_ = SlotState::Settling;
            // With a settle delay of 1000 ms, contacts at 0 and 400 ms make 1400 ms due: a tick at
            // 1399 does nothing, one at 1400 starts.
            due_ = now + settle_;
            break;
        case SlotState::Leaving:
            // Back within the settle delay: the same unit, already done.
            state_ = SlotState::Ended;
            break;
        case SlotState::Running:
        case SlotState::Stopping:
        case SlotState::Ended:
            break;
    }
    return SlotAction::None;
}

SlotAction SlotMachine::unplugged(SlotClock::time_point now) {
    present_ = false;
    switch (state_) {
        case SlotState::Settling:
            state_ = SlotState::Empty;
            break;
        case SlotState::Running:
        case SlotState::Stopping:
            removedDuringRun_ = true;
            break;
        case SlotState::Ended:
            state_ = SlotState::Leaving;
            due_ = now + settle_;
            break;
        case SlotState::Empty:
        // A repeated unplug keeps the first due time, so it cannot prolong the wait.
        case SlotState::Leaving:
            break;
    }
    return SlotAction::None;
}

SlotAction SlotMachine::tick(SlotClock::time_point now) {
    if (now < due_) return SlotAction::None;
    if (state_ == SlotState::Settling && !draining_) {
        state_ = SlotState::Running;
        removedDuringRun_ = false;
        return SlotAction::Start;
    }
    // From here on the next plug settles as a new unit instead of going back to Ended.
    if (state_ == SlotState::Leaving) state_ = SlotState::Empty;
    return SlotAction::None;
}

SlotAction SlotMachine::ended(bool again) {
    if (state_ != SlotState::Running && state_ != SlotState::Stopping) return SlotAction::None;
    // A retry stays in Running and skips the settle wait; after stop() the state is Stopping,
    // which rules it out.
    if (again && present_ && !draining_ && state_ == SlotState::Running) {
        removedDuringRun_ = false;
        return SlotAction::Start;
    }
    // removedDuringRun_ stays: the station reads it right after this end.
    state_ = present_ ? SlotState::Ended : SlotState::Empty;
    return SlotAction::None;
}

SlotAction SlotMachine::drain() {
    draining_ = true;
    return SlotAction::None;
}

SlotAction SlotMachine::stop() {
    // Set before the state check, so a stop with nothing running still blocks later starts.
    draining_ = true;
    if (state_ != SlotState::Running) return SlotAction::None;
    state_ = SlotState::Stopping;
    return SlotAction::Stop;
}

const char* slotStateName(SlotState state) {
    switch (state) {
        case SlotState::Empty:
            return "empty";
        case SlotState::Settling:
            return "settling";
        case SlotState::Running:
            return "running";
        case SlotState::Stopping:
            return "stopping";
        case SlotState::Ended:
            return "ended";
        case SlotState::Leaving:
            return "leaving";
    }
    return "empty";
}

}  // namespace korvel
