// SPDX-License-Identifier: MIT
#include "base/watchdog.h"

namespace korvel {

// Keeps the countdown in one atomic counter, where kOff marks it as off. Factor 2 and budget 8
// give 16 ticks.
void Watchdog::start(uint16_t factor, int32_t budget) {
    factor_ = factor;
    arm(budget);
}

void Watchdog::arm(int32_t budget) {
    counter_ = factor_ * budget;
}

void Watchdog::rearm(int32_t budget) {
    // A failed exchange reloads current, so an off() that comes in between is seen and kept.
    int32_t current = counter_.load();
    // The worker and the tick both write the counter.
    while (current != kOff && !counter_.compare_exchange_weak(current, factor_ * budget)) {
    }
}

void Watchdog::off() {
    counter_ = kOff;
}

bool Watchdog::tick() {
    int32_t current = counter_.load();
    do {
        if (current == kOff) return false;
    } while (!counter_.compare_exchange_weak(current, current - 1));
    return current - 1 < 1;
}

}  // namespace korvel
