// SPDX-License-Identifier: MIT
#include "cli/progress_meter.h"

#include <algorithm>

#include "base/summary_line.h"

namespace korvel::cli {

// Turns the latest progress report into a percentage, a rate and a time left. start() clears the
// report and the writing start time. update() then replaces the report whole and stamps
// writingSince_ just once, so later reports do not restart the average. The queries compute their
// answers from these fields on each call.
void ProgressMeter::start(Clock::time_point now) {
    started_ = now;
    writingSince_ = {};
    progress_ = {};
}

// The rate is measured from the first report that knows how many bytes
// programming will send.
void ProgressMeter::update(const Progress& progress, Clock::time_point now) {
    progress_ = progress;
    if (progress.bytesTotal > 0 && writingSince_ == Clock::time_point{}) writingSince_ = now;
}

bool ProgressMeter::programming() const {
    using Phase = Progress::Phase;
    switch (progress_.phase) {
        case Phase::Erasing:
        case Phase::Transferring:
        case Phase::Programming:
        case Phase::Verifying:
        case Phase::Comparing:
            return progress_.bytesTotal > 0;
        default:
            return false;
    }
}

int ProgressMeter::percent() const {
    if (const uint64_t total = progress_.bytesTotal; total > 0)
        return static_cast<int>(bytesWritten() * 100 / total);
    // Without a byte total the position is scaled between low and high: 45 in 20 to 70 gives 25 *
    // 100 / 50 = 50. The minimum of 1 avoids a division by zero when both ends are equal.
    const int span = std::max(progress_.high - progress_.low, 1);
    return std::clamp((progress_.position - progress_.low) * 100 / span, 0, 100);
}

std::optional<double> ProgressMeter::rate(Clock::time_point now) const {
    return averageRate(bytesWritten(), writingSince_, now);
}

std::optional<ProgressMeter::Clock::duration> ProgressMeter::timeLeft(Clock::time_point now) const {
    const std::optional<double> bytesPerSecond = rate(now);
    if (!bytesPerSecond) return std::nullopt;
    const std::chrono::duration<double> left(static_cast<double>(bytesTotal() - bytesWritten()) /
                                             *bytesPerSecond);
    return std::chrono::duration_cast<Clock::duration>(left);
}

}  // namespace korvel::cli
