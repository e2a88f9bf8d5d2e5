// SPDX-License-Identifier: MIT
// The download's watchdog: seconds left before a silent receiver counts as
// gone. Progress re-arms it from the worker, the run session's tick counts it
// down; every budget is scaled by the run's Timeoutfactor.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvel {

class Watchdog {
  public:
    // A download begins: budgets are scaled by factor from now on.
    void start(uint16_t factor, int32_t budget);
    // Sets the budget, also when the watchdog was off.
    void arm(int32_t budget);
    // Sets the budget unless the watchdog is off; an "off" stays off.
    void rearm(int32_t budget);
    void off();
    bool isOff() const { return counter_ == kOff; }
    // Counts one tick down while armed; true at the tick that runs it out.
    bool tick();
    // The seconds left, or a negative value while off.
    int32_t left() const { return counter_; }

  private:
    static constexpr int32_t kOff = -100;
    std::atomic<int32_t> counter_{kOff};
    std::atomic<uint16_t> factor_{1};
};

}  // namespace korvel
