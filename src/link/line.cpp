// SPDX-License-Identifier: MIT
#include "link/line.h"

namespace korvel {

using Clock = std::chrono::steady_clock;

// Fixes one read's end on the steady clock, so repeated polls share one time budget.
ReadDeadline::ReadDeadline(ReadTimeout timeout) {
    if (timeout) at_ = Clock::now() + *timeout;
}

std::optional<int> ReadDeadline::pollMilliseconds() const {
    if (!at_) return -1;
    // Rounded up: 0.3 ms left gives 1, not an early time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    return static_cast<int>(left.count());
}

}  // namespace korvel
