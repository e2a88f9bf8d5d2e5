// SPDX-License-Identifier: MIT
// One slot of a station: a place where a unit is plugged in (a link in a
// watched directory, or a port given on the command line). Pure: the
// station feeds it what happened and when, and does what it answers. It
// guarantees what a production line relies on: never two downloads on one
// slot, and never a second download for a unit that has not left since its
// last one ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvel {

using SlotClock = std::chrono::steady_clock;

enum class SlotState : uint8_t {
    Empty,     // no unit; the last unit's result may still be shown
    Settling,  // a unit came; its download starts once it has stayed the settle delay
    Running,   // its download runs
    Stopping,  // its download has been asked to stop
    Ended,     // its download ended; the unit is still there
    Leaving,   // the unit went after its end; back within the settle delay it is the same unit
};

enum class SlotAction : uint8_t {
    None,
    Start,  // start a download on the slot
    Stop,   // stop the slot's download
};

class SlotMachine {
  public:
    explicit SlotMachine(std::chrono::milliseconds settle);

    SlotState state() const { return state_; }
    // When tick() has something to do; none while nothing waits on the clock.
    std::optional<SlotClock::time_point> deadline() const;
    // Whether a unit is in the slot (its link is there).
    bool unitPresent() const { return present_; }
    // Whether the unit went while its download ran (or was stopping).
    bool removedDuringRun() const { return removedDuringRun_; }
    // Whether the station takes no new downloads any more.
    bool draining() const { return draining_; }

    // The slot's link appeared.
    SlotAction plugged(SlotClock::time_point now);
    // The slot's link went.
    SlotAction unplugged(SlotClock::time_point now);
    // The clock moved on: a settled unit's download starts, a unit that has
    // left for longer than the settle delay is gone.
    SlotAction tick(SlotClock::time_point now);
    // The slot's download ended. again: the station wants another attempt
    // (a retry); it is started only while the unit is there and the station
    // takes new downloads.
    SlotAction ended(bool again = false);
    // The first stop request: no new download starts; running ones go on.
    SlotAction drain();
    // The second stop request: the running download is stopped.
    SlotAction stop();

  private:
    std::chrono::milliseconds settle_;
    SlotState state_ = SlotState::Empty;
    bool present_ = false;
    bool removedDuringRun_ = false;
    bool draining_ = false;
    SlotClock::time_point due_{};
};

// The state's name as events and views show it: "empty", "settling",
// "running", "stopping", "ended", "leaving".
const char* slotStateName(SlotState state);

}  // namespace korvel
